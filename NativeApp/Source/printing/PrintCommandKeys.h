#pragma once

// The keys of the print command: the 16-byte key that deciphers "print", and
// the authentication key behind "printx", kept only enciphered (an 80-byte
// block) under a key made at run time by reversing a stored 16-byte value.
//
// Key material comes from the configuration, as standard Base64 text:
//   security.print_command_key      16 bytes
//   security.print_auth_unwrap_key  16 bytes, reversed to unwrap the block
//   security.print_auth_key_block   80 bytes, AES-128-ECB with PKCS#7 padding
// Key bytes never reach a log or an error text.

#include "printing/PrintOptions.h"

#include <string>

namespace Poco::Util {
class AbstractConfiguration;
}

namespace qrl {

class PrintCommandKeys {
 public:
  // Reads and checks the three values. On failure usable() is false and
  // problem() names the key and what is wrong with it.
  static PrintCommandKeys from_config(const Poco::Util::AbstractConfiguration& config);

  bool usable() const { return _problem.empty(); }
  const std::string& problem() const { return _problem; }
  // What a user is told while the keys are not usable (no key material in it).
  std::string unavailable_text() const;

  // The command text when `print` deciphers and `printx` is its HMAC-SHA1
  // under the authentication key (compared in constant time); false otherwise
  // and always when the keys are not usable.
  bool open(const std::string& print, const std::string& printx, std::string& command) const;

 private:
  std::string _problem;
  bytes _command_key;
  bytes _auth_key;
};

}  // namespace qrl
