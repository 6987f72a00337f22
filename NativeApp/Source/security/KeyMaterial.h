#pragma once

// Key material kept in the configuration as standard Base64 text (with
// padding, nothing else). Some keys are kept only enciphered: an AES-128-ECB
// block with PKCS#7 padding under a 16-byte value stored in reverse byte order.
//
// On failure these give no bytes and set `problem` to a text naming the
// configuration key and what is wrong with it; key bytes never appear in it.
// Threads: any (they only read the configuration).

#include <cstddef>
#include <string>
#include "base/Text.h"

namespace Poco::Util {
class AbstractConfiguration;
}

namespace qrl {

// The value of `key`: exactly `length` bytes.
bytes read_key_material(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                        size_t length, std::string& problem);

// The key held in `block_key` (block_length bytes), deciphered under the
// 16-byte value of `unwrap_key` taken in reverse byte order.
bytes unwrap_key_material(const Poco::Util::AbstractConfiguration& config,
                          const std::string& unwrap_key, const std::string& block_key,
                          size_t block_length, std::string& problem);

}  // namespace qrl
