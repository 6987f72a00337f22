#pragma once

// The ways a key kept enciphered in the configuration (an 80-byte block under
// a 16-byte unwrap key, see security/KeyMaterial.h) can be unusable, as one
// list of cases every reader of such keys runs: the print command keys, the
// security asset's keys and the key material reader itself.

#include <string>
#include <vector>

namespace qrl::testing {

struct UnusableKeyCase {
  std::string what;
  std::string key;      // the configuration key to store `value` under
  std::string value;    // empty: the key is left out
  std::string problem;  // what the agent must say, naming the key, never its value
};

// For the configuration keys unwrap_key and block_key, whose good block (in
// Base64) is good_block; the other key keeps its good value in each case.
std::vector<UnusableKeyCase> unusable_wrapped_key_cases(const std::string& unwrap_key,
                                                        const std::string& block_key,
                                                        const std::string& good_block);

}  // namespace qrl::testing
