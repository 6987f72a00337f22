#include "printing/PrintCommandKeys.h"

#include "LocalStorage.h"

#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>

namespace qrl {
namespace {

constexpr size_t aes_key_length = 16;
constexpr size_t auth_block_length = 80;

// Standard Base64 with padding, nothing else: the decoder of LocalStorage
// accepts more than that.
bool is_strict_base64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  if (padding > 2) return false;
  return std::all_of(text.begin(), text.end() - padding, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

// Reads one key; an empty text in `problem` means success.
bytes read_key(const Poco::Util::AbstractConfiguration& config, const std::string& key,
               size_t length, std::string& problem) {
  std::string text = config.getString(key, "");
  if (text.empty()) {
    problem = "\"" + key + "\" is missing";
    return {};
  }
  bytes value = is_strict_base64(text) ? base64_decode_bytes(text) : bytes();
  if (value.size() != length) {
    problem = "\"" + key + "\" is not Base64 of " + std::to_string(length) + " bytes";
    return {};
  }
  return value;
}

}  // namespace

PrintCommandKeys PrintCommandKeys::from_config(const Poco::Util::AbstractConfiguration& config) {
  PrintCommandKeys keys;
  std::string& problem = keys._problem;
  keys._command_key = read_key(config, "security.print_command_key", aes_key_length, problem);
  if (!problem.empty()) return keys;
  bytes unwrap = read_key(config, "security.print_auth_unwrap_key", aes_key_length, problem);
  if (!problem.empty()) return keys;
  bytes block = read_key(config, "security.print_auth_key_block", auth_block_length, problem);
  if (!problem.empty()) return keys;

  std::reverse(unwrap.begin(), unwrap.end());
  keys._auth_key = aes_ecb_decrypt(unwrap, block, true);
  if (keys._auth_key.empty())
    problem =
        "\"security.print_auth_key_block\" does not decipher under "
        "\"security.print_auth_unwrap_key\"";
  return keys;
}

bool PrintCommandKeys::open(const std::string& print, const std::string& printx,
                            std::string& command) const {
  if (!usable()) return false;
  bytes text = aes_ecb_decrypt(_command_key, base64_decode_bytes(print), true);
  bytes digest = hmac_sha1(_auth_key, text);
  bytes claimed = base64_decode_bytes(printx);
  if (digest.size() != claimed.size() || !equal_constant_time(digest, claimed)) return false;
  command = std::move(text);
  return true;
}

}  // namespace qrl
