// plugin-list: loads a plug-in into the stand-in host and prints what it
// registered, in the host language's own syntax.
//
//   plugin-list <plug-in file> [--version V | --no-version]
//
// Exit status: 0 when it loaded cleanly, 1 when it could not be loaded (or bad
// arguments), 2 when it loaded but the host recorded misdeeds (listed at the end).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "file_version.h"
#include "standin_host.h"

namespace {

int Usage() {
  std::cerr << "usage: plugin-list <plug-in file> [--version V | --no-version]\n";
  return 1;
}

void ListMethod(const standin::MethodInfo& m, const char* indent, const char* prefix) {
  std::cout << indent << prefix << m.declaration;
  if (m.setter != nullptr) std::cout << "  ' assignable";
  if (!m.parseError.empty()) std::cout << "  ' unreadable: " << m.parseError;
  std::cout << "\n";
}

void ListClass(const standin::ClassInfo& c) {
  std::cout << "Class " << c.name << "\n";
  std::cout << "  ' record version " << c.version << ", flags " << c.flags << ", instance data "
            << c.instanceDataSize << " bytes at offset " << c.instanceDataOffset
            << (c.oldHostMethodRecords ? ", methods read as old-host records" : "") << "\n";
  for (const standin::PropertyInfo& p : c.properties) {
    std::cout << "  " << p.name << " As " << p.type;
    if (p.setter == nullptr) std::cout << "  ' read-only";
    if (p.HasStandardGetter() || p.HasStandardSetter()) {
      std::cout << (p.setter == nullptr ? ", " : "  ' ") << "field at " << p.param;
    }
    std::cout << "\n";
  }
  for (const standin::MethodInfo& m : c.methods) ListMethod(m, "  ", "");
  for (const standin::EventInfo& e : c.events) std::cout << "  Event " << e.declaration << "\n";
  for (const standin::ConstantInfo& k : c.constants) std::cout << "  Const " << k.declaration << "\n";
  for (const standin::MethodInfo& m : c.sharedMethods) ListMethod(m, "  ", "Shared ");
  std::cout << "End Class\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string path;
  standin::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--version" && i + 1 < argc) {
      char* end = nullptr;
      options.version = std::strtod(argv[++i], &end);
      if (end == nullptr || *end != '\0') return Usage();
    } else if (arg == "--no-version") {
      options.version.reset();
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
    std::cout << "\n";
    for (const standin::ClassInfo& c : host.Classes()) ListClass(c);
    if (!host.GlobalMethods().empty()) {
      std::cout << "Module Globals\n";
      for (const standin::MethodInfo& m : host.GlobalMethods()) ListMethod(m, "  ", "");
      std::cout << "End Module\n";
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
