// Clashing names within one extraction, found on the names' keys sorted by hand.
#include "zip_name_clashes.h"

#include <cstdint>
#include <cstring>

#include "global_memory.h"
#include "name_case.h"
#include "zip_names.h"

namespace {

// A name's key: its parts as the file system reads them, joined by zero bytes (no
// name holds one), which sort below every byte of a name: the keys of the names
// under a folder then follow the folder's own key at once.
struct Key {
  size_t offset;
  size_t length;
};

struct Keys {
  char* bytes;  // every key, one after the other (GlobalAlloc)
  size_t used;
  size_t capacity;
  Key* keys;    // the names' keys, in the names' order (GlobalAlloc)
};

bool Reserve(Keys& all, size_t more) {
  if (all.capacity - all.used >= more) return true;
  size_t capacity = all.capacity < 4096 ? 4096 : all.capacity;
  while (capacity - all.used < more) {
    if (capacity > SIZE_MAX / 2) return false;
    capacity *= 2;
  }
  auto* bytes = static_cast<char*>(GlobalAlloc(GMEM_FIXED, capacity));
  if (bytes == nullptr) return false;
  if (all.bytes != nullptr) {
    std::memcpy(bytes, all.bytes, all.used);
    GlobalFree(all.bytes);
  }
  all.bytes = bytes;
  all.capacity = capacity;
  return true;
}

// The key of `text`, appended to the keys' bytes: the name folded as the file system
// folds it, then its parts compacted in place ('.' parts and doubled separators out).
// Each part moves only back, over bytes already read.
bool AddKey(Keys& all, const char* text, Key& key) {
  size_t length = std::strlen(text);
  if (length > SIZE_MAX / 4 || !Reserve(all, FoldedRoom(length))) return false;
  char* start = all.bytes + all.used;
  if (FoldNameCase(text, length, start) == 0 && length != 0) return false;
  size_t at = 0;
  NamePart part;
  for (const char* cursor = start; NextNamePart(cursor, part);) {
    if (IsDot(part)) continue;
    if (at != 0) start[at++] = 0;
    std::memmove(start + at, part.bytes, part.length);
    at += part.length;
  }
  key = Key{all.used, at};
  all.used += at;
  return true;
}

int CompareKeys(const Keys& all, size_t a, size_t b) {
  const Key& x = all.keys[a];
  const Key& y = all.keys[b];
  size_t common = x.length < y.length ? x.length : y.length;
  int order = std::memcmp(all.bytes + x.offset, all.bytes + y.offset, common);
  if (order != 0) return order;
  return x.length < y.length ? -1 : x.length > y.length ? 1 : 0;
}

// Names in the order of their keys, those of one key in the names' order.
bool Before(const Keys& all, size_t a, size_t b) {
  int order = CompareKeys(all, a, b);
  return order != 0 ? order < 0 : a < b;
}

void SiftDown(const Keys& all, size_t* order, size_t root, size_t count) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && Before(all, order[child], order[child + 1])) ++child;
    if (!Before(all, order[root], order[child])) return;
    size_t held = order[root];
    order[root] = order[child];
    order[child] = held;
    root = child;
  }
}

// Heapsort: n log n comparisons at worst, in place.
void SortByKey(const Keys& all, size_t* order, size_t count) {
  for (size_t i = count / 2; i-- > 0;) SiftDown(all, order, i, count);
  for (size_t end = count; end-- > 1;) {
    size_t held = order[0];
    order[0] = order[end];
    order[end] = held;
    SiftDown(all, order, 0, end);
  }
}

// Whether the name `below` lies under the name `folder`: its key starts with the
// folder's and a part boundary.
bool Under(const Keys& all, size_t folder, size_t below) {
  const Key& f = all.keys[folder];
  const Key& b = all.keys[below];
  return b.length > f.length && all.bytes[b.offset + f.length] == 0 &&
         std::memcmp(all.bytes + f.offset, all.bytes + b.offset, f.length) == 0;
}

// The first clash in the keys' order, if any.
bool FirstClash(const ExtractedName* names, const Keys& all, const size_t* order, size_t count,
                NameClash& clash) {
  for (size_t i = 0; i < count;) {
    size_t end = i + 1;
    while (end < count && CompareKeys(all, order[i], order[end]) == 0) ++end;
    size_t file = SIZE_MAX;
    for (size_t r = i; r < end && file == SIZE_MAX; ++r) {
      if (!names[order[r]].folder) file = order[r];
    }
    if (file != SIZE_MAX && end - i > 1) {
      clash = NameClash{file, order[i] == file ? order[i + 1] : order[i], false};
      return true;
    }
    if (file != SIZE_MAX && end < count && Under(all, file, order[end])) {
      clash = NameClash{file, order[end], true};
      return true;
    }
    i = end;
  }
  return false;
}

}  // namespace

ClashSearch FindNameClash(const ExtractedName* names, size_t count, NameClash& clash) {
  if (count < 2) return ClashSearch::kNone;
  if (count > SIZE_MAX / sizeof(Key)) return ClashSearch::kNoMemory;
  Keys all{};
  all.keys = static_cast<Key*>(GlobalAlloc(GMEM_FIXED, count * sizeof(Key)));
  auto* order = static_cast<size_t*>(GlobalAlloc(GMEM_FIXED, count * sizeof(size_t)));
  bool keyed = all.keys != nullptr && order != nullptr;
  for (size_t i = 0; keyed && i < count; ++i) {
    keyed = AddKey(all, names[i].text, all.keys[i]);
    order[i] = i;
  }
  ClashSearch found = ClashSearch::kNoMemory;
  if (keyed) {
    SortByKey(all, order, count);
    found = FirstClash(names, all, order, count, clash) ? ClashSearch::kFound : ClashSearch::kNone;
  }
  if (all.bytes != nullptr) GlobalFree(all.bytes);
  if (all.keys != nullptr) GlobalFree(all.keys);
  if (order != nullptr) GlobalFree(order);
  return found;
}
