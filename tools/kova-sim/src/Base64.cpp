/*
 * Thin wrappers over POCO's Base64 stream classes, converting whole strings at once.
 */
#include "Base64.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace kovasim {

std::string base64_encode(const std::string& bytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Line length 0 turns off line breaks. close() flushes the last group and its "=" fill.
  encoder.rdbuf()->setLineLength(0);
  encoder << bytes;
  encoder.close();
  return out.str();
}

std::string base64_decode(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::ostringstream out;
  Poco::StreamCopier::copyStream(decoder, out);
  return out.str();
}

}  // namespace kovasim
