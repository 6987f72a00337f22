#pragma once

// Standard Base64 with "=" fill and no line breaks.

#include <string>

namespace kovasim {

std::string base64_encode(const std::string& bytes);

// Raises Poco::DataFormatException on text that is not Base64.
std::string base64_decode(const std::string& text);

}  // namespace kovasim
