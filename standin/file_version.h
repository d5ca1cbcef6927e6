// The version line of a plug-in file, read from its Windows version resource.
#pragma once

#include <optional>
#include <string>

namespace standin {

// "<product name> <product version> (file <file version>): <file description>;
// <copyright>" from the version resource of the file at `path`; nothing when the
// file has none or it cannot be read (always so where the host is not Windows:
// other platforms' plug-ins carry no version resource).
std::optional<std::string> FileVersionLine(const std::string& path);

}  // namespace standin
