/*
 * Builds sealed print commands with OpenSSL alone. Base64 helpers and AES-128-ECB with the EVP
 * cipher's default padding underlie everything. print_keys_from_file reads the three Base64 key
 * values. seal_print_command decodes them, unwraps the authentication key by decrypting its block
 * under the byte-reversed unwrap value, then returns the command encrypted under the command key
 * together with an HMAC-SHA1 of the plain text, both in Base64. print_command_text assembles the
 * plain text that gets sealed.
 */
#include "PrintCommandMaker.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace qrl::testing {
namespace {

std::string from_base64(const std::string& text, const char* what) {
  // Only whole 4-character groups are accepted; empty text is rejected too.
  if (text.empty() || text.size() % 4 != 0) throw std::runtime_error(std::string("bad ") + what);
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) throw std::runtime_error(std::string("bad ") + what);
  // EVP_DecodeBlock always returns 3 bytes per group, counting padding as zero bytes. For example,
  // a 4-character text ending in "==" decodes to 3 bytes, of which 1 is kept.
  size_t padding = size_t(std::count(text.end() - 2, text.end(), '='));
  out.resize(size_t(n) - padding);
  return out;
}

}  // namespace

std::string base64_text(const std::string& data) {
  // Four characters for every started 3-byte group, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For example, 5 bytes need 8 characters plus 1. The resize then drops
  // the NUL.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  out.resize(size_t(n));
  return out;
}

namespace {

std::string aes128_ecb(const std::string& key, const std::string& data, bool encrypt) {
  if (key.size() != 16) throw std::runtime_error("AES-128 key must be 16 bytes");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // Padding adds at most one 16-byte block when encrypting. For example, 20 bytes encrypt to 32,
  // and decryption never outgrows its input.
  std::string out(data.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(&out[0]);
  auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // ECB takes no IV. The finalize step writes or checks the padding, so a wrong unwrap key usually
  // fails here.
  bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt) == 1 &&
            EVP_CipherUpdate(ctx.get(), o, &n, in, int(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), o + n, &tail) == 1;
  if (!ok) throw std::runtime_error("AES-128-ECB failed");
  out.resize(size_t(n + tail));
  return out;
}

}  // namespace

PrintCommandKeyText print_keys_from_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto root = Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
  Poco::JSON::Object::Ptr security = root ? root->getObject("security") : nullptr;
  if (!security) throw std::runtime_error("no \"security\" object in " + path);
  // Missing members become empty strings, which seal_print_command rejects as "bad <name>".
  return PrintCommandKeyText{security->optValue<std::string>("print_command_key", ""),
                             security->optValue<std::string>("print_auth_unwrap_key", ""),
                             security->optValue<std::string>("print_auth_key_block", "")};
}

SealedPrintCommand seal_print_command(const std::string& command_text,
                                      const PrintCommandKeyText& keys) {
  std::string command_key = from_base64(keys.command_key, "print_command_key");
  std::string unwrap = from_base64(keys.auth_unwrap_key, "print_auth_unwrap_key");
  // The reversed unwrap value must be exactly 16 bytes, or aes128_ecb throws.
  std::reverse(unwrap.begin(), unwrap.end());
  std::string auth_key =
      aes128_ecb(unwrap, from_base64(keys.auth_key_block, "print_auth_key_block"), false);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // SHA-1 gives a 20-byte digest. It is taken over the plain command text, not the ciphertext.
  HMAC(EVP_sha1(), auth_key.data(), int(auth_key.size()),
       reinterpret_cast<const unsigned char*>(command_text.data()), command_text.size(), digest,
       &digest_length);

  return SealedPrintCommand{
      base64_text(aes128_ecb(command_key, command_text, true)),
      base64_text(std::string(reinterpret_cast<const char*>(digest), digest_length))};
}

std::string print_command_text(const std::string& kind, const std::string& printer_args,
                               const std::string& content, const std::string& postback_url,
                               const std::string& postback_body) {
  // Empty postback fields stay empty, giving adjacent colons; the content is always encoded.
  const auto field = [](const std::string& text) {
    return text.empty() ? std::string() : base64_text(text);
  };
  return "print-image from " + kind + " to printer(" + printer_args + "):" + field(postback_url) +
         ":" + field(postback_body) + ":" + base64_text(content);
}

}  // namespace qrl::testing
