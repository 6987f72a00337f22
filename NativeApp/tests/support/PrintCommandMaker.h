#pragma once

// Makes "printImage" arguments the way the service does: "print" is the print
// command text enciphered with AES-128-ECB (PKCS#7) under the print command
// key, in Base64; "printx" is Base64 of the HMAC-SHA1 of the plain text under
// the authentication key, which is unwrapped from its 80-byte block with the
// reversed bytes of the stored unwrap value.
//
// Written against OpenSSL alone (no agent code), so that it checks the agent
// rather than mirroring it, and so that tools (make-print-command, kova-sim)
// can compile this file on its own.

#include <string>

namespace qrl::testing {

// The three values of the "security" configuration object, as Base64 text.
struct PrintCommandKeyText {
  std::string command_key;      // "print_command_key"
  std::string auth_unwrap_key;  // "print_auth_unwrap_key"
  std::string auth_key_block;   // "print_auth_key_block"
};

struct SealedPrintCommand {
  std::string print;
  std::string printx;
};

// The "security" object of a configuration file such as NativeApp.json.
// Throws std::runtime_error when the file or the object is missing.
PrintCommandKeyText print_keys_from_file(const std::string& path);

// Throws std::runtime_error when a key is malformed.
SealedPrintCommand seal_print_command(const std::string& command_text,
                                      const PrintCommandKeyText& keys);

// Standard Base64 with padding, one line.
std::string base64_text(const std::string& data);

// "print-image from <kind> to printer(<printer_args>):<url>:<body>:<content>"
// with the postback URL and body (each may be empty) and the content in
// Base64.
std::string print_command_text(const std::string& kind, const std::string& printer_args,
                               const std::string& content, const std::string& postback_url = "",
                               const std::string& postback_body = "");

}  // namespace qrl::testing

namespace qrl::testing {

// The development key set, NativeApp/resources-dev/development-keys.json (never
// installed: tests and the demo set it explicitly).
PrintCommandKeyText development_print_keys();
// Puts `keys` into app_config() under "security.*" (a Sandbox clears them).
void use_print_keys(const PrintCommandKeyText& keys);

}  // namespace qrl::testing
