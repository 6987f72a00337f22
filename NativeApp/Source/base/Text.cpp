// Small text helpers.

#include "base/Text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace qrl {

// Removes every '\r', then splits on '\n'. A trailing line feed adds no empty last line, but inner
// empty lines stay: "a\n\nb\n" gives "a", "", "b", and "\n" alone gives one empty line.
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
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Never truncates; longer text is returned whole.
std::string pad_right(const std::string& text, size_t width) {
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

// Each unit is the remainder of the next larger one, and every smaller unit is shown once a larger
// one is non-zero. For example, 3,723,004,000 µs gives 3,723,004 ms, which prints as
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
  // Under one second, only the milliseconds are printed.
  if (s_total == 0) return format_text("%dms", ms);
  return format_text("%ds:%dms", s, ms);
}

// Two passes. The first measures the length on a copy of the va_list, because a va_list can be
// consumed only once. The second writes into a buffer one byte longer for the terminator, which is
// then cut off. A length of zero or an error gives an empty string.
std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

std::string remove_char(const std::string& text, char c) {
  std::string out;
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

std::string replace_char(const std::string& text, char from, char to) {
  std::string out = text;
  for (char& ch : out)
    if (ch == from) ch = to;
  return out;
}

std::string trim_char(const std::string& text, char c) {
  const size_t first = text.find_first_not_of(c);
  // Text made only of `c` (or empty) trims to an empty string.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(c);
  return text.substr(first, last - first + 1);
}

}  // namespace qrl
