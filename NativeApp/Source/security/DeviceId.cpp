// The device identifier: a random identifier created once and kept in two
// places that must agree, so that a copied or edited store is noticed.

#include "base/Encoding.h"
#include "base/Uuid.h"
#include "security/AssetUuid.h"
#include "security/SecurityAsset.h"

#include "platform/MachineFacts.h"
#include "platform/Preferences.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <fstream>
#include <vector>

namespace qrl {
namespace {

const char* const cache_file_name = "A03E32F6-76A1-4ADE-950E-288E1FD014CB";
const char* const preference_key = "FileCache";
constexpr uint32_t k_most_decoys = 5;

const Uuid& conflict_marker() {
  static const Uuid marker = asset::fixed_uuid("2CD47552-3C4E-4833-AF94-CD04A193501B");
  return marker;
}

std::string cache_folder(brand_t brand) {
  return platform::join_path(platform::brand_support_folder(brand, false), "Cache");
}

// Nil when there is no file; the conflict marker when it is there but does not
// hold exactly 16 bytes.
Uuid read_cache_file(const std::string& path) {
  if (!Poco::File(path).exists()) return Uuid::nil();
  std::ifstream in(path, std::ios::binary);
  char buffer[17];
  in.read(buffer, sizeof buffer);
  if (in.gcount() != 16) return conflict_marker();
  return asset::uuid_from_bytes(bytes(buffer, 16));
}

Uuid read_preference() {
  return asset::uuid_from_bytes(
      base64_decode_bytes(platform::QRLGetPreferencesStringValue(preference_key, "")));
}

// A file that cannot be written is skipped: the next check reports the conflict.
void write_16_bytes(const std::string& path, const Uuid& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(content.bytes().data()), 16);
}

void empty_folder(const std::string& folder) {
  std::vector<std::string> entries;
  platform::glob(platform::join_path(folder, "*"), entries);
  for (const std::string& entry : entries) {
    try {
      Poco::File(entry).remove(true);
    } catch (const Poco::Exception&) {
    }
  }
}

// The identifier's file hides among decoys of the same size and name form.
void write_cache_files(brand_t brand, const Uuid& id) {
  const std::string folder = cache_folder(brand);
  if (!platform::is_directory(folder)) {
    platform::brand_support_folder(brand, true);
    platform::ensure_directory(folder, 0755);
  }
  empty_folder(folder);
  const uint32_t decoys = random(k_most_decoys) + 1;
  for (uint32_t i = 0; i < decoys; ++i)
    write_16_bytes(platform::join_path(folder, Uuid::create_random().text()),
                   Uuid::create_random());
  write_16_bytes(platform::join_path(folder, cache_file_name), id);
}

void write_preference(const Uuid& id) {
  platform::QRLSetPreferencesStringValue(preference_key,
                                         base64_encode_bytes(asset::uuid_bytes(id)));
  platform::QRLSynchronizePreferences();
}

}  // namespace

Uuid device_id(brand_t brand, bool create) {
  const Uuid file_id = read_cache_file(platform::join_path(cache_folder(brand), cache_file_name));
  const Uuid preference_id = read_preference();

  // The preference alone never supplies the identifier; it only confirms the file.
  Uuid result = file_id;
  if (!preference_id.is_nil() && preference_id != result) result = conflict_marker();

  if (!create || result == conflict_marker()) return result;
  if (result.is_nil()) {
    result = Uuid::create_random();
    write_cache_files(brand, result);
    write_preference(result);
  } else if (preference_id.is_nil()) {
    write_preference(result);
  }
  return result;
}

}  // namespace qrl
