// SHA-1, HMAC-SHA1 and AES-ECB (OpenSSL).

#include "base/Ciphers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>

namespace qrl {
namespace {

using cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key length in bytes picks AES-128, AES-192 or AES-256; any other length gives null.
const EVP_CIPHER* ecb_cipher(size_t key_length) {
  switch (key_length) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

// Shared by encryption and decryption. A bad key length or any failed cipher step returns no bytes
// instead of partial output.
bytes aes_ecb(const bytes& key, const bytes& data, bool padding, bool encrypt) {
  const EVP_CIPHER* cipher = ecb_cipher(key.size());
  if (cipher == nullptr) return {};
  cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return {};
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // ECB takes no IV, hence the null.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key_bytes, nullptr, encrypt ? 1 : 0) != 1)
    return {};
  // Padding is set after the cipher is initialised on the context.
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  // Room for one extra 16-byte block, which padding may add; for example, 32 bytes encrypted with
  // padding come out as 48.
  bytes out(data.size() + 16, '\0');
  auto* out_bytes = reinterpret_cast<unsigned char*>(&out[0]);
  int written = 0;
  int final_written = 0;
  if (EVP_CipherUpdate(ctx.get(), out_bytes, &written,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out_bytes + written, &final_written) != 1)
    return {};
  // Shrinks the buffer to what update and final actually wrote.
  out.resize(static_cast<size_t>(written + final_written));
  return out;
}

}  // namespace

bytes sha1(const bytes& data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return bytes(reinterpret_cast<const char*>(digest), sizeof digest);
}

bytes hmac_sha1(const bytes& key, const bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest length comes from HMAC itself: 20 bytes for SHA-1.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  return bytes(reinterpret_cast<const char*>(digest), length);
}

bytes aes_ecb_encrypt(const bytes& key, const bytes& data, bool padding) {
  return aes_ecb(key, data, padding, true);
}

bytes aes_ecb_decrypt(const bytes& key, const bytes& data, bool padding) {
  return aes_ecb(key, data, padding, false);
}

bool equal_constant_time(const bytes& a, const bytes& b) {
  // Different lengths return false at once, so only the contents of equal-length inputs are
  // compared in constant time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qrl
