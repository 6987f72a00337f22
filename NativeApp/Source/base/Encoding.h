#pragma once

// Base64, hex and the GUID form.

#include "base/Text.h"

#include <string>

namespace qrl {

// Framework encoder: "\r\n" after every 72 output characters.
std::string base64_encode_text(const std::string& text);
// Decoded bytes up to the first white-space byte; empty on error.
std::string base64_decode_word(const std::string& text);
// Crypto library encoder, one line.
std::string base64_encode_bytes(const bytes& data);
// Crypto library decoder; non-Base64 input gives what the decoder yields.
bytes base64_decode_bytes(const std::string& text);

std::string hex_upper(const bytes& data);
bool is_guid_form(const std::string& text);

}  // namespace qrl
