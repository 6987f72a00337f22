#include "base/json/JValue.h"

#include <cmath>
#include <cstdio>

namespace qrl {
namespace {

std::string escaped(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '/':
        out += "\\/";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 32 && c <= 126) {
          out += static_cast<char>(c);
        } else {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        }
    }
  }
  return out + "\"";
}

template <typename Items, typename WriteKey>
void write_container(JStream& stream, const Items& items, const char* open, const char* close,
                     WriteKey write_key) {
  stream.append(open);
  stream.write_newline();
  stream.increase_level();
  size_t index = 0;
  for (const auto& item : items) {
    stream.write_indent();
    const JValue& value = write_key(item);
    value.write(stream);
    if (++index < items.size()) stream.append(",");
    stream.write_newline();
  }
  stream.decrease_level();
  stream.write_indent();
  stream.append(close);
}

}  // namespace

void JStream::write_blank_line() {
  write_indent();
  write_newline();
}

void JStream::write_line(const std::string& text) {
  write_indent();
  append(text);
  write_newline();
}

void JFormattingStream::write_indent() {
  append(std::string(static_cast<size_t>(_level * _indent_width), ' '));
}

JObject& JObject::add(const std::string& key, JValue* value) {
  _members[key].reset(value ? value : new JNull);
  return *this;
}

std::string JObject::to_text() const {
  JStream stream;
  write(stream);
  return stream.text();
}

void JObject::write(JStream& stream) const {
  write_container(stream, _members, "{", "}", [&stream](const auto& member) -> const JValue& {
    stream.append(escaped(member.first) + ":");
    return *member.second;
  });
}

JArray& JArray::add(JValue* value) {
  _values.emplace_back(value ? value : new JNull);
  return *this;
}

std::string JArray::to_text() const {
  JStream stream;
  write(stream);
  return stream.text();
}

void JArray::write(JStream& stream) const {
  write_container(stream, _values, "[", "]",
                  [](const auto& value) -> const JValue& { return *value; });
}

std::string JString::to_text() const {
  return escaped(_text);
}

std::string JInteger::to_text() const {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(_value));
  return text;
}

std::string JDouble::to_text() const {
  // JSON has no infinity and no NaN: such a value (a PPD margin of 1e39
  // read into a float) would make the whole text unreadable.
  if (!std::isfinite(_value)) return "null";
  char text[512];
  if (_precision != 0)
    std::snprintf(text, sizeof text, "%.*lf", _precision, _value);
  else
    std::snprintf(text, sizeof text, "%lf", _value);
  return text;
}

std::string json_text(const JValue& value, bool formatted) {
  if (formatted) {
    JFormattingStream stream(4);
    value.write(stream);
    return stream.text();
  }
  JStream stream;
  value.write(stream);
  return stream.text();
}

}  // namespace qrl
