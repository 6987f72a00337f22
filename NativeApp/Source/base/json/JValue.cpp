#include "base/json/JValue.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qrl {
namespace {

constexpr uint32_t k_replacement_character = 0xFFFD;

// The code point of the UTF-8 sequence at text[at], advancing `at` past it.
// An ill-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short) gives U+FFFD for
// its longest well-formed start, as Unicode advises and browsers do, so what
// follows it is read as it stands.
uint32_t next_code_point(const std::string& text, size_t& at) {
  const unsigned char lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  size_t length = 0;
  uint32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800 to U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return k_replacement_character;  // 0x80-0xC1, 0xF5-0xFF never lead
  }
  for (size_t i = 1; i < length; ++i) {
    if (at >= text.size()) return k_replacement_character;
    const unsigned char next = static_cast<unsigned char>(text[at]);
    if (next < low || next > high) return k_replacement_character;
    code = (code << 6) | (next & 0x3F);
    ++at;
    low = 0x80;
    high = 0xBF;
  }
  return code;
}

// "\\u" and the four lower-case hexadecimal digits of a UTF-16 code unit.
void append_escape(std::string& out, uint32_t unit) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// The text as a JSON string. Everything beyond printable ASCII is written as
// \u escapes of its UTF-8 characters (a pair of surrogates above U+FFFF), so
// the text stays ASCII whatever reads it.
std::string escaped(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const uint32_t c = next_code_point(text, at);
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
        } else if (c > 0xFFFF) {
          append_escape(out, 0xD800 + ((c - 0x10000) >> 10));
          append_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          append_escape(out, c);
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
