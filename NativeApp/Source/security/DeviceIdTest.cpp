/*
 * Tests device_id against a sandboxed home folder and preference store. The tests cover where the
 * identifier file lands for each brand, what the cache folder holds after create, and how each
 * combination of file and preference resolves to the stored identifier, nil or the conflict
 * marker. The helpers rebuild the paths device_id uses, so tests can plant, damage or delete
 * either copy directly.
 */
#include "base/Encoding.h"
#include "base/Uuid.h"
#include "product/PlatformInfo.h"
#include "security/SecurityAsset.h"

#include "TestEnvironment.h"
#include "platform/Preferences.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace qrl {
namespace {

using testing::read_file;
using testing::write_file;

Uuid uuid(const char* text) {
  Uuid out;
  Uuid::parse(text, out);
  return out;
}

// Gives the 16 bytes in canonical text order, the same layout asset::uuid_bytes produces and the
// id file holds.
bytes raw(const Uuid& id) {
  return bytes(id.bytes().begin(), id.bytes().end());
}

const Uuid first = uuid("11111111-2222-4333-8444-555555555555");
const Uuid second = uuid("66666666-7777-4888-9999-AAAAAAAAAAAA");
// This is the same text as the conflict marker in DeviceId.cpp, so results can be compared against
// it.
const Uuid marker = uuid("2CD47552-3C4E-4833-AF94-CD04A193501B");

class DeviceIdTest : public testing::SandboxTest {
 protected:
  std::string cache_folder(const char* brand_name = "Quorlin") const {
    return sandbox.home() + "/.local/share/" + brand_name + "/Cache";
  }
  // The name matches cache_file_name in DeviceId.cpp.
  std::string id_file() const { return cache_folder() + "/A03E32F6-76A1-4ADE-950E-288E1FD014CB"; }

  void store_file(const bytes& content) {
    Poco::File(cache_folder()).createDirectories();
    write_file(id_file(), content);
  }
  static std::string preference() {
    return platform::QRLGetPreferencesStringValue("FileCache", "");
  }
  static void delete_preference() {
    // Replacing the whole preference file with an empty object and syncing leaves the FileCache
    // key unset.
    write_file(platform::preferences_path(), "{}");
    ASSERT_TRUE(platform::QRLSynchronizePreferences());
  }
  void clear_stores() {
    if (Poco::File(cache_folder()).exists()) Poco::File(cache_folder()).remove(true);
    delete_preference();
  }

  // Every file of the cache folder with its content.
  std::map<std::string, bytes> cache_files(const char* brand_name = "Quorlin") const {
    std::map<std::string, bytes> files;
    if (!Poco::File(cache_folder(brand_name)).exists()) return files;
    for (Poco::DirectoryIterator it(cache_folder(brand_name)), end; it != end; ++it)
      files[it.name()] = read_file(it.path().toString());
    return files;
  }
};

TEST_F(DeviceIdTest, NothingStoredGivesNilAndWritesNothing) {
  // Without create, an empty store gives nil and creates neither the folder nor the key.
  EXPECT_EQ(Uuid::nil(), device_id(brand_quorlin, false));
  EXPECT_FALSE(Poco::File(cache_folder()).exists());
  EXPECT_EQ("", preference());
}

TEST_F(DeviceIdTest, CreateWritesBothCopiesAmongDecoys) {
  const Uuid id = device_id(brand_quorlin, true);
  EXPECT_FALSE(id.is_nil());
  EXPECT_NE(marker, id);
  EXPECT_EQ(raw(id), read_file(id_file()));
  EXPECT_EQ(base64_encode_bytes(raw(id)), preference());

  const auto files = cache_files();
  // The folder holds one id file plus 1 to 5 decoys, so 2 to 6 files.
  EXPECT_GE(files.size(), 2u);
  EXPECT_LE(files.size(), 6u);
  for (const auto& [name, content] : files) {
    EXPECT_EQ(16u, content.size()) << name;
    Uuid parsed;
    // Decoys are named by random identifier text, so each name must parse and print back
    // unchanged, just like the id file's name.
    EXPECT_TRUE(Uuid::parse(name, parsed) && parsed.text() == name) << name;
  }
  EXPECT_EQ(id, device_id(brand_quorlin, false));
}

TEST_F(DeviceIdTest, CreatingTwiceKeepsTheFirst) {
  const Uuid id = device_id(brand_quorlin, true);
  const auto files = cache_files();
  const std::string stored = preference();
  // The second call finds file and preference agreeing, so it returns the stored id and rewrites
  // neither.
  EXPECT_EQ(id, device_id(brand_quorlin, true));
  EXPECT_EQ(files, cache_files());
  EXPECT_EQ(stored, preference());
}

TEST_F(DeviceIdTest, CreateEmptiesTheCacheFolderFirst) {
  // empty_folder removes entries recursively, so a nested folder must go as well as a loose file.
  Poco::File(cache_folder() + "/old/inner").createDirectories();
  write_file(cache_folder() + "/old/inner/file", "x");
  write_file(cache_folder() + "/stray.bin", "stray");
  const Uuid id = device_id(brand_quorlin, true);
  const auto files = cache_files();
  EXPECT_EQ(0u, files.count("old"));
  EXPECT_EQ(0u, files.count("stray.bin"));
  // The key is the id file's name relative to the cache folder.
  EXPECT_EQ(raw(id), files.at(id_file().substr(cache_folder().size() + 1)));
}

TEST_F(DeviceIdTest, DecoyCountRunsFromOneToFive) {
  std::set<size_t> counts;
  for (int round = 0; round < 40; ++round) {
    clear_stores();
    device_id(brand_quorlin, true);
    // The id file is subtracted, leaving only decoys.
    const size_t decoys = cache_files().size() - 1;
    ASSERT_GE(decoys, 1u);
    ASSERT_LE(decoys, 5u);
    counts.insert(decoys);
  }
  EXPECT_GT(counts.size(), 1u) << "the count is drawn at random";
}

TEST_F(DeviceIdTest, TheBrandPicksTheCacheFolder) {
  const Uuid id = device_id(brand_belvane, true);
  EXPECT_EQ(raw(id), cache_files("Belvane").at("A03E32F6-76A1-4ADE-950E-288E1FD014CB"));
  // A Belvane identifier leaves the Quorlin folder untouched.
  EXPECT_TRUE(cache_files("Quorlin").empty());
}

// What each combination of stored copies gives, and what create then writes.
TEST_F(DeviceIdTest, StoredCopiesAndConflicts) {
  const std::string first_text = base64_encode_bytes(raw(first));
  enum class Expect { nil, first, marker };
  struct Case {
    const char* what;
    std::optional<bytes> file;
    std::optional<std::string> preference;
    Expect id;
    std::string preference_after_create;  // the cache folder never changes
  } cases[] = {
      {"file only (preference deleted)", raw(first), std::nullopt, Expect::first, first_text},
      {"file and preference agree", raw(first), first_text, Expect::first, first_text},
      {"file and preference disagree", raw(first), base64_encode_bytes(raw(second)), Expect::marker,
       base64_encode_bytes(raw(second))},
      {"preference only (file deleted)", std::nullopt, first_text, Expect::marker, first_text},
      {"15-byte file", raw(first).substr(0, 15), std::nullopt, Expect::marker, ""},
      {"15-byte file and preference", raw(first).substr(0, 15), first_text, Expect::marker,
       first_text},
      {"17-byte file", raw(first) + "x", std::nullopt, Expect::marker, ""},
      {"empty file", bytes(), std::nullopt, Expect::marker, ""},
      {"preference of 15 bytes", raw(first), base64_encode_bytes(raw(first).substr(0, 15)),
       Expect::first, first_text},
      {"preference not Base64", raw(first), "%%%%", Expect::first, first_text},
  };
  // Each case reads without create and checks the preference is unchanged. It then creates and
  // checks the same result comes back. Only the preference may change, and only when the file
  // alone holds a valid id. For example, "file only" gets first_text written, while "15-byte file"
  // returns the marker before any write.
  for (const Case& c : cases) {
    clear_stores();
    if (c.file) store_file(*c.file);
    // The 15-byte and non-Base64 preferences do not decode to 16 bytes, so uuid_from_bytes gives
    // nil. The file then wins and create rewrites the preference to first_text.
    if (c.preference) platform::QRLSetPreferencesStringValue("FileCache", *c.preference);
    const Uuid expected = c.id == Expect::first ? first : c.id == Expect::marker ? marker : Uuid();
    const auto files = cache_files();

    EXPECT_EQ(expected, device_id(brand_quorlin, false)) << c.what;
    EXPECT_EQ(c.preference.value_or(""), preference()) << c.what;
    EXPECT_EQ(expected, device_id(brand_quorlin, true)) << c.what;
    EXPECT_EQ(c.preference_after_create, preference()) << c.what;
    EXPECT_EQ(files, cache_files()) << c.what;
  }
}

TEST_F(DeviceIdTest, AnUnreadableCacheFileIsAConflict) {
  // Reading a folder as the id file yields no 16 bytes, which counts as a conflict. create then
  // stops before writing the preference.
  Poco::File(id_file()).createDirectories();  // a folder where the file belongs
  EXPECT_EQ(marker, device_id(brand_quorlin, true));
  EXPECT_EQ("", preference());
}

}  // namespace
}  // namespace qrl
