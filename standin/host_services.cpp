// The host's services behind the resolver: what each entry point does when the
// plug-in calls it, the strings, folder items and memory blocks it hands out,
// the version it answers, and the call log where the plug-in's misdeeds are
// recorded.
#include "host_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_impl.h"
#include "text_helpers.h"

namespace standin {

namespace {

// Implements the services a plug-in calls and the Host methods a test uses to prepare and inspect
// them. Strings live in a map keyed by the address the plug-in sees, and each carries an ownership
// state: a built string starts as the plug-in's and ends up either released or returned to the
// host. The entry points and TakeResult check that state and record misuse through Fault instead
// of throwing, so the plug-in can run on; Host methods throw Error for the caller's own mistakes.
// Released strings stay in the map until dropped, which is how a later misuse can still be
// recognised.
const char* OriginName(Origin o) {
  switch (o) {
    case Origin::Test: return "the host";
    case Origin::Built: return "REALBuildString";
    case Origin::Path: return "REALpathFromFolderItem";
  }
  return "?";
}

// Shows at most 24 bytes; quotes, backslashes and bytes outside printable ASCII appear as \xNN, so
// binary text stays on one readable line.
std::string Preview(const char* bytes, std::size_t n) {
  std::string out = "\"";
  for (std::size_t i = 0; i < n && i < 24; ++i) {
    // Unsigned, so that byte 0xE9 prints as \xE9 and is not sign-extended past the two digits that
    // buf has room for.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (n > 24) out += "...";
  return out + "\"";
}

// Compares addresses only and never reads through item, so any pointer the plug-in passes can be
// tested, nil included.
template <typename T>
bool Holds(const std::vector<std::unique_ptr<T>>& handedOut, const T* item) {
  return std::any_of(handedOut.begin(), handedOut.end(),
                     [&](const auto& known) { return known.get() == item; });
}

}  // namespace

// A missing entry point wins over a configured version: both that case and an unset version give
// 0.0.
double HostServices::Version() const {
  if (options.missingEntryPoints.count("REALGetRBVersion") != 0) return 0.0;
  return options.version.value_or(0.0);
}

// The buffer holds a marker byte, the n text bytes and a terminating zero. For n = 3 that is 5
// bytes, with the text at 1 to 3 and the zero at 4. The returned reference stays valid until the
// string is erased from the map.
StringCell& HostServices::MakeString(const char* bytes, std::size_t n, Origin origin,
                                     Ownership ownership, uint32_t encoding) {
  StringCell cell;
  cell.object = std::make_unique<StringObject>();
  // Filled at once below, as a host's own string copy is: no zeroing first.
  cell.buffer = std::make_unique_for_overwrite<char[]>(n + 2);
  cell.buffer[0] = static_cast<char>(kStringMarkerByte);
  // Empty text may come with a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(cell.buffer.get() + 1, bytes, n);
  cell.buffer[n + 1] = '\0';
  cell.size = n;
  cell.object->field0 = 1;
  // Object and buffer are separate heap allocations, so this pointer and the map key stay correct
  // when the cell is moved into the map.
  cell.object->buffer = cell.buffer.get();
  cell.object->field8 = 0;
  cell.object->length = static_cast<int32_t>(n);
  cell.encoding = encoding;
  cell.origin = origin;
  cell.ownership = ownership;
  cell.id = nextStringId++;
  const StringObject* key = cell.object.get();
  return strings.emplace(key, std::move(cell)).first->second;
}

StringCell* HostServices::FindString(const StringObject* s) {
  auto it = strings.find(s);
  return it == strings.end() ? nullptr : &it->second;
}

// Nil is never a key, so it throws as well. A released string is still known and is returned;
// callers that need its text must check the ownership themselves.
const StringCell& HostServices::KnownString(const Value& v) const {
  StringObject* s = v.AsString();
  auto it = strings.find(s);
  if (it == strings.end()) throw Error("not a string of this host: " + v.Describe());
  return it->second;
}

// Nil is a valid result and passes without a fault. An unknown address is replaced by nil, since
// nothing behind it can be read; a known string is passed on even when its ownership is wrong.
Value HostServices::TakeResult(uintptr_t raw, const std::string& what) {
  auto* s = reinterpret_cast<StringObject*>(raw);
  if (s == nullptr) return Value::FromString(nullptr);
  StringCell* cell = FindString(s);
  if (cell == nullptr) {
    Fault(what + " returned an unknown string " + Hex(raw));
    return Value::FromString(nullptr);
  }
  const std::string which = "string #" + std::to_string(cell->id);
  // Only a string the plug-in owns changes state here. The other states are left as they are, so a
  // repeated return is reported each time.
  switch (cell->ownership) {
    case Ownership::Plugin: cell->ownership = Ownership::Returned; break;
    case Ownership::Host: Fault(what + " returned " + which + ", which it does not own"); break;
    case Ownership::Returned: Fault(what + " returned " + which + " a second time"); break;
    case Ownership::Released: Fault(what + " returned " + which + " after releasing it"); break;
  }
  return Value::FromString(s);
}

// ---------------------------------------------------------------------------
// The entry points

void HostServices::OnRegisterPluginVersion(int32_t version) {
  log.push_back("RegisterPluginVersion(" + std::to_string(version) + ")");
  // Has to come before the assignment, or the first call would look like a second one. A repeated
  // call is a fault, yet its version replaces the earlier one.
  if (interfaceVersion.has_value()) Fault("RegisterPluginVersion called a second time");
  interfaceVersion = version;
}

// Logged whatever logServiceCalls says, as is RegisterPluginVersion.
double HostServices::OnGetVersion() {
  log.push_back("REALGetRBVersion");
  return Version();
}

StringObject* HostServices::OnBuildString(const void* bytes, int32_t length) {
  if (options.logServiceCalls) log.push_back("REALBuildString(" + std::to_string(length) + ")");
  // Must be caught before the cast to size_t below, which would turn -1 into a huge size.
  if (length < 0) {
    Fault("REALBuildString with a negative length " + std::to_string(length));
    return nullptr;
  }
  // Nil bytes with length 0 are allowed and give an empty string.
  if (bytes == nullptr && length > 0) {
    Fault("REALBuildString with nil bytes and length " + std::to_string(length));
    return nullptr;
  }
  // Simulated failures come after the argument checks, so a bad call is still reported and does
  // not use up a success. With a limit of 2 the counter goes 2, 1, 0 and the third call returns
  // nil; -1 passes both tests and never counts down.
  if (buildStringFails) return nullptr;
  if (buildStringSuccessesLeft == 0) return nullptr;
  if (buildStringSuccessesLeft > 0) --buildStringSuccessesLeft;
  return MakeString(static_cast<const char*>(bytes), static_cast<std::size_t>(length),
                    Origin::Built, Ownership::Plugin, kEncodingNotSet)
      .object.get();
}

void HostServices::OnSetStringEncoding(StringObject* s, uint32_t encoding) {
  if (options.logServiceCalls) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "REALSetStringEncoding(0x%04X)", static_cast<unsigned>(encoding));
    log.push_back(buf);
  }
  StringCell* cell = FindString(s);
  if (cell == nullptr) {
    Fault(s == nullptr ? "REALSetStringEncoding on a nil string"
                       : "REALSetStringEncoding on an unknown string " +
                             Hex(reinterpret_cast<uintptr_t>(s)));
    return;
  }
  // The fault does not stop the call: the cell is still in the map, so the encoding is stored
  // anyway.
  if (cell->ownership == Ownership::Released) {
    Fault("REALSetStringEncoding on released string #" + std::to_string(cell->id));
  }
  cell->encoding = encoding;
}

StringObject* HostServices::OnPathFromFolderItem(FolderItemObject* item) {
  if (options.logServiceCalls) log.push_back("REALpathFromFolderItem");
  if (!Holds(folders, item)) {
    Fault(item == nullptr ? "REALpathFromFolderItem on a nil folder item"
                          : "REALpathFromFolderItem on an unknown folder item");
    return nullptr;
  }
  // A folder item without a path is a legitimate case, so the plug-in gets nil and no fault is
  // recorded.
  if (!item->hasPath) return nullptr;
  // Every call makes a new string that the plug-in owns and must release or return.
  return MakeString(item->path.data(), item->path.size(), Origin::Path, Ownership::Plugin,
                    kEncodingUTF8)
      .object.get();
}

void HostServices::OnUnlockString(StringObject* s) {
  if (options.logServiceCalls) log.push_back("REALUnlockString");
  if (s == nullptr) return;  // the host shrugs at nil
  StringCell* cell = FindString(s);
  if (cell == nullptr) {
    Fault("REALUnlockString on an unknown string " + Hex(reinterpret_cast<uintptr_t>(s)));
    return;
  }
  const std::string which = "string #" + std::to_string(cell->id);
  switch (cell->ownership) {
    case Ownership::Host:
      Fault("REALUnlockString on " + which + ", which the plug-in does not own (an argument)");
      return;
    case Ownership::Returned:
      Fault("REALUnlockString on " + which + ", already handed to the host as a result");
      return;
    case Ownership::Released:
      Fault("REALUnlockString on " + which + ", released a second time");
      return;
    case Ownership::Plugin:
      break;
  }
  // The cell stays in the map, so a second release is reported as such and not as an unknown
  // string.
  cell->ownership = Ownership::Released;
  // Keep the memory but spoil the text, so that a use after release shows.
  std::memset(cell->buffer.get() + 1, 0xDD, cell->size);
}

void* HostServices::OnMemoryBlockGetPtr(MemoryBlockObject* block) {
  if (options.logServiceCalls) log.push_back("memoryBlockGetPtr");
  if (!Holds(blocks, block)) {
    Fault(block == nullptr ? "memoryBlockGetPtr on a nil memory block"
                           : "memoryBlockGetPtr on an unknown memory block");
    return nullptr;
  }
  return block->bytes;
}

// ---------------------------------------------------------------------------
// Host: the call log, strings, folder items and memory blocks

std::optional<int32_t> Host::InterfaceVersion() const { return impl_->services.interfaceVersion; }
// Uses find because operator[] would insert an entry; a name that was never looked up counts 0.
int Host::LookupCount(std::string_view name) const {
  auto it = impl_->services.lookupCounts.find(std::string(name));
  return it == impl_->services.lookupCounts.end() ? 0 : it->second;
}
const std::vector<std::string>& Host::Lookups() const { return impl_->services.lookups; }
const std::vector<std::string>& Host::CallLog() const { return impl_->services.log; }
void Host::ClearCallLog() { impl_->services.log.clear(); }
const std::vector<std::string>& Host::Errors() const { return impl_->services.errors; }
void Host::ClearErrors() { impl_->services.errors.clear(); }

// The host owns the string, so a plug-in that unlocks or returns it commits a fault.
Value Host::NewString(std::string_view bytes, uint32_t encoding) {
  return Value::FromString(impl_->services
                               .MakeString(bytes.data(), bytes.size(), Origin::Test,
                                           Ownership::Host, encoding)
                               .object.get());
}

// Nil reads as empty text. The copy starts after the marker byte and goes by length, so zero bytes
// inside the text are kept.
std::string Host::Text(const Value& s) const {
  if (s.IsNil()) return {};
  const StringCell& cell = impl_->services.KnownString(s);
  if (cell.ownership == Ownership::Released) {
    throw Error("string #" + std::to_string(cell.id) + " was released");
  }
  const StringObject* o = cell.object.get();
  return std::string(o->buffer + 1, static_cast<std::size_t>(o->length));
}

uint32_t Host::Encoding(const Value& s) const {
  if (s.IsNil()) throw Error("a nil string has no encoding");
  return impl_->services.KnownString(s).encoding;
}

// Forgets released strings and destroyed objects. Afterwards a stale string pointer is reported as
// unknown, and an old object handle as "no such object" instead of "was destroyed".
void Host::DropFinished() {
  std::erase_if(impl_->services.strings,
                [](const auto& entry) { return entry.second.ownership == Ownership::Released; });
  std::erase_if(impl_->calls.objects, [](const auto& entry) { return !entry.second.alive; });
}

// Removes the string whatever its ownership is, so a leaked one is no longer listed afterwards.
// Any Value or plug-in pointer to it is dangling from here on.
void Host::FreeString(const Value& s) {
  if (s.IsNil()) return;
  impl_->services.KnownString(s);  // throws for a string this host does not know
  impl_->services.strings.erase(s.AsString());
}

// Strings returned to the host count as live; only released or forgotten ones do not.
bool Host::IsLiveString(const Value& s) const {
  if (s.IsNil() || s.kind() != Value::Kind::String) return false;
  auto it = impl_->services.strings.find(s.AsString());
  return it != impl_->services.strings.end() && it->second.ownership != Ownership::Released;
}

// A leak is a string still owned by the plug-in, neither unlocked nor returned. Call this once the
// plug-in should be done with its strings, as one still in use is listed too.
std::vector<std::string> Host::LeakedStrings() const {
  std::vector<const StringCell*> leaked;
  for (const auto& [key, cell] : impl_->services.strings) {
    if (cell.ownership == Ownership::Plugin) leaked.push_back(&cell);
  }
  // The map is ordered by address, which varies between runs; ids give the order of creation.
  std::sort(leaked.begin(), leaked.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::vector<std::string> out;
  for (const StringCell* cell : leaked) {
    out.push_back("string #" + std::to_string(cell->id) + " from " + OriginName(cell->origin) +
                  ", " + std::to_string(cell->size) + " bytes " +
                  Preview(cell->buffer.get() + 1, cell->size));
  }
  return out;
}

// Strings the plug-in still owns are kept so that LeakedStrings can report them. All others go,
// including arguments and results the caller may still hold as Values.
void Host::DropUnused() {
  DropFinished();
  std::erase_if(impl_->services.strings,
                [](const auto& entry) { return entry.second.ownership != Ownership::Plugin; });
}

// Also lifts any limit set by FailBuildStringAfter, so the later of the two calls decides.
void Host::FailBuildString(bool fail) {
  impl_->services.buildStringFails = fail;
  impl_->services.buildStringSuccessesLeft = -1;
}
void Host::FailBuildStringAfter(int successes) {
  impl_->services.buildStringFails = false;
  // Clamped at 0 because a negative counter means no limit: -1 here makes the very next build
  // fail.
  impl_->services.buildStringSuccessesLeft = std::max(0, successes);
}

// The vector holds pointers, so the address in the Value stays the same when the vector grows.
Value Host::NewFolderItem(const std::string& nativePath) {
  auto f = std::make_unique<FolderItemObject>();
  f->path = nativePath;
  impl_->services.folders.push_back(std::move(f));
  return Value::FromFolderItem(impl_->services.folders.back().get());
}

Value Host::NewFolderItemWithoutPath() {
  auto f = std::make_unique<FolderItemObject>();
  f->hasPath = false;
  impl_->services.folders.push_back(std::move(f));
  return Value::FromFolderItem(impl_->services.folders.back().get());
}

// The block only borrows bytes: the caller keeps the memory alive while the plug-in may use it,
// and frees it.
Value Host::NewMemoryBlock(void* bytes, std::size_t size) {
  auto b = std::make_unique<MemoryBlockObject>();
  b->bytes = bytes;
  b->size = size;
  impl_->services.blocks.push_back(std::move(b));
  return Value::FromMemoryBlock(impl_->services.blocks.back().get());
}

}  // namespace standin
