/*
 * A 16-byte identifier. Random creation and parsing go through the framework's UUID and copy its
 * bytes out, and text output formats them itself as upper-case 8-4-4-4-12.
 */
#include "base/Uuid.h"

#include "base/Text.h"

#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

namespace qrl {

Uuid::Uuid() = default;

const Uuid& Uuid::nil() {
  static const Uuid nil_uuid;
  return nil_uuid;
}

Uuid Uuid::create_random() {
  const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
  std::array<uint8_t, 16> raw{};
  uuid.copyTo(reinterpret_cast<char*>(raw.data()));
  return Uuid(raw);
}

bool Uuid::parse(const std::string& text, Uuid& out) {
  Poco::UUID uuid;
  // Anything that is not 36 characters is rejected before the framework parses it.
  if (text.size() != 36 || !uuid.tryParse(text)) return false;
  std::array<uint8_t, 16> raw{};
  uuid.copyTo(reinterpret_cast<char*>(raw.data()));
  out = Uuid(raw);
  return true;
}

std::string Uuid::text() const {
  std::string hex;
  for (size_t i = 0; i < _bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += format_text("%02X", _bytes[i]);
  }
  return hex;
}

}  // namespace qrl
