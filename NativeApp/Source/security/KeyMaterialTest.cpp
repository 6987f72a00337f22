/*
 * Tests read_key_material and unwrap_key_material against a sandboxed application configuration.
 * KeySet builds a wrapped key in the stored form: the AES key reversed and Base64-encoded, and the
 * block enciphered under the unreversed key. The fixture writes both texts under two test keys and
 * unwraps them with an 80-byte block length. The tests then check the bytes, the exact problem
 * text, and that no stored value leaks into it.
 */
#include "base/Ciphers.h"
#include "base/Encoding.h"
#include "security/KeyMaterial.h"

#include "TestEnvironment.h"
#include "UnusableKeys.h"
#include "base/AppConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qrl {
namespace {

const char* const unwrap_key = "test.unwrap_key";
const char* const block_key = "test.key_block";

// Bytes first, first+7, first+14 and so on, wrapping at 256; counting_bytes(16, 3) runs from 3 to
// 108.
bytes counting_bytes(size_t n, unsigned first) {
  bytes out;
  for (size_t i = 0; i < n; ++i) out += char((first + 7 * i) & 0xFF);
  return out;
}

// A fixed key set made here, the way the deployment makes one: the block is
// the wrapped key under the AES key, the configuration holds that AES key reversed.
struct KeySet {
  bytes aes_key = counting_bytes(16, 3);
  // 70 bytes pad to 80 under PKCS#7 (ten bytes of padding), and 80 bytes encode to 108 Base64
  // characters.
  bytes wrapped = counting_bytes(70, 100);

  std::string stored_unwrap() const {
    bytes reversed(aes_key.rbegin(), aes_key.rend());
    return base64_encode_bytes(reversed);
  }
  std::string stored_block() const {
    return base64_encode_bytes(aes_ecb_encrypt(aes_key, wrapped, true));
  }
};

class KeyMaterialTest : public testing::SandboxTest {
 protected:
  KeySet keys;
  void store(const std::string& unwrap, const std::string& block) {
    app_config().setString(unwrap_key, unwrap);
    app_config().setString(block_key, block);
  }
  bytes unwrap(std::string& problem) {
    // 80 is the padded length of the 70 wrapped bytes.
    return unwrap_key_material(app_config(), unwrap_key, block_key, 80, problem);
  }
};

TEST_F(KeyMaterialTest, UnwrapsUnderTheReversedValue) {
  ASSERT_EQ(108u, keys.stored_block().size());  // 80 bytes
  store(keys.stored_unwrap(), keys.stored_block());
  std::string problem;
  EXPECT_EQ(keys.wrapped, unwrap(problem));
  EXPECT_EQ("", problem);
}

TEST_F(KeyMaterialTest, TheValueAsStoredDoesNotUnwrap) {
  // Stores the AES key unreversed. Deciphering under it may give no bytes or other bytes, so the
  // test checks only that the result differs from the wrapped key.
  store(base64_encode_bytes(keys.aes_key), keys.stored_block());
  std::string problem;
  EXPECT_NE(keys.wrapped, unwrap(problem));
}

TEST_F(KeyMaterialTest, ReadsOnlyStandardBase64OfTheLength) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"AAECAwQFBgcICQoLDA0ODw==", true},    {"AAECAwQFBgcICQoLDA0ODw", false},  // padding missing
      {"AAECAwQFBgcICQoLDA0ODw=", false},                                        // padding short
      {"AAECAwQFBgcICQoLDA0OD===", false},    // three padding characters
      {"AAECAwQFBgcICQoLDA0ODw==\n", false},  // trailing line end
      {"AAECAwQFBgcICQoLDA0O-w==", false},    // URL-safe alphabet
      {"AAECAwQF BgcICQoLDA0ODw=", false},   {"AAECAwQFBgcICQoLDA0ODwA=", false},  // 17 bytes
      {"AAECAwQFBgcICQoLDA0O", false},                                             // 15 bytes
  };
  for (const Case& c : cases) {
    app_config().setString(unwrap_key, c.text);
    std::string problem;
    const bytes value = read_key_material(app_config(), unwrap_key, 16, problem);
    // A case counts as accepted only when exactly 16 bytes come back.
    EXPECT_EQ(c.accepted, value.size() == 16) << c.text;
    // Every refused case gets the same text, including wrong lengths, because text that fails the
    // strict check is treated as no bytes.
    EXPECT_EQ(c.accepted ? "" : "\"test.unwrap_key\" is not Base64 of 16 bytes", problem) << c.text;
  }
}

TEST_F(KeyMaterialTest, ProblemsNameTheKeyWithoutItsValue) {
  const std::string good_unwrap = keys.stored_unwrap();
  const std::string good_block = keys.stored_block();
  // Each case starts again from the good pair and spoils one key. The problem must match the
  // case's text and contain neither good Base64 value.
  for (const auto& c : testing::unusable_wrapped_key_cases(unwrap_key, block_key, good_block)) {
    store(good_unwrap, good_block);
    app_config().setString(c.key, c.value);
    std::string problem;
    EXPECT_EQ(bytes(), unwrap(problem)) << c.what;
    EXPECT_EQ(c.problem, problem) << c.what;
    EXPECT_EQ(std::string::npos, problem.find(good_unwrap)) << c.what;
    EXPECT_EQ(std::string::npos, problem.find(good_block)) << c.what;
  }
}

}  // namespace
}  // namespace qrl
