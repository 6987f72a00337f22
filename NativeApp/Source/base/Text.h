#pragma once

// Small text helpers shared by every component.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrl {

using bytes = std::string;  // raw bytes held in a std::string

// printf into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::vector<std::string> split_lines(const std::string& text);
std::string pad_right(const std::string& text, size_t width);
std::string spaces(size_t n);
std::string bool_text(bool value);
std::string decimal_text(int64_t value);
std::string decimal_text(uint64_t value);
std::string decimal_text(int32_t value);
std::string decimal_text(uint32_t value);
// Microseconds in the compact form, largest non-zero unit first: "1m:30s:61ms".
std::string duration_text(int64_t microseconds);

std::string remove_char(const std::string& text, char c);
std::string replace_char(const std::string& text, char from, char to);
std::string trim_char(const std::string& text, char c);

}  // namespace qrl
