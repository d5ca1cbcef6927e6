// The API of a loaded plug-in as a host programmer sees it, one line per
// member in the host language's syntax: what plugin-list prints by default and
// what the reference pages in docs/ show.
//
//   Class GZipFileQRT
//     Lasterror As Integer  ' assignable
//     EOF As Boolean  ' read-only
//     Open(file as folderitem, mode as string) as boolean
//   End Class
//
// Properties read "Name As Type" and say whether a host program may assign them;
// a method with a setter says "assignable"; events read "Event <declaration>",
// constants "Const <declaration>", shared methods "Shared <declaration>".
#pragma once

#include <string>
#include <vector>

#include "standin_host.h"

namespace standin {

struct ApiLine {
  std::string declaration;  // "Lasterror As Integer", "Event ButtonPressed(...)"
  std::string note;         // "read-only", "assignable", "unreadable: ...", or empty
  // The declaration, then "  ' " and the note when there is one.
  std::string Text() const;
};

// A class's members in record order: properties, methods, events, constants,
// shared methods.
std::vector<ApiLine> ClassApi(const ClassInfo& c);
// Global methods in registration order.
std::vector<ApiLine> GlobalApi(const std::vector<MethodInfo>& globals);

// The blocks as they are printed: "Class <name>", each line indented by two
// spaces, "End Class"; "Module Globals" ... "End Module". Each line ends in "\n".
std::string ClassApiBlock(const ClassInfo& c);
std::string GlobalApiBlock(const std::vector<MethodInfo>& globals);

}  // namespace standin
