#pragma once

// Conversions between identifiers and the raw bytes the security asset and its
// stores hold: a UUID as its 16 bytes in the order of its canonical text.

#include <Poco/Bugcheck.h>
#include "base/Text.h"
#include "base/Uuid.h"

#include <algorithm>

namespace qrl::asset {

// One of the program's fixed identifiers, given in canonical text.
inline Uuid fixed_uuid(const char* text) {
  Uuid uuid;
  const bool parsed = Uuid::parse(text, uuid);
  poco_assert(parsed);
  return uuid;
}

inline bytes uuid_bytes(const Uuid& uuid) {
  return bytes(uuid.bytes().begin(), uuid.bytes().end());
}

// The identifier held in exactly 16 bytes; nil for any other length.
inline Uuid uuid_from_bytes(const bytes& data) {
  std::array<uint8_t, 16> raw{};
  if (data.size() != raw.size()) return Uuid::nil();
  std::copy(data.begin(), data.end(), raw.begin());
  return Uuid(raw);
}

}  // namespace qrl::asset
