/*
 * Checks one text message in three passes. First parse_object decides whether it is a JSON object
 * at all. Then LayoutScanner walks the raw text for blanks and member order, and last the rules of
 * its command check members by dotted path for presence, JSON type and fixed value. The scanner
 * relies on the text having parsed already, so it skips scalars and punctuation without validating
 * them. Problems from all passes collect in one vector in the order found; a NUL byte or a
 * non-object returns before any other check.
 */
#include "WireCheck.h"

#include <cctype>
#include <cstdio>
#include <set>

namespace kovasim {
namespace {

// Walks a text that already parsed as JSON and notes layout faults.
class LayoutScanner {
 public:
  explicit LayoutScanner(const std::string& text) : _text(text) {}

  // Returns every problem found; leftover characters after the top-level value and its trailing
  // blanks count as text after the object.
  std::vector<std::string> run() {
    value();
    blanks();
    if (_pos < _text.size()) _problems.push_back("text after the object");
    return _problems;
  }

 private:
  bool at_end() const { return _pos >= _text.size(); }
  char peek() const { return at_end() ? '\0' : _text[_pos]; }

  // Reports only the first run of blanks, at the offset where it starts: for {"a":1, "b":2} that
  // is offset 7. Later runs are skipped silently, so one message gives at most one blank problem.
  void blanks() {
    std::size_t start = _pos;
    while (!at_end() && std::isspace(static_cast<unsigned char>(peek()))) ++_pos;
    if (_pos > start && !_blank_noted) {
      _problems.push_back("blank outside strings at offset " + std::to_string(start));
      _blank_noted = true;
    }
  }

  // A scalar (number, true, false, null) is skipped up to the next delimiter or blank; it is not
  // examined further.
  void value() {
    blanks();
    if (peek() == '{') return object();
    if (peek() == '[') return array();
    if (peek() == '"') return static_cast<void>(string());
    while (!at_end() && std::string(",]} \t\r\n").find(peek()) == std::string::npos) ++_pos;
  }

  // Starts after the opening quote, and a backslash skips the character after it so an escaped
  // quote does not end the string. The result is the raw escaped text, and _pos ends just past the
  // closing quote.
  std::string string() {
    std::size_t start = ++_pos;
    while (!at_end() && peek() != '"') _pos += peek() == '\\' ? 2 : 1;
    return _text.substr(start, _pos++ - start);
  }

  void object() {
    ++_pos;
    std::string previous;
    bool first = true;
    for (blanks(); !at_end() && peek() != '}';) {
      if (peek() == ',') ++_pos;
      blanks();
      std::string name = string();
      // Names are compared as byte strings, in escaped form, only with the name just before them.
      // For "weight" followed by "session_id" this gives member "session_id" after "weight". In a
      // correctly ordered object equal names can only be adjacent, so this one comparison also
      // catches repeats.
      if (!first && !(previous < name)) note_order(previous, name);
      previous = name;
      first = false;
      blanks();
      // The colon is skipped unchecked; the parser has already accepted the text.
      ++_pos;  // ':'
      value();
      blanks();
    }
    ++_pos;
  }

  void array() {
    ++_pos;
    for (blanks(); !at_end() && peek() != ']'; blanks()) {
      if (peek() == ',') ++_pos;
      value();
    }
    ++_pos;
  }

  void note_order(const std::string& previous, const std::string& name) {
    _problems.push_back(previous == name ? "member \"" + name + "\" repeated"
                                         : "member \"" + name + "\" after \"" + previous + "\"");
  }

  // A reference to the caller's text, so the scanner must not outlive that string.
  const std::string& _text;
  std::size_t _pos = 0;
  bool _blank_noted = false;
  std::vector<std::string> _problems;
};

enum class Kind { kText, kObject, kInteger, kBoolean };

struct MemberRule {
  const char* path;
  Kind kind;
  // Compared after conversion to text, so "" requires an empty string and "1" requires the text
  // "1".
  const char* fixed;  // the required text value, or nullptr
};

struct CommandRule {
  const char* command;
  std::vector<MemberRule> members;
  // When not empty, any top-level name outside this set is reported; ResponseFromNativeApp leaves
  // it empty and accepts extra members.
  std::set<std::string> top_level;  // the exact top-level names; empty = any
};

// Shared by ConnectNativeApp and ReconnectNativeApp; a dotted path reaches into the nested object.
const std::vector<MemberRule> kKovaInfo = {
    {"KOVAInfo", Kind::kObject, nullptr},
    {"KOVAInfo.Action", Kind::kText, "connect"},
    {"KOVAInfo.DeviceName", Kind::kText, nullptr},
    {"KOVAInfo.NativeAppVersion", Kind::kText, nullptr},
    {"KOVAInfo.RandomId", Kind::kText, "1"},
    {"KOVAInfo.ServerTimeStamp", Kind::kText, ""},
    {"KOVAInfo.ServerUrl", Kind::kText, nullptr},
    {"KOVAInfo.SessionId", Kind::kText, nullptr},
};

const std::vector<CommandRule>& command_rules() {
  static const std::vector<CommandRule> rules = {
      {"ConnectNativeApp", kKovaInfo, {"KOVAInfo", "command"}},
      {"ReconnectNativeApp", kKovaInfo, {"KOVAInfo", "command"}},
      {"SecurityAsset",
       {{"data", Kind::kText, nullptr}, {"session_id", Kind::kText, nullptr}},
       {"command", "data", "session_id"}},
      {"PrinterInfo",
       {{"data", Kind::kObject, nullptr}, {"session_id", Kind::kText, nullptr}},
       {"command", "data", "session_id"}},
      {"ScaleUpdate",
       {{"session_id", Kind::kText, nullptr}, {"weight", Kind::kInteger, nullptr}},
       {"command", "session_id", "weight"}},
      {"ResponseFromNativeApp",
       {{"NativeAppVersion", Kind::kText, nullptr},
        {"payload", Kind::kObject, nullptr},
        {"payload.success", Kind::kBoolean, nullptr}},
       {}},
      {"Ping", {}, {"command"}},
  };
  return rules;
}

bool has_kind(const Poco::Dynamic::Var& value, Kind kind) {
  switch (kind) {
    case Kind::kText:
      return value.isString();
    case Kind::kObject:
      // Only a Var that holds exactly a JObject counts as an object.
      return value.type() == typeid(JObject);
    case Kind::kInteger:
      return value.isInteger();
    case Kind::kBoolean:
      return value.isBoolean();
  }
  return false;
}

// Each rule member yields at most one problem, tried in this order: missing, wrong type, wrong
// fixed value. A "weight" of "3" gives wrong type of weight and nothing more.
void check_members(const CommandRule& rule, const JObject& json, std::vector<std::string>& out) {
  for (const auto& member : rule.members) {
    Poco::Dynamic::Var value = value_at(json, member.path);
    // A path that value_at cannot resolve yields an empty Var and is reported as missing.
    if (value.isEmpty()) {
      out.push_back(std::string("missing ") + member.path);
    } else if (!has_kind(value, member.kind)) {
      out.push_back(std::string("wrong type of ") + member.path);
    } else if (member.fixed && value.convert<std::string>() != member.fixed) {
      out.push_back(std::string(member.path) + " is not \"" + member.fixed + "\"");
    }
  }
  if (rule.top_level.empty()) return;
  for (const auto& member : *json) {
    if (!rule.top_level.count(member.first)) out.push_back("unexpected member " + member.first);
  }
}

// A failed request's payload carries the error in three members that agree.
void check_failure(const JObject& json, std::vector<std::string>& out) {
  // Runs only when payload.success is the boolean false. A missing message is reported but does
  // not stop the check, while a missing integer errorCode does.
  Poco::Dynamic::Var success = value_at(json, "payload.success");
  if (!success.isBoolean() || success.convert<bool>()) return;
  Poco::Dynamic::Var code = value_at(json, "payload.errorCode");
  Poco::Dynamic::Var hex = value_at(json, "payload.errorCodeHex");
  if (!value_at(json, "payload.message").isString()) out.push_back("missing payload.message");
  if (!code.isInteger()) return out.push_back("missing payload.errorCode");
  char expected[16];
  // The expected hex text is the code as unsigned, uppercase and zero-padded to 8 digits: 26 gives
  // "0000001A", so "1a" is reported. -1 gives "FFFFFFFF".
  std::snprintf(expected, sizeof expected, "%08X", static_cast<unsigned>(code.convert<int>()));
  if (!hex.isString() || hex.convert<std::string>() != expected)
    out.push_back(std::string("payload.errorCodeHex is not \"") + expected + "\"");
}

}  // namespace

// Layout problems come before command problems. Without a text "command" the rules are skipped,
// and a command with no rule gets layout checks only.
std::vector<std::string> check_wire_text(const std::string& text) {
  if (text.find('\0') != std::string::npos) return {"NUL byte in the text"};
  JObject json = parse_object(text);
  if (!json) return {"not a JSON object"};
  std::vector<std::string> problems = LayoutScanner(text).run();
  if (!json->has("command") || !json->get("command").isString()) {
    problems.push_back("no text \"command\"");
    return problems;
  }
  std::string command = json->getValue<std::string>("command");
  for (const auto& rule : command_rules()) {
    if (rule.command == command) check_members(rule, json, problems);
  }
  if (command == "ResponseFromNativeApp") check_failure(json, problems);
  return problems;
}

}  // namespace kovasim
