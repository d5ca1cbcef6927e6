// Presspack's classes, as the module start-up registers them.
#pragma once

#include "records.h"

extern ClassDefinition ZLibCompressClass;    // zlib_stream.cpp
extern ClassDefinition GZipFileClass;        // gzip_file.cpp
extern ClassDefinition ZLibDecompressClass;  // zlib_stream.cpp
extern ClassDefinition ZipArchiveClass;      // zip_archive.cpp
