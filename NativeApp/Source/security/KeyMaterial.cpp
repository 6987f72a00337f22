/*
 * Reads Base64 key values from the configuration and unwraps an enciphered key with them.
 * read_key_material checks the text strictly, then checks the decoded length. unwrap_key_material
 * calls it for the unwrap value and then for the block, reverses the unwrap value and deciphers
 * the block. Each step stops at the first failure and leaves its text in problem.
 */
#include "security/KeyMaterial.h"
#include "base/Ciphers.h"
#include "base/Encoding.h"

#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>

namespace qrl {
namespace {

// Length of the unwrap value, which serves as an AES-128 key.
constexpr size_t k_aes_key_length = 16;

// The decoder of LocalStorage accepts more than standard Base64; a key with a
// stray character must be refused, not read as other bytes.
bool is_strict_base64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // Counts trailing '=': "QUI=" gives 4-1-2 = 1. A text of only '=' gives npos, so the count wraps
  // to the full size and is refused.
  const size_t padding = text.size() - 1 - text.find_last_not_of('=');
  if (padding > 2) return false;
  // Checks only the characters before the padding, so an '=' anywhere else is refused too.
  return std::all_of(text.begin(), text.end() - padding, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

std::string quoted(const std::string& key) {
  return "\"" + key + "\"";
}

}  // namespace

bytes read_key_material(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                        size_t length, std::string& problem) {
  const std::string text = config.getString(key, "");
  if (text.empty()) {
    problem = quoted(key) + " is missing";
    return {};
  }
  // Refused text becomes no bytes, so it gets the length message and not a message of its own.
  bytes value = is_strict_base64(text) ? base64_decode_bytes(text) : bytes();
  if (value.size() != length) {
    problem = quoted(key) + " is not Base64 of " + std::to_string(length) + " bytes";
    return {};
  }
  return value;
}

bytes unwrap_key_material(const Poco::Util::AbstractConfiguration& config,
                          const std::string& unwrap_key, const std::string& block_key,
                          size_t block_length, std::string& problem) {
  // The unwrap value is read first, so when both keys are bad, problem names the unwrap key.
  bytes unwrap = read_key_material(config, unwrap_key, k_aes_key_length, problem);
  if (unwrap.empty()) return {};
  const bytes block = read_key_material(config, block_key, block_length, problem);
  if (block.empty()) return {};
  // The stored value is the AES key in reverse byte order.
  std::reverse(unwrap.begin(), unwrap.end());
  bytes key = aes_ecb_decrypt(unwrap, block, true);
  if (key.empty()) problem = quoted(block_key) + " does not decipher under " + quoted(unwrap_key);
  return key;
}

}  // namespace qrl
