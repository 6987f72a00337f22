#pragma once

// Control characters in text from outside (the service, a USB device's name):
// terminal escapes, carriage returns that overwrite a line, C1 controls in
// UTF-8. Free of the rest of the core, so that the scale library, a shared
// object of its own, can build it in too.

#include <cstddef>
#include <string>

namespace qrl {

// The bytes of the control character at text[i]: 1 for C0 and DEL, 2 for a
// C1 control in UTF-8 (U+0080 to U+009F, CSI among them); 0 for none.
size_t control_character_length(const std::string& text, size_t i);

// The text with its control characters removed (line feeds and tabs kept):
// texts from outside shown on a terminal.
std::string without_control_characters(const std::string& text);

}  // namespace qrl
