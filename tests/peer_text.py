"""English-like text for the scripts that make archives with the peers' tools
(zip_peer_archives.py, libzip_methods.py): words of common letters, drawn as often as
words are in English (a Pareto law), the same bytes for the same seed."""
import random


def english(n, seed):
    rng = random.Random(seed)
    words = [''.join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9)))
             for _ in range(3000)]
    parts, size = [], 0
    while size < n:
        w = words[int(rng.paretovariate(1.1)) % len(words)]
        parts.append(w)
        size += len(w) + 1
    return ' '.join(parts).encode()[:n]
