/*
 * Tests the Linux preferences store on files inside a per-test sandbox home. It checks where the
 * file lives and how each getter reads typed JSON values, including the fallbacks to the default.
 * It also checks that setters write the file at once with mode 0600 and that an unreadable file
 * makes synchronize fail.
 */
#include "platform/Preferences.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qrl::platform {
namespace {

using testing::CapturedLog;

class PreferencesLinuxTest : public testing::SandboxTest {
 protected:
  // Replaces the file, as another process would, and makes it visible.
  void store_file(const std::string& json) {
    testing::write_file(preferences_path(), json);
    ASSERT_TRUE(QRLSynchronizePreferences());
  }
};

TEST_F(PreferencesLinuxTest, LivesInTheBrandFolder) {
  EXPECT_EQ(sandbox.home() + "/.local/share/Quorlin/preferences.json", preferences_path());
}

TEST_F(PreferencesLinuxTest, BooleanReadings) {
  store_file(R"({"yes":"Yes","no":"no","one":"1","TRUE":"TRUE","n1":1,"n2":2,"n0":0,)"
             R"("b":true,"f":false,"half":1.5,"list":[1]})");
  const std::pair<const char*, bool> readings[] = {{"yes", true},  {"no", false}, {"one", true},
                                                   {"TRUE", true}, {"n1", true},  {"n2", false},
                                                   {"n0", false},  {"b", true},   {"f", false}};
  for (const auto& [key, value] : readings) {
    // The default passed is the opposite of the expected reading, so a silent fallback would fail.
    EXPECT_EQ(value, QRLGetPreferencesBooleanValue(key, !value)) << key;
  }
  EXPECT_TRUE(QRLGetPreferencesBooleanValue("absent", true));
  // 1.5 is numeric but not whole, so the integer reading fails and the default true comes back.
  EXPECT_TRUE(QRLGetPreferencesBooleanValue("half", true));  // not readable as an integer
  CapturedLog log;
  EXPECT_FALSE(QRLGetPreferencesBooleanValue("list", false));
  EXPECT_TRUE(
      log.contains("QRLGetPreferencesBooleanValue: \"list\" is not a boolean or numeric value"));
}

TEST_F(PreferencesLinuxTest, StringAndIntegerReadings) {
  // big is 2^32, past int32, and flag is a boolean; both make the integer getter return its
  // default.
  store_file(R"({"text":"abc","n":42,"big":4294967296,"neg":-7,"flag":true,"whole":3.0})");
  CapturedLog log;
  EXPECT_EQ("abc", QRLGetPreferencesStringValue("text", "d"));
  EXPECT_EQ("d", QRLGetPreferencesStringValue("absent", "d"));
  EXPECT_EQ("d", QRLGetPreferencesStringValue("n", "d"));
  EXPECT_TRUE(log.contains("QRLGetPreferencesStringValue: \"n\" is not a string value"));
  EXPECT_EQ(42, QRLGetPreferencesIntValue("n", 0));
  EXPECT_EQ(-7, QRLGetPreferencesIntValue("neg", 0));
  EXPECT_EQ(3, QRLGetPreferencesIntValue("whole", 0));
  EXPECT_EQ(5, QRLGetPreferencesIntValue("big", 5));
  EXPECT_EQ(5, QRLGetPreferencesIntValue("text", 5));
  EXPECT_TRUE(log.contains("QRLGetPreferencesIntValue: \"text\" is not a numeric value"));
  EXPECT_EQ(5, QRLGetPreferencesIntValue("flag", 5));
}

TEST_F(PreferencesLinuxTest, SettersAreTypedAndWrittenAtOnce) {
  QRLSetPreferencesStringValue("s", "v");
  QRLSetPreferencesIntValue("AssetEnabled1", 1);
  QRLSetPreferencesBooleanValue("FileCache", false);
  QRLSetPreferencesValue("any", Poco::Dynamic::Var(7));
  // Spaces and newlines are removed because stringify indents. The expected keys are in sorted
  // order, as the written file holds them.
  EXPECT_EQ(R"({"AssetEnabled1":1,"FileCache":false,"any":7,"s":"v"})", [&] {
    std::string text = testing::read_file(preferences_path());
    std::string compact;
    for (char c : text)
      if (c != ' ' && c != '\n') compact += c;
    return compact;
  }());
  struct stat info;
  ASSERT_EQ(0, stat(preferences_path().c_str(), &info));
  // The mode comes from the temp file that was created at 0600 and renamed into place.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_TRUE(QRLSynchronizePreferences());
  EXPECT_EQ(1, QRLGetPreferencesIntValue("AssetEnabled1", 0));
  EXPECT_FALSE(QRLGetPreferencesBooleanValue("FileCache", true));
}

TEST_F(PreferencesLinuxTest, UnreadableFileFailsSynchronize) {
  // Not JSON: the store cannot read it, so synchronize's re-read fails.
  testing::write_file(preferences_path(), "not json");
  CapturedLog log;
  EXPECT_FALSE(QRLSynchronizePreferences());
  EXPECT_TRUE(log.contains("CFPreferencesSynchronize failed"));
  // After the failure the cache is an empty object, so lookups return their defaults.
  EXPECT_EQ(9, QRLGetPreferencesIntValue("x", 9));
}

}  // namespace
}  // namespace qrl::platform
