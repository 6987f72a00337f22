/*
 * Loads the print command's keys from the configuration and opens sealed commands. The Base64
 * "print" is deciphered with the command key, and its HMAC-SHA1 under the authentication key must
 * equal the Base64 "printx".
 */
#include "printing/PrintCommandKeys.h"
#include "base/Ciphers.h"
#include "base/Encoding.h"
#include "base/Text.h"

#include "security/KeyMaterial.h"

#include <Poco/Util/AbstractConfiguration.h>

namespace qrl {

PrintCommandKeys PrintCommandKeys::from_config(const Poco::Util::AbstractConfiguration& config) {
  PrintCommandKeys keys;
  // Lengths of the key material: AES-128 keys and the enciphered 64-byte HMAC key.
  keys._command_key = read_key_material(config, "security.print_command_key", 16, keys._problem);
  // The first problem stops further reading, so problem() names only that one.
  if (keys.usable())
    keys._auth_key = unwrap_key_material(config, "security.print_auth_unwrap_key",
                                         "security.print_auth_key_block", 80, keys._problem);
  return keys;
}

bool PrintCommandKeys::open(const std::string& print, const std::string& printx,
                            std::string& command) const {
  if (!usable()) return false;
  bytes text = aes_ecb_decrypt(_command_key, base64_decode_bytes(print), true);
  bytes digest = hmac_sha1(_auth_key, text);
  bytes claimed = base64_decode_bytes(printx);
  // A digest of another length is refused before the constant-time comparison; command is written
  // only after both checks pass.
  if (digest.size() != claimed.size() || !equal_constant_time(digest, claimed)) return false;
  command = std::move(text);
  return true;
}

std::string PrintCommandKeys::unavailable_text() const {
  return "Printing is unavailable until the deployment's print keys are configured "
         "(security.print_* in Resources/NativeApp.json): " +
         _problem;
}

}  // namespace qrl
