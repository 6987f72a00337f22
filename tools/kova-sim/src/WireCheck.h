#pragma once

// Checks a text message from the agent against the wire format: one
// compact JSON object (no blanks outside strings), members of every object
// in ascending byte order of their names and not repeated, a text
// "command", no NUL bytes, and for the known commands the members, their
// JSON types and fixed values. Each problem is one line of text.

#include "Json.h"

#include <string>
#include <vector>

namespace kovasim {

std::vector<std::string> check_wire_text(const std::string& text);

}  // namespace kovasim
