#!/usr/bin/env python3
"""Renders every Markdown page of a dist folder as GitHub does (cmark-gfm, CommonMark
with the GFM table extension) and fails on what a reader would see broken:

- a table that does not come out as a table (a header row whose delimiter row has
  another number of cells renders as a paragraph of pipes), and a row with more
  cells than its header (GFM drops the rest);
- a link to a page that is not in the folder, or to a heading that is not on the
  page (anchors as GitHub makes them from the rendered heading text);
- a fenced code block left open, which swallows the rest of the page.

Usage: docs_render_check.py <cmark-gfm> <dist folder>

Before the pages, it checks a page of its own with one fault of each kind, so that a
renderer that cannot see them (no table extension, say) fails the check instead of
passing everything.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = "{http://commonmark.org/xml/1.0}"
DELIMITER_ROW = re.compile(r"^ {0,3}\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")


def render(cmark, path):
    """The page's document tree as cmark-gfm's XML gives it, and its source lines."""
    xml = subprocess.run([cmark, "--to", "xml", "--sourcepos", "--extension", "table", path],
                         check=True, capture_output=True).stdout
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return ET.fromstring(xml), lines


def span(node):
    """The first and last source line of a node."""
    start, end = node.get("sourcepos").split("-")
    return int(start.split(":")[0]), int(end.split(":")[0])


def text_of(node):
    """A node's rendered text: its text and code, a line break as a space."""
    parts = []
    for n in node.iter():
        if n.tag in (NS + "text", NS + "code", NS + "html_inline"):
            parts.append(n.text or "")
        elif n.tag in (NS + "softbreak", NS + "linebreak"):
            parts.append(" ")
    return "".join(parts)


def anchor(text, seen):
    """GitHub's anchor for a heading's text: lower case, spaces as hyphens, other
    punctuation dropped; a repeated one gets -1, -2, ..."""
    slug = "".join("-" if c == " " else c for c in text.lower()
                   if c == " " or c in "-_" or c.isalnum())
    n = seen.get(slug, 0)
    seen[slug] = n + 1
    return slug if n == 0 else f"{slug}-{n}"


def cells(row):
    """The cells of a table row as GFM splits it: at each pipe not escaped."""
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|") and not row.endswith("\\|"):
        row = row[:-1]
    return re.split(r"(?<!\\)\|", row)


def faults_of_page(root, lines, name):
    faults = []
    code_lines = set()
    for block in root.iter(NS + "code_block"):
        first, last = span(block)
        code_lines.update(range(first, last + 1))
        opening = FENCE.match(lines[first - 1])
        if opening is None:
            continue  # an indented block has no end to miss
        closing = FENCE.match(lines[last - 1]) if last > first else None
        if closing is None or closing.group(1)[0] != opening.group(1)[0] or \
                len(closing.group(1)) < len(opening.group(1)):
            faults.append(f"{name}:{first}: a code block that is never closed")

    tables = {span(t)[0]: t for t in root.iter(NS + "table")}
    for i in range(len(lines) - 1):
        number = i + 1
        if number in code_lines or "|" not in lines[i] or not DELIMITER_ROW.match(lines[i + 1]):
            continue
        if number not in tables:
            faults.append(f"{name}:{number}: a table that does not render as a table "
                          f"({len(cells(lines[i]))} cells in its header, "
                          f"{len(cells(lines[i + 1]))} in its delimiter row)")
    for first, table in tables.items():
        _, last = span(table)
        width = len(cells(lines[first - 1]))
        for number in range(first + 2, last + 1):
            if len(cells(lines[number - 1])) > width:
                faults.append(f"{name}:{number}: a row with {len(cells(lines[number - 1]))} "
                              f"cells in a table of {width}: the rest are dropped")
    return faults


def check(cmark, folder):
    """Every fault of the pages under folder."""
    pages = {}
    for directory, _, files in os.walk(folder):
        for f in sorted(files):
            if f.endswith(".md"):
                path = os.path.join(directory, f)
                pages[os.path.relpath(path, folder)] = render(cmark, path)
    anchors = {}
    for name, (root, _) in pages.items():
        seen = {}
        anchors[name] = {anchor(text_of(h), seen) for h in root.iter(NS + "heading")}

    faults = []
    for name, (root, lines) in sorted(pages.items()):
        faults += faults_of_page(root, lines, name)
        for link in list(root.iter(NS + "link")) + list(root.iter(NS + "image")):
            target = link.get("destination")
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # another site, or mail
            where = f"{name}:{span(link)[0]}"
            path, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
            if linked.startswith("..") or not os.path.exists(os.path.join(folder, linked)):
                faults.append(f"{where}: a link to {target}, which is not in {folder}")
            elif fragment and linked in anchors and fragment not in anchors[linked]:
                faults.append(f"{where}: a link to {target}, a heading that {linked} does not have")
    return faults


SAMPLE = """# Sample

See [the table](#numbers), [nothing](#nowhere) and [a page](missing.md).

## Numbers

| Value | Meaning |
|---|---|---|
| 1 | one |

| Value | Meaning |
|---|---|
| 2 | two | three |

```realbasic
Dim open As Integer
"""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[2])
    cmark, folder = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as sample:
        with open(os.path.join(sample, "sample.md"), "w", encoding="utf-8") as f:
            f.write(SAMPLE)
        found = check(cmark, sample)
    expected = ["sample.md:7: a table that does not render",
                "sample.md:13: a row with 3 cells in a table of 2",
                "sample.md:15: a code block that is never closed",
                "sample.md:3: a link to #nowhere, a heading",
                "sample.md:3: a link to missing.md, which is not in"]
    unseen = [e for e in expected if not any(f.startswith(e) for f in found)]
    if unseen or len(found) != len(expected):
        sys.exit("docs_render_check: the check does not see the faults of its sample page:\n  " +
                 "\n  ".join(found or ["(none)"]))

    faults = check(cmark, folder)
    for fault in faults:
        print(fault)
    pages = sum(len([f for f in fs if f.endswith(".md")]) for _, _, fs in os.walk(folder))
    print(f"{pages} pages rendered: {len(faults)} faults")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
