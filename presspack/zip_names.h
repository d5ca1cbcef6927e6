// The rule for zip entry names written under a folder: which names are refused, and
// the parts a name is walked in to make its folders. One splitter serves both, so
// the check and the walk never read a name differently.
#pragma once

#include <cstddef>

// One part of an entry name: `length` bytes at `bytes`, and whether nothing but
// separators follows it.
struct NamePart {
  const char* bytes;
  size_t length;
  bool last;
};

// The next part of the zero-terminated name at `cursor`, which it then moves past.
// '/' and '\' separate parts on every target (an archive made on Windows means
// them so); empty parts are skipped. False when no part is left.
bool NextNamePart(const char*& cursor, NamePart& part);

inline bool IsDot(const NamePart& part) { return part.length == 1 && part.bytes[0] == '.'; }

// Whether the name is a folder's: it ends in a separator.
bool IsFolderName(const char* name);

// Why an entry of this name may not be written under a folder, or nil when it may.
const char* NameRefusal(const char* name);
