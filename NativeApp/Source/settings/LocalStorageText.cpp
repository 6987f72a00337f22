// Text, JSON and framework Base64 utilities.

#include "logging/NativeAppLogging.h"
#include "settings/LocalStorage.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <sstream>

namespace qrl {

// Splits on '\n' after every '\r' is dropped. Empty input gives no lines, and empty lines inside
// the text are kept. Example: "a\r\n\r\nb\n" cleans to "a\n\nb\n" and gives {"a", "", "b"}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r') clean += c;  // "\r\n" becomes "\n", a lone "\r" goes
  std::string line;
  for (char c : clean) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Only a non-empty tail is pushed, so a trailing newline adds no empty last line: "a\n" yields
  // one line, not two.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string pad_right(const std::string& text, size_t width) {
  // Text already at or past width is returned unchanged, never truncated.
  return text.size() >= width ? text : text + spaces(width - text.size());
}

std::string spaces(size_t n) {
  return std::string(n, ' ');
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

std::string decimal_text(int64_t value) {
  return std::to_string(value);
}
std::string decimal_text(uint64_t value) {
  return std::to_string(value);
}
std::string decimal_text(int32_t value) {
  return std::to_string(value);
}
std::string decimal_text(uint32_t value) {
  return std::to_string(value);
}

// Each unit is the remainder left after the smaller units are divided out. The largest nonzero
// total picks the format, and zero units below it still print. Example: 3,723,004,000 µs gives
// 3,723,004 ms (ms 4), then 3723 s (s 3), then 62 min (m 2), then 1 h, so the result is
// "1h:2m:3s:4ms".
std::string duration_text(int64_t microseconds) {
  const int64_t ms_total = microseconds / 1000;
  const int ms = static_cast<int>(ms_total % 1000);
  const int64_t s_total = ms_total / 1000;
  const int s = static_cast<int>(s_total % 60);
  const int64_t m_total = s_total / 60;
  const int m = static_cast<int>(m_total % 60);
  const int64_t h_total = m_total / 60;
  const int h = static_cast<int>(h_total % 24);
  const int64_t days = h_total / 24;
  if (days != 0) return format_text("%dd:%dh:%dm:%ds:%dms", static_cast<int>(days), h, m, s, ms);
  if (h_total != 0) return format_text("%dh:%dm:%ds:%dms", h, m, s, ms);
  if (m_total != 0) return format_text("%dm:%ds:%dms", m, s, ms);
  // Under one second only milliseconds print, and leftover microseconds are dropped: 999 µs gives
  // "0ms".
  if (s_total == 0) return format_text("%dms", ms);
  return format_text("%ds:%dms", s, ms);
}

Poco::JSON::Object::Ptr json_parse_object(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  if (end == 0) return {};
  try {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var result = parser.parse(text.substr(0, end));
    // Valid JSON whose top level is not an object also yields a null pointer, as does any parse
    // error, which is swallowed.
    if (result.type() == typeid(Poco::JSON::Object::Ptr))
      return result.extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return {};
}

std::string json_to_text(const Poco::JSON::Object::Ptr& object, unsigned indent, int step) {
  // A null pointer becomes the JSON literal "null" instead of being dereferenced.
  if (object.isNull()) return "null";
  std::ostringstream text;
  object->stringify(text, indent, step);
  return text.str();
}

std::string base64_encode_text(const std::string& text) {
  scoped_os_logger trace("Text::base64_encrypt");
  std::ostringstream out;
  try {
    Poco::Base64Encoder encoder(out);
    encoder << text;
    // close() writes the final partial group and its padding; without it the last bytes would be
    // missing from out.
    encoder.close();
  } catch (const Poco::Exception&) {
  }
  // After a Poco exception, whatever was encoded so far is returned.
  return out.str();
}

// Returns only the first whitespace-free run of the decoded bytes; >> also skips any leading white
// space. A Poco decoding error gives an empty string.
std::string base64_decode_word(const std::string& text) {
  try {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string word;
    decoder >> word;  // stops at the first white-space byte
    return word;
  } catch (const Poco::Exception&) {
    return {};
  }
}

std::string hex_upper(const bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(data.size() * 2);
  for (unsigned char c : data) {
    // The high nibble comes first, so byte 0x3A becomes "3A".
    text += digits[c >> 4];
    text += digits[c & 0x0F];
  }
  return text;
}

bool is_guid_form(const std::string& text) {
  // Accepts only 36 characters in 8-4-4-4-12 hex groups with dashes at 8, 13, 18 and 23, in either
  // letter case. Braces or any other length fail.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast to unsigned char keeps isxdigit defined for bytes above 0x7F.
    if (dash_position ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

}  // namespace qrl
