// Two entries that one extraction would write to one place: names equal once the
// file system reads them (separators '/' and '\' alike, doubled ones and "." parts
// taken out, and on Windows case folded as name_case.h says), where one is a file;
// or a file whose name another entry needs as a folder on its way ("a" and "a/b").
// Folder entries of one name are no clash: the folder is made once. The names are
// sorted by hand (no quadratic pass), so 70,000 entries take milliseconds.
#pragma once

#include <cstddef>

// One entry as extraction writes it: its name, already allowed by NameRefusal.
struct ExtractedName {
  const char* text;
  bool folder;
};

// Two of the entries, by their positions in the list: `file` is a file entry, which
// extraction writes where `other` lands too (`onTheWay` false), or where `other`
// needs a folder (`onTheWay` true).
struct NameClash {
  size_t file;
  size_t other;
  bool onTheWay;
};

enum class ClashSearch { kNone, kFound, kNoMemory };

// Whether two of the `count` names clash; `clash` names two that do when found.
ClashSearch FindNameClash(const ExtractedName* names, size_t count, NameClash& clash);
