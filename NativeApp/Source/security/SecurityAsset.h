#pragma once

// The security asset: the device fingerprint the service asks for. Types 1 to
// 5 are identifiers of the computer, type 0 a keyed digest over all five:
//
//   0  HMAC-SHA1 of the five SHA-1 digests, then the digests  120 bytes
//   1  serial number (UTF-8)                                   its length, or 16
//   2  primary hardware address                                6, or 16
//   3  reserved, always its fixed value                        16
//   4  platform UUID                                           16
//   5  the device identifier (device_id without create)        16
//
// Each of types 1 to 5 is switched by the boolean preference "AssetEnabled<n>"
// (default true, read at every call); a type switched off or without a source
// gives a fixed value instead, so the answer keeps its shape.
//
// The HMAC key of type 0 is read from the configuration at every call:
//   security.asset_unwrap_key  16 bytes, reversed to unwrap the block
//   security.asset_key_block   80 bytes, AES-128-ECB with PKCS#7 padding
// Without usable key material type 0 gives no bytes, and the problem (which
// key, what is wrong; never a key's value) is logged at error priority once
// until it changes.
//
// Threads: the application thread only; the cache folder and the preferences
// are not locked against a second caller.

#include "base/Text.h"
#include "base/Uuid.h"
#include "product/PlatformInfo.h"

#include <cstdint>
#include <string>

namespace qrl {

// The asset of type 0 to 5 for the brand (which picks the cache folder of the
// device identifier); no bytes for any other type. Never throws.
bytes get_hmac_security_asset(brand_t brand, int32_t type);

// The device identifier, kept in the file "Cache/A03E32F6-76A1-4ADE-950E-288E1FD014CB"
// of the brand folder (among 1 to 5 decoy files) and in the preference
// "FileCache" (Base64). Gives the file's identifier when the preference is
// absent or agrees; the conflict marker 2CD47552-3C4E-4833-AF94-CD04A193501B
// when a stored copy cannot be trusted (a file that is not exactly 16 bytes, or
// a preference that disagrees with the file or exists without it); the nil
// identifier when nothing is stored.
//
// With create set and no conflict it first writes what is missing: both copies
// of a new random identifier when neither exists, or the preference when only
// the file exists. Write failures are ignored. Never throws.
Uuid device_id(brand_t brand, bool create);

// The asset of `type` for the process brand as text: upper-case hexadecimal
// when `format` is exactly "hex", otherwise single-line Base64. A type above 5
// gives true with empty text; a type without bytes gives false with empty text.
bool security_asset(int32_t type, const std::string& format, std::string& text);

}  // namespace qrl
