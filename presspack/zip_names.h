// The rule for zip entry names written under a folder: which names are refused, and
// the parts a name is walked in to make its folders. One splitter serves both, so
// the check and the walk never read a name differently. Archives travel, so the
// rule is the same on every target: a name that Windows would read as another is
// refused on Linux too.
#pragma once

#include <cstddef>
#include <cstdint>

// One part of an entry name: `length` bytes at `bytes`, and whether nothing but
// separators follows it.
struct NamePart {
  const char* bytes;
  size_t length;
  bool last;
};

// The next part of the zero-terminated name at `cursor`, which it then moves past.
// '/' and '\' separate parts on every target (a Windows reader splits at both);
// empty parts are skipped. False when no part is left.
bool NextNamePart(const char*& cursor, NamePart& part);

inline bool IsDot(const NamePart& part) { return part.length == 1 && part.bytes[0] == '.'; }

// An entry's name as the rule reads it.
struct EntryName {
  const char* text;     // as Name gives it: UTF-8, zero-terminated (a stored zero byte ends it)
  const char* stored;   // the bytes as the archive stores them
  size_t storedLength;  // their number, zero bytes counted
  bool utf8;            // the archive declares them UTF-8 (its flag, or Info-ZIP's Unicode path)
  bool madeOnWindows;   // made by a system of MS-DOS, OS/2 or Windows, where '\' ends a folder
};

// Whether the system that made an entry (the upper byte of "version made by") is one
// of MS-DOS, OS/2 or Windows: 0 FAT, 6 HPFS, 10 NTFS as PKWARE numbers it, 11 NTFS as
// Info-ZIP does, 14 VFAT. Elsewhere (3 Unix, 19 macOS, ...) '\' is a byte of a name.
bool MadeOnWindows(uint8_t system);

// Whether the entry is a folder: its name ends in '/', or in '\' where it was made on
// Windows.
bool IsFolderName(const EntryName& name);

// Why the name is damaged, or nil: its bytes are not the UTF-8 that the archive
// declares them to be (Name then reads U+FFFD in their place). Such an entry is
// never extracted, by ExtractEntry either.
const char* NameDamage(const EntryName& name);

// Why an entry of this name may not be written under a folder, or nil when it may:
// a name that would land outside it, that Windows reads as another name or device,
// whose bytes are damaged or hold a control character, or that is no file's name.
const char* NameRefusal(const EntryName& name);
