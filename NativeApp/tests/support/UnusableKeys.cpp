/*
 * Builds the shared list of bad-key cases: each stores one value (empty leaves the key out) under
 * the unwrap or block key and gives the problem text expected, which names the key in double
 * quotes.
 */
#include "UnusableKeys.h"

namespace qrl::testing {

std::vector<UnusableKeyCase> unusable_wrapped_key_cases(const std::string& unwrap_key,
                                                        const std::string& block_key,
                                                        const std::string& good_block) {
  const std::string unwrap = "\"" + unwrap_key + "\"";
  const std::string block = "\"" + block_key + "\"";
  // Lengths: 108 characters is the Base64 size of 80 bytes; 104 good characters (78 bytes) plus
  // "AA==" (1 byte) make 79; 20 characters make 15 bytes.
  return {
      {"unwrap key missing", unwrap_key, "", unwrap + " is missing"},
      {"block missing", block_key, "", block + " is missing"},
      {"unwrap key not Base64", unwrap_key, "not base64!", unwrap + " is not Base64 of 16 bytes"},
      {"unwrap key of 15 bytes", unwrap_key, "AAAAAAAAAAAAAAAAAAAA",
       unwrap + " is not Base64 of 16 bytes"},
      {"block not Base64", block_key, std::string(108, '*'), block + " is not Base64 of 80 bytes"},
      {"block of 79 bytes", block_key,
       good_block.substr(0, 104) + "AA==", block + " is not Base64 of 80 bytes"},
      {"block under another key", unwrap_key,
       "AQEBAQEBAQEBAQEBAQEBAQ==", block + " does not decipher under " + unwrap},
  };
}

}  // namespace qrl::testing
