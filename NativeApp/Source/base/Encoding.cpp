// Base64 through the framework and through the crypto library, hex, the
// GUID form.

#include "base/Encoding.h"

#include "base/Trace.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <sstream>

namespace qrl {
namespace {

using bio_ptr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

}  // namespace

// Encoder exceptions are swallowed, and whatever was written before them is returned.
std::string base64_encode_text(const std::string& text) {
  scoped_os_logger trace("Text::base64_encrypt");
  std::ostringstream out;
  try {
    Poco::Base64Encoder encoder(out);
    encoder << text;
    // `close` flushes the last partial group and its padding; without it, the final one or two
    // input bytes would be missing.
    encoder.close();
  } catch (const Poco::Exception&) {
  }
  return out.str();
}

std::string base64_decode_word(const std::string& text) {
  try {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string word;
    decoder >> word;  // stops at the first white-space byte
    return word;
  } catch (const Poco::Exception&) {
    return {};
  }
}

// High nibble first: byte 0x3A gives "3A".
std::string hex_upper(const bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(data.size() * 2);
  for (unsigned char c : data) {
    text += digits[c >> 4];
    text += digits[c & 0x0F];
  }
  return text;
}

bool is_guid_form(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Exactly 36 characters, with dashes at 8, 13, 18 and 23 and hexadecimal digits of either case
    // everywhere else.
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

std::string base64_encode_bytes(const bytes& data) {
  if (data.empty()) return {};
  // Writes pass through the Base64 filter into a memory sink, which is then read back directly.
  bio_ptr chain(BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem())), &BIO_free_all);
  BIO_write(chain.get(), data.data(), static_cast<int>(data.size()));
  BIO_flush(chain.get());
  char* text = nullptr;
  const long length = BIO_get_mem_data(BIO_next(chain.get()), &text);
  std::string encoded;
  // Drops the line feeds the filter inserts, so the result is one line.
  for (long i = 0; i < length; ++i)
    if (text[i] != '\n') encoded += text[i];
  return encoded;
}

bytes base64_decode_bytes(const std::string& text) {
  if (text.empty()) return {};
  std::string lines;
  // The input is cut into 64-character lines, each ending in "\n", the line form the filter
  // decodes; for example, 100 characters become lines of 64 and 36.
  for (size_t i = 0; i < text.size(); i += 64) lines += text.substr(i, 64) + "\n";
  bio_ptr chain(BIO_push(BIO_new(BIO_f_base64()),
                         BIO_new_mem_buf(lines.data(), static_cast<int>(lines.size()))),
                &BIO_free_all);
  bytes decoded;
  char buffer[256];
  int n;
  while ((n = BIO_read(chain.get(), buffer, sizeof buffer)) > 0) decoded.append(buffer, n);
  return decoded;
}

}  // namespace qrl
