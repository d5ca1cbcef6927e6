// Reading host-language declarations: "Name(a as integer, b as string) as boolean".
#include <cctype>
#include <string>
#include <vector>

#include "standin_host.h"

namespace standin {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 become where plain char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The words are views into s, so they stay valid only as long as the text behind s does. A run of
// whitespace counts as one separator.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // With trailing whitespace the skipping loop reaches the end, start equals i, and no empty
    // word is added.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "as <type>", or nothing at all.
Type ReadResult(std::string_view rest, std::string_view whole) {
  auto words = Words(rest);
  if (words.empty()) return Type::None;
  if (words.size() != 2 || Lower(words[0]) != "as") {
    throw Error("cannot read the result of declaration \"" + std::string(whole) + "\"");
  }
  return ParseType(words[1]);
}

}  // namespace

const char* TypeName(Type t) {
  switch (t) {
    case Type::None: return "none";
    case Type::Integer: return "integer";
    case Type::String: return "string";
    case Type::Boolean: return "boolean";
    case Type::FolderItem: return "folderitem";
    case Type::MemoryBlock: return "memoryblock";
    case Type::Double: return "double";
  }
  return "?";
}

Type ParseType(std::string_view name) {
  std::string t = Lower(Trim(name));
  if (t == "integer") return Type::Integer;
  if (t == "string") return Type::String;
  if (t == "boolean") return Type::Boolean;
  if (t == "folderitem") return Type::FolderItem;
  if (t == "memoryblock") return Type::MemoryBlock;
  if (t == "double") return Type::Double;
  throw Error("unknown type \"" + std::string(name) + "\"");
}

// Cuts the text from left to right into name, parameters and result. "Open(file as folderitem,
// mode as string) as boolean" gives the name Open and the parameters file and mode, and leaves "
// as boolean" for ReadResult. Without parentheses, whatever follows the name goes to ReadResult at
// once.
Declaration ParseDeclaration(std::string_view text) {
  std::string_view s = Trim(text);
  Declaration d;
  std::size_t i = 0;
  while (i < s.size() && IsNameChar(s[i])) ++i;
  if (i == 0) throw Error("declaration without a name: \"" + std::string(text) + "\"");
  d.name = std::string(s.substr(0, i));
  std::string_view rest = Trim(s.substr(i));
  if (!rest.empty() && rest.front() == '(') {
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos) {
      throw Error("declaration without a closing parenthesis: \"" + std::string(text) + "\"");
    }
    // For "()" close is 1 and the length 0, so inside is empty, the loop is skipped and the
    // declaration has no parameters.
    std::string_view inside = Trim(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    while (!inside.empty()) {
      std::size_t comma = inside.find(',');
      // For the last parameter comma is npos, and substr then takes all that is left.
      std::string_view param = Trim(inside.substr(0, comma));
      auto words = Words(param);
      if (words.size() != 3 || Lower(words[1]) != "as") {
        throw Error("cannot read parameter \"" + std::string(param) + "\" of \"" +
                    std::string(text) + "\"");
      }
      d.paramNames.emplace_back(words[0]);
      d.params.push_back(ParseType(words[2]));
      if (comma == std::string_view::npos) break;
      inside = Trim(inside.substr(comma + 1));
      // Catches a trailing comma: after "a as integer," nothing is left, and the loop condition
      // alone would end the parse without an error.
      if (inside.empty()) throw Error("empty parameter in \"" + std::string(text) + "\"");
    }
  }
  d.result = ReadResult(rest, text);
  return d;
}

}  // namespace standin
