// The security asset: five identifiers of the computer and the keyed digest
// over them. Every step leaves a numbered trace in the message log, so that a
// user's log shows how far a computation got without showing any identifier.

#include "security/SecurityAsset.h"
#include "base/Ciphers.h"
#include "base/Encoding.h"
#include "base/Uuid.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "platform/MachineFacts.h"
#include "platform/Preferences.h"
#include "security/AssetUuid.h"
#include "security/KeyMaterial.h"

#include <mutex>

namespace qrl {
namespace {

const char* const trace_tag = "UD5026379_3CEE_469C_9C8C_DD718F40CA45";
const char* const digest_tag = "get_hmac_security_asset";
constexpr int k_info_level = 6;

constexpr int32_t k_keyed_digest_type = 0;
constexpr int32_t k_last_type = 5;
constexpr size_t key_block_length = 80;

// Trace step numbers.
enum step {
  step_switch_read = 1,
  step_serial = 2,
  step_hardware_address = 3,
  step_reserved = 4,
  step_platform_uuid = 5,
  step_device_id = 6,
  step_digests_start = 70,
  step_digest_begin = 71,  // with the type, i=
  step_digest_end = 72,    // with the type, i=
  step_key_built = 73,
  step_keyed_digest_done = 74,
  step_no_key = 75,
};

void trace(const char* tag, int number) {
  log_message(k_info_level, "%s: %d", tag, number);
}

// Fixed values of types 1 to 4: the answer keeps its shape when a source is
// switched off or missing.
bytes fallback(int32_t type) {
  static const char* const texts[] = {
      "", "BD979C72-637D-4BB6-9BA5-1B868B6C8328", "EEB14969-9B34-418D-84B0-35959F4C31DE",
      "EEB14967-9B34-418D-84B0-35959F4C31DE", "6ECE79E6-8EF1-4423-8F18-217F07E4A5CE"};
  return asset::uuid_bytes(asset::fixed_uuid(texts[type]));
}

bytes serial_asset(bool enabled) {
  const std::string serial = platform::serial_number();
  trace(trace_tag, step_serial);
  return enabled && !serial.empty() ? serial : fallback(1);
}

// No primary interface leaves the address zero and still counts as found.
bytes hardware_address_asset(bool enabled) {
  std::array<uint8_t, 6> address{};
  const int status = platform::primary_mac_address(address);
  trace(trace_tag, step_hardware_address);
  if (!enabled || status != 0) return fallback(2);
  return bytes(address.begin(), address.end());
}

bytes platform_uuid_asset(bool enabled) {
  std::array<uint8_t, 16> uuid{};
  const bool found = enabled && platform::platform_uuid(uuid);
  trace(trace_tag, step_platform_uuid);
  return found ? asset::uuid_bytes(Uuid(uuid)) : fallback(4);
}

bytes device_id_asset(brand_t brand, bool enabled) {
  trace(trace_tag, step_device_id);
  return asset::uuid_bytes(enabled ? device_id(brand, false) : Uuid::nil());
}

// A session asks at every connection: one record per distinct problem, again
// only after the key material was usable in between or the problem changed.
void report_key_problem(const std::string& problem) {
  static std::mutex lock;
  static std::string reported;
  std::lock_guard<std::mutex> guard(lock);
  if (problem == reported) return;
  reported = problem;
  if (!problem.empty()) QRL_ERROR("Security asset unavailable: %s", problem.c_str());
}

bytes hmac_key() {
  std::string problem;
  bytes key = unwrap_key_material(app_config(), "security.asset_unwrap_key",
                                  "security.asset_key_block", key_block_length, problem);
  report_key_problem(problem);
  return key;
}

bytes keyed_digest(brand_t brand) {
  bytes digests;
  trace(digest_tag, step_digests_start);
  for (int32_t i = 1; i <= k_last_type; ++i) {
    log_message(k_info_level, "%s: %d, i=%d", digest_tag, step_digest_begin, i);
    digests += sha1(get_hmac_security_asset(brand, i));
    log_message(k_info_level, "%s: %d, i=%d", digest_tag, step_digest_end, i);
  }
  const bytes key = hmac_key();
  if (key.empty()) {
    trace(digest_tag, step_no_key);
    return {};
  }
  trace(digest_tag, step_key_built);
  bytes asset = hmac_sha1(key, digests) + digests;
  trace(digest_tag, step_keyed_digest_done);
  return asset;
}

}  // namespace

bytes get_hmac_security_asset(brand_t brand, int32_t type) {
  // The switch of type 0 is read like the others but changes nothing.
  const bool enabled =
      platform::QRLGetPreferencesBooleanValue(format_text("AssetEnabled%d", type), true);
  trace(trace_tag, step_switch_read);
  switch (type) {
    case k_keyed_digest_type:
      return keyed_digest(brand);
    case 1:
      return serial_asset(enabled);
    case 2:
      return hardware_address_asset(enabled);
    case 3:
      trace(trace_tag, step_reserved);
      return fallback(3);
    case 4:
      return platform_uuid_asset(enabled);
    case 5:
      return device_id_asset(brand, enabled);
    default:
      return {};
  }
}

bool security_asset(int32_t type, const std::string& format, std::string& text) {
  text.clear();
  if (type > k_last_type) return true;
  const bytes asset = get_hmac_security_asset(brand(), type);
  if (asset.empty()) return false;
  text = format == "hex" ? hex_upper(asset) : base64_encode_bytes(asset);
  return true;
}

}  // namespace qrl
