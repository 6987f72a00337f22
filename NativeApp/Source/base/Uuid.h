#pragma once

// A 16-byte identifier value.

#include <array>
#include <cstdint>
#include <string>

namespace qrl {

class Uuid {
 public:
  Uuid();  // the nil identifier
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : _bytes(bytes) {}

  static const Uuid& nil();
  static Uuid create_random();
  // Parses the 8-4-4-4-12 form in either letter case; false when malformed.
  static bool parse(const std::string& text, Uuid& out);

  bool operator==(const Uuid& other) const { return _bytes == other._bytes; }
  bool operator!=(const Uuid& other) const { return !(*this == other); }
  bool is_nil() const { return *this == nil(); }
  const std::array<uint8_t, 16>& bytes() const { return _bytes; }
  std::string text() const;  // upper-case 8-4-4-4-12

 private:
  std::array<uint8_t, 16> _bytes{};
};

}  // namespace qrl
