/*
 * Measures the control character at a byte position and strips such characters from text, keeping
 * line feeds and tabs.
 */
#include "base/ControlCharacters.h"

namespace qrl {

size_t control_character_length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  // 0xC2 followed by 0x80 to 0x9F is the UTF-8 form of U+0080 to U+009F; a 0xC2 at the very end of
  // the text counts as no control.
  if (c == 0xC2 && i + 1 < text.size()) {
    const unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

std::string without_control_characters(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t control = control_character_length(text, i);
    // Other bytes advance by one, so multibyte characters are copied byte by byte, unchanged.
    const size_t length = control == 0 ? 1 : control;
    // Line feed and tab are C0 controls (length 1), kept by name.
    if (control == 0 || text[i] == '\n' || text[i] == '\t') kept.append(text, i, length);
    i += length;
  }
  return kept;
}

}  // namespace qrl
