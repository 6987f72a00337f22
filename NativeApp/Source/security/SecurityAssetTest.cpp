/*
 * Tests get_hmac_security_asset and security_asset for the brand_quorlin sandbox. The fixture
 * loads the development key set from the source tree, so type 0 has usable key material unless a
 * test stores other keys. The tests check that each preference switch affects only its own type
 * and that type's digest, that switched-off types give the fixed fallbacks, how the type 0 bytes
 * are laid out, how unusable keys are reported, what types out of range give, which text formats
 * are chosen, and the trace numbers.
 */
#include "base/Ciphers.h"
#include "base/Encoding.h"
#include "base/Uuid.h"
#include "product/PlatformInfo.h"
#include "security/SecurityAsset.h"

#include "BrandedTest.h"
#include "TestEnvironment.h"
#include "UnusableKeys.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "platform/MachineFacts.h"
#include "platform/Preferences.h"
#include "scale/testing/ScaleTestSupport.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace qrl {
namespace {

using testing::CapturedLog;

// Reads pairs of hex digits; an odd trailing digit is ignored.
bytes from_hex(const std::string& hex) {
  bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The fixed values of types 1 to 5 when switched off.
const bytes fallbacks[] = {
    {},
    from_hex("BD979C72637D4BB69BA51B868B6C8328"),
    from_hex("EEB149699B34418D84B035959F4C31DE"),
    from_hex("EEB149679B34418D84B035959F4C31DE"),
    from_hex("6ECE79E68EF144238F18217F07E4A5CE"),
    bytes(16, '\0'),
};

// The two configuration texts exactly as stored, both Base64.
struct AssetKeys {
  std::string unwrap, block;
};

// A missing field gives an empty string, which read_key_material then reports as missing.
AssetKeys development_keys() {
  const std::string text =
      testing::read_file(testing::source_root() + "/NativeApp/resources-dev/development-keys.json");
  auto root = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
  Poco::JSON::Object::Ptr security = root->getObject("security");
  return {security->optValue<std::string>("asset_unwrap_key", ""),
          security->optValue<std::string>("asset_key_block", "")};
}

// The key is read at every call, so the next asset(0) already uses these values.
void use_keys(const AssetKeys& keys) {
  app_config().setString("security.asset_unwrap_key", keys.unwrap);
  app_config().setString("security.asset_key_block", keys.block);
}

// A key set made here: the HMAC key wrapped under an AES key kept reversed.
struct MadeKeys {
  bytes hmac_key;
  AssetKeys stored;
};

// The HMAC key is key_length copies of fill. The AES key is fill, fill+3, fill+6 and so on ('k'
// starts k, n, q), and it is stored reversed, as unwrap_key_material expects.
MadeKeys make_keys(size_t key_length, char fill) {
  MadeKeys made;
  made.hmac_key = bytes(key_length, fill);
  bytes aes_key;
  for (int i = 0; i < 16; ++i) aes_key += char(fill + 3 * i);
  made.stored.unwrap = base64_encode_bytes(bytes(aes_key.rbegin(), aes_key.rend()));
  made.stored.block = base64_encode_bytes(aes_ecb_encrypt(aes_key, made.hmac_key, true));
  return made;
}

// Also sets type 0's switch, which get_hmac_security_asset reads but ignores.
void switch_types(bool on) {
  for (int type = 0; type <= 5; ++type)
    platform::QRLSetPreferencesBooleanValue("AssetEnabled" + std::to_string(type), on);
}

// The brand picks the cache folder that device_id uses.
bytes asset(int32_t type) {
  return get_hmac_security_asset(brand_quorlin, type);
}

class SecurityAssetTest : public testing::BrandedSandboxTest {
 protected:
  SecurityAssetTest() { use_keys(development_keys()); }
};

TEST_F(SecurityAssetTest, TheDevelopmentKeySetIsUsable) {
  const AssetKeys keys = development_keys();
  // 24 characters are Base64 of 16 bytes, and 108 are Base64 of 80.
  EXPECT_EQ(24u, keys.unwrap.size());
  EXPECT_EQ(108u, keys.block.size());
  // 120 = a 20-byte HMAC-SHA1 plus five 20-byte SHA-1 digests.
  EXPECT_EQ(120u, asset(0).size());
}

TEST_F(SecurityAssetTest, EverySwitchOffGivesTheFallbacks) {
  device_id(brand_quorlin, true);  // type 5 would be this identifier if on
  switch_types(false);
  bytes digests;
  for (int type = 1; type <= 5; ++type) {
    EXPECT_EQ(hex_upper(fallbacks[type]), hex_upper(asset(type))) << type;
    digests += sha1(fallbacks[type]);
  }
  const bytes keyed = asset(0);
  ASSERT_EQ(120u, keyed.size());
  // Skipping the first 20 bytes drops the HMAC and leaves the five digests in type order.
  EXPECT_EQ(hex_upper(digests), hex_upper(keyed.substr(20)));
}

// One switch off changes that type only, and that type's digest in type 0.
TEST_F(SecurityAssetTest, EachSwitchActsOnItsOwnType) {
  // Creates the identifier so type 5 has a value other than nil when it is switched on.
  const Uuid id = device_id(brand_quorlin, true);
  switch_types(true);
  bytes on[6];
  for (int type = 1; type <= 5; ++type) on[type] = asset(type);
  EXPECT_EQ(bytes(id.bytes().begin(), id.bytes().end()), on[5]);
  for (int off = 1; off <= 5; ++off) {
    switch_types(true);
    platform::QRLSetPreferencesBooleanValue("AssetEnabled" + std::to_string(off), false);
    const bytes keyed = asset(0);
    ASSERT_EQ(120u, keyed.size()) << off;
    for (int type = 1; type <= 5; ++type) {
      const bytes& expected = type == off ? fallbacks[type] : on[type];
      EXPECT_EQ(hex_upper(expected), hex_upper(asset(type))) << "off " << off << ", type " << type;
      // Type t's digest sits at 20*t: type 1 at 20..39, type 5 at 100..119.
      EXPECT_EQ(hex_upper(sha1(expected)), hex_upper(keyed.substr(20 * type, 20)))
          << "off " << off << ", type " << type;
    }
  }
}

TEST_F(SecurityAssetTest, SwitchedOnTypesComeFromTheMachine) {
  const std::string serial = platform::serial_number();
  std::array<uint8_t, 6> address{};
  const bool address_found = platform::primary_mac_address(address) == 0;
  std::array<uint8_t, 16> platform_uuid{};
  const bool uuid_found = platform::platform_uuid(platform_uuid);

  EXPECT_EQ(serial.empty() ? fallbacks[1] : serial, asset(1));
  EXPECT_EQ(address_found ? bytes(address.begin(), address.end()) : fallbacks[2], asset(2));
  EXPECT_EQ(fallbacks[3], asset(3));
  EXPECT_EQ(uuid_found ? bytes(platform_uuid.begin(), platform_uuid.end()) : fallbacks[4],
            asset(4));
  EXPECT_EQ(bytes(16, '\0'), asset(5)) << "no identifier stored and none created";
  // Type 5 calls device_id without create, so asking for it must not make the cache folder.
  EXPECT_FALSE(Poco::File(sandbox.home() + "/.local/share/Quorlin/Cache").exists());
}

TEST_F(SecurityAssetTest, TypeZeroIsTheKeyedDigestOfTheFiveDigests) {
  const MadeKeys made = make_keys(70, 'k');
  use_keys(made.stored);
  bytes digests;
  for (int type = 1; type <= 5; ++type) digests += sha1(asset(type));
  const bytes keyed = asset(0);
  ASSERT_EQ(120u, keyed.size());
  EXPECT_EQ(hex_upper(digests), hex_upper(keyed.substr(20)));
  // The HMAC covers the five digests concatenated, under the unwrapped 70-byte key.
  EXPECT_EQ(hex_upper(hmac_sha1(made.hmac_key, digests)), hex_upper(keyed.substr(0, 20)));

  const MadeKeys other = make_keys(64, 'o');
  use_keys(other.stored);
  const bytes other_keyed = asset(0);
  EXPECT_NE(keyed.substr(0, 20), other_keyed.substr(0, 20));
  // Another key changes only the HMAC; the digests depend on the machine values alone.
  EXPECT_EQ(keyed.substr(20), other_keyed.substr(20));
}

TEST_F(SecurityAssetTest, UnusableKeyMaterialGivesNoTypeZeroAndOneError) {
  const AssetKeys good = make_keys(70, 'k').stored;  // fixed, so "another key" stays another
  const auto cases = testing::unusable_wrapped_key_cases("security.asset_unwrap_key",
                                                         "security.asset_key_block", good.block);
  for (const auto& c : cases) {
    use_keys(good);
    // A good call first reports an empty problem, which clears the remembered one, so the bad
    // value below is logged afresh in every case.
    ASSERT_EQ(120u, asset(0).size()) << c.what;
    app_config().setString(c.key, c.value);
    CapturedLog log;
    std::string text = "untouched";
    EXPECT_EQ(bytes(), asset(0)) << c.what;
    EXPECT_FALSE(security_asset(0, "base64", text)) << c.what;
    EXPECT_EQ("", text) << c.what;
    // Types 1 to 5 do not need the key material.
    EXPECT_EQ(fallbacks[3], asset(3)) << c.what;

    const auto texts = log.texts();
    const std::string expected = std::string("Security asset unavailable: ") + c.problem;
    // asset(0) and security_asset(0) each meet the same problem, yet it is logged once, because a
    // repeated problem is not reported again.
    EXPECT_EQ(1, std::count(texts.begin(), texts.end(), expected)) << c.what;
    for (const std::string& logged : texts) {
      EXPECT_EQ(std::string::npos, logged.find(good.unwrap)) << c.what;
      EXPECT_EQ(std::string::npos, logged.find(good.block)) << c.what;
    }
  }
}

TEST_F(SecurityAssetTest, TypesOutsideZeroToFive) {
  // security_asset returns true with empty text above 5 without asking for the asset.
  const int32_t above[] = {6, 7, 1000, INT32_MAX};
  for (int32_t type : above) {
    std::string text = "untouched";
    EXPECT_TRUE(security_asset(type, "hex", text)) << type;
    EXPECT_EQ("", text) << type;
    EXPECT_EQ(bytes(), asset(type)) << type;
  }
  // Negative types pass the "above 5" check and reach the default case, so they get no bytes and
  // false.
  const int32_t below[] = {-1, INT32_MIN};
  for (int32_t type : below) {
    std::string text = "untouched";
    EXPECT_FALSE(security_asset(type, "hex", text)) << type;
    EXPECT_EQ("", text) << type;
    EXPECT_EQ(bytes(), asset(type)) << type;
  }
}

TEST_F(SecurityAssetTest, HexOnlyForExactlyHexOtherwiseBase64) {
  // The hex text is fallbacks[3]. Every format other than exactly "hex", including case and space
  // variants, expects the same Base64 text.
  const std::pair<const char*, const char*> formats[] = {
      {"hex", "EEB149679B34418D84B035959F4C31DE"},
      {"base64", "7rFJZ5s0QY2EsDWVn0wx3g=="},
      {"HEX", "7rFJZ5s0QY2EsDWVn0wx3g=="},
      {"hex ", "7rFJZ5s0QY2EsDWVn0wx3g=="},
      {"", "7rFJZ5s0QY2EsDWVn0wx3g=="},
  };
  for (const auto& [format, expected] : formats) {
    std::string text;
    EXPECT_TRUE(security_asset(3, format, text)) << format;
    EXPECT_EQ(expected, text) << format;
  }
}

TEST_F(SecurityAssetTest, TypeZeroFormats) {
  const bytes keyed = asset(0);
  std::string hex, base64;
  ASSERT_TRUE(security_asset(0, "hex", hex));
  ASSERT_TRUE(security_asset(0, "base64", base64));
  // 120 bytes give 240 hex characters and 120/3*4 = 160 Base64 characters.
  EXPECT_EQ(240u, hex.size());
  EXPECT_EQ(hex_upper(keyed), hex);
  EXPECT_EQ(160u, base64.size());
  EXPECT_EQ(std::string::npos, base64.find_first_of("\r\n"));
  EXPECT_EQ(keyed, base64_decode_bytes(base64));
}

TEST_F(SecurityAssetTest, StepsAreTracedThroughTheMessageLog) {
  // Expects 1 for the switch read, 71 and 72 around each of types 1 to 5, and 74 at the end. 75
  // appears only when no key is usable.
  testing::CapturedMessages trace;
  ASSERT_EQ(120u, asset(0).size());
  EXPECT_TRUE(trace.contains("UD5026379_3CEE_469C_9C8C_DD718F40CA45: 1"));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(trace.contains("get_hmac_security_asset: 71, i=" + std::to_string(i))) << i;
    EXPECT_TRUE(trace.contains("get_hmac_security_asset: 72, i=" + std::to_string(i))) << i;
  }
  EXPECT_TRUE(trace.contains("get_hmac_security_asset: 74"));
  EXPECT_FALSE(trace.contains("get_hmac_security_asset: 75"));
}

}  // namespace
}  // namespace qrl
