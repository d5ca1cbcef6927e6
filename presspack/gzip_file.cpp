// GZipFileQRT: reading and writing gzip files.
#include "presspack_classes.h"

ClassDefinition GZipFileClass = {kPluginInterfaceVersion, "GZipFileQRT"};
