// Presspack: zlib for host programs. Start-up registers the three classes, then
// the global methods: one-shot compression and CRC-32 / Adler-32 checksums.
#include "bindings.h"
#include "presspack_classes.h"
#include "registration.h"

void ModuleStartup() {
  RegisterClassRecord(&ZLibCompressClass);
  RegisterClassRecord(&GZipFileClass);
  RegisterClassRecord(&ZLibDecompressClass);
}
