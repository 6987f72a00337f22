#pragma once

// SHA-1, HMAC-SHA1 and AES-ECB (OpenSSL).

#include "base/Text.h"

namespace qrl {

bytes sha1(const bytes& data);
bytes hmac_sha1(const bytes& key, const bytes& data);
// AES in ECB mode; the key length (16, 24, 32) picks the cipher. Any failure
// (other key length, bad padding, partial block without padding) gives no bytes.
bytes aes_ecb_encrypt(const bytes& key, const bytes& data, bool padding);
bytes aes_ecb_decrypt(const bytes& key, const bytes& data, bool padding);

// Compares in constant time for equal lengths.
bool equal_constant_time(const bytes& a, const bytes& b);

}  // namespace qrl
