// plugin-list: loads a plug-in into the stand-in host and prints what it
// registered, as a host programmer sees it: each class with its properties
// (read-only or assignable), methods, events and constants, then the global
// methods, in the host language's own syntax.
//
//   plugin-list <plug-in file> [--records] [--version V | --no-version]
//
// The first lines name the file and, for a Windows plug-in, the version from its
// version resource. --records adds what the host read and did at load: the host
// services called, in order, and per class its record version, flags, instance
// data size and offset, and the field offset of each property on the host's own
// accessors.
// --version answers REALGetRBVersion with V (default 2010); --no-version loads
// into a host without it, the oldest host there is.
//
// Exit status: 0 when it loaded cleanly, 1 when it could not be loaded (or bad
// arguments), 2 when it loaded but the host recorded misdeeds (listed at the end).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "api_listing.h"
#include "file_version.h"
#include "standin_host.h"

namespace {

int Usage() {
  std::cerr << "usage: plugin-list <plug-in file> [--records] [--version V | --no-version]\n";
  return 1;
}

// The class's API lines with the record fields behind them.
void ListClassRecords(const standin::ClassInfo& c) {
  std::cout << "Class " << c.name << "\n";
  std::cout << "  ' record version " << c.version << ", flags " << c.flags << ", instance data "
            << c.instanceDataSize << " bytes at offset " << c.instanceDataOffset
            << (c.oldHostMethodRecords ? ", methods read as old-host records" : "") << "\n";
  std::vector<standin::ApiLine> lines = standin::ClassApi(c);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < c.properties.size()) {
      const standin::PropertyInfo& p = c.properties[i];
      if (p.HasStandardGetter() || p.HasStandardSetter()) {
        lines[i].note += ", field at " + std::to_string(p.param);
      }
    }
    std::cout << "  " << lines[i].Text() << "\n";
  }
  std::cout << "End Class\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string path;
  bool records = false;
  standin::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--version" && i + 1 < argc) {
      char* end = nullptr;
      options.version = std::strtod(argv[++i], &end);
      if (end == nullptr || *end != '\0') return Usage();
    } else if (arg == "--no-version") {
      options.version.reset();
    } else if (arg == "--records") {
      records = true;
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();

  try {
    standin::Host host = standin::Host::Load(path, options);
    std::cout << "' " << path << "\n";
    if (std::optional<std::string> version = standin::FileVersionLine(path)) {
      std::cout << "' version " << *version << "\n";
    }
    if (records) {
      std::cout << "' host version ";
      if (options.version) {
        std::cout << *options.version;
      } else {
        std::cout << "(none: no REALGetRBVersion)";
      }
      std::cout << ", interface version "
                << (host.InterfaceVersion() ? std::to_string(*host.InterfaceVersion())
                                            : std::string("(not announced)"))
                << "\n";
      for (const std::string& call : host.CallLog()) std::cout << "' " << call << "\n";
    }
    for (const standin::ClassInfo& c : host.Classes()) {
      std::cout << "\n";
      if (records) {
        ListClassRecords(c);
      } else {
        std::cout << standin::ClassApiBlock(c);
      }
    }
    if (!host.GlobalMethods().empty()) {
      std::cout << "\n" << standin::GlobalApiBlock(host.GlobalMethods());
    }
    if (host.Classes().empty() && host.GlobalMethods().empty()) {
      std::cout << "' nothing registered\n";
    }
    if (!host.Errors().empty()) {
      std::cout << "\n";
      for (const std::string& e : host.Errors()) std::cout << "' error: " << e << "\n";
      return 2;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "plugin-list: " << e.what() << "\n";
    return 1;
  }
}
