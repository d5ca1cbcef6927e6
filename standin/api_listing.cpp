// A plug-in's API in the host language's syntax, from what the host read at
// registration.
#include "api_listing.h"

namespace standin {

namespace {

// Both notes can apply to one method: with a setter and a parse error the note reads "assignable,
// unreadable: " and then the error text; with neither it stays empty.
ApiLine MethodLine(const MethodInfo& m, const char* prefix) {
  ApiLine line{prefix + m.declaration, m.setter != nullptr ? "assignable" : ""};
  if (!m.parseError.empty()) {
    // The std::string is needed because the conditional yields a plain character pointer, and two
    // of those cannot be added.
    line.note += (line.note.empty() ? "" : ", ") + std::string("unreadable: ") + m.parseError;
  }
  return line;
}

// With no lines, head and tail still come out, so a class without members prints "Class X"
// directly followed by "End Class".
std::string Block(const std::string& head, const std::vector<ApiLine>& lines,
                  const std::string& tail) {
  std::string out = head + "\n";
  for (const ApiLine& line : lines) out += "  " + line.Text() + "\n";
  return out + tail + "\n";
}

}  // namespace

std::string ApiLine::Text() const { return note.empty() ? declaration : declaration + "  ' " + note; }

std::vector<ApiLine> ClassApi(const ClassInfo& c) {
  std::vector<ApiLine> lines;
  // A null setter is spelled out here as read-only, whereas MethodLine adds no note for it.
  for (const PropertyInfo& p : c.properties) {
    lines.push_back({p.name + " As " + p.type, p.setter == nullptr ? "read-only" : "assignable"});
  }
  for (const MethodInfo& m : c.methods) lines.push_back(MethodLine(m, ""));
  for (const EventInfo& e : c.events) lines.push_back({"Event " + e.declaration, ""});
  for (const ConstantInfo& k : c.constants) lines.push_back({"Const " + k.declaration, ""});
  for (const MethodInfo& m : c.sharedMethods) lines.push_back(MethodLine(m, "Shared "));
  return lines;
}

std::vector<ApiLine> GlobalApi(const std::vector<MethodInfo>& globals) {
  std::vector<ApiLine> lines;
  // A global whose declaration failed to parse is still listed, with the error in its note.
  for (const MethodInfo& m : globals) lines.push_back(MethodLine(m, ""));
  return lines;
}

std::string ClassApiBlock(const ClassInfo& c) {
  return Block("Class " + c.name, ClassApi(c), "End Class");
}

std::string GlobalApiBlock(const std::vector<MethodInfo>& globals) {
  return Block("Module Globals", GlobalApi(globals), "End Module");
}

}  // namespace standin
