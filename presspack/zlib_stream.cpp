// ZLibCompressQRT and ZLibDecompressQRT: zlib streams fed piece by piece.
#include "presspack_classes.h"

ClassDefinition ZLibCompressClass = {kPluginInterfaceVersion, "ZLibCompressQRT"};
ClassDefinition ZLibDecompressClass = {kPluginInterfaceVersion, "ZLibDecompressQRT"};
