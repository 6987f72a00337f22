/*
 * Tests for the brand switch, folder derivation, error texts, UUID values, random() bounds and the
 * character helpers. The brand lives in process-wide state, so the fixture clears it around each
 * test that uses it. The folder tests work inside a testing::Sandbox and build their expected
 * paths from its home folder. The app_config() settings they write steer the derived paths that
 * follow.
 */
#include "base/QrlError.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "product/PlatformInfo.h"

#include "TestEnvironment.h"
#include "base/AppConfig.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qrl {
namespace {

class PlatformInfoTest : public ::testing::Test {
 protected:
  // Resets at both ends: a brand left over by one test would trip the set-once assertion in the
  // next.
  PlatformInfoTest() { reset_brand_for_tests(); }
  ~PlatformInfoTest() override { reset_brand_for_tests(); }
};

// Turns an assertion into its message text so a test can search it; any other exception passes
// through to the test.
std::string assertion_text(void (*action)()) {
  try {
    action();
  } catch (const Poco::AssertionViolationException& e) {
    return e.message();
  }
  return "(no assertion)";
}

// BRAND's value in any letter case; the variable itself through the same rule.
TEST_F(PlatformInfoTest, BrandFromBrandValue) {
  // Only "belvane" in any letter case, or exactly "2", picks Belvane. A trailing space or "1"
  // falls back to Quorlin.
  const struct {
    const char* value;
    brand_t brand;
  } cases[] = {{"Belvane", brand_belvane}, {"belvane", brand_belvane},  {"BELVANE", brand_belvane},
               {"bElVaNe", brand_belvane}, {"2", brand_belvane},        {"", brand_quorlin},
               {"Quorlin", brand_quorlin}, {"Belvane ", brand_quorlin}, {"1", brand_quorlin}};
  for (const auto& c : cases) EXPECT_EQ(brand_from_text(c.value), c.brand) << c.value;
  setenv("BRAND", "BELVANE", 1);
  EXPECT_EQ(brand_from_environment(), brand_belvane);
  unsetenv("BRAND");
  EXPECT_EQ(brand_from_environment(), brand_quorlin);
}

TEST_F(PlatformInfoTest, SetOnceAndReadAfterwards) {
  // The display name works before any set_brand, while brand() asserts.
  EXPECT_EQ(brand_display_name(), "Quorlin");
  EXPECT_NE(
      assertion_text([] { brand(); }).find("m_brand == brand_quorlin || m_brand == brand_belvane"),
      std::string::npos);
  set_brand(brand_quorlin);
  // Setting the same brand twice is allowed.
  set_brand(brand_quorlin);
  EXPECT_EQ(brand(), brand_quorlin);
  const std::string text = assertion_text([] { set_brand(brand_belvane); });
  EXPECT_NE(text.find("m_brand == brand_none || m_brand == brand"), std::string::npos);
  // The assertion message also carries the source file's name, which Poco adds to it.
  EXPECT_NE(text.find("PlatformInfo"), std::string::npos);
  EXPECT_NE(assertion_text([] {
              set_brand(brand_none);
            }).find("brand == brand_quorlin || brand == brand_belvane"),
            std::string::npos);
}

TEST_F(PlatformInfoTest, BelvaneFoldersUseItsName) {
  testing::Sandbox sandbox;
  set_brand(brand_belvane);
  EXPECT_EQ(brand_display_name(), "Belvane");
  EXPECT_EQ(brand_folder(), sandbox.home() + "/.local/share/Belvane/");
  EXPECT_TRUE(Poco::File(brand_folder()).isDirectory());
  // Once XDG_DATA_HOME is set, it replaces the home-based default.
  setenv("XDG_DATA_HOME", sandbox.path("data").c_str(), 1);
  EXPECT_EQ(brand_folder(), sandbox.path("data/Belvane/"));
}

TEST(ErrorText, Table) {
  const QrlError own2 = QrlError::own(-2);
  const QrlError own7 = QrlError::own(-7);
  // A foreign error carries a source name, a code and a text.
  const QrlError foreign_empty{"CUPS", 5, ""};
  const QrlError foreign{"CUPS", 1280, "No such printer"};
  const QrlError foreign_zero{"CUPS", 0, ""};
  const struct {
    const QrlError* error;
    const char* text;
  } cases[] = {
      {nullptr, "Unknown Error"},    {&own2, "Label cannot fit (Error Code -2)"},
      {&own7, " (Error Code -7)"},   {&foreign_empty, "Unknown Error (Error Code 5)"},
      {&foreign, "No such printer"}, {&foreign_zero, "Unknown Error"},
  };
  // A foreign error with text shows just its text. Without text it shows "Unknown Error", adding
  // the code only when the code is non-zero. An own code with no known text gives an empty message
  // before the code suffix.
  for (const auto& c : cases) EXPECT_EQ(error_text(c.error), c.text);
  const QrlError own1 = QrlError::own(-1);
  EXPECT_EQ(error_text(&own1), "Printer not found (Error Code -1)");
}

TEST(UuidValue, TextNilAndParse) {
  EXPECT_TRUE(Uuid::nil().is_nil());
  const Uuid a = Uuid::create_random();
  EXPECT_FALSE(a.is_nil());
  EXPECT_NE(a, Uuid::create_random());
  Uuid parsed;
  ASSERT_TRUE(Uuid::parse("7c0f2a94-d3b1-4e8f-8b17-05ad6c3e1f70", parsed));
  // Parsing accepts lower case, while text() answers in upper case.
  EXPECT_EQ(parsed.text(), "7C0F2A94-D3B1-4E8F-8B17-05AD6C3E1F70");
  EXPECT_FALSE(Uuid::parse("not-a-uuid", parsed));
  // random() is checked here too: its result stays below n, and n = 0 gives 0.
  EXPECT_LT(random(7), 7u);
  EXPECT_EQ(random(0), 0u);
}

TEST(Folders, BundleLayout) {
  testing::Sandbox sandbox;
  app_config().setString("application.path", "/opt/quorlin/bin/quorlin-connect");
  // The folder keeps its trailing slash.
  EXPECT_EQ(executable_folder(), "/opt/quorlin/bin/");
  // bin is popped, then Resources and the file name are pushed.
  EXPECT_EQ(configuration_file(), "/opt/quorlin/Resources/NativeApp.json");
  // Without "chrome.plugin_path_linux", the configuration file's folder is used.
  EXPECT_EQ(plugin_folder(), "/opt/quorlin/Resources/");
  app_config().setString("chrome.plugin_path_linux", "/Apps/Q.app/Contents/MacOS/");
  EXPECT_EQ(plugin_folder(), "/Apps/Q.app/Contents/Resources/");
  app_config().setString("chrome.plugin_path_linux", "/srv/plugins/");
  EXPECT_EQ(plugin_folder(), "/srv/plugins/");
  // The log folder name defaults to "Quorlin" under the sandbox's state folder; the setting below
  // replaces it, spaces included.
  EXPECT_EQ(log_folder(), sandbox.home() + "/.local/state/Quorlin/");
  app_config().setString("Resources.Log_folder_Name", "Belvane Logs");
  EXPECT_EQ(log_folder(), sandbox.home() + "/.local/state/Belvane Logs/");
}

TEST(TextHelpers, CharacterEdits) {
  EXPECT_EQ(remove_char("a-b-c", '-'), "abc");
  EXPECT_EQ(replace_char("a-b", '-', '+'), "a+b");
  // trim_char strips the character from both ends only, keeping inner ones; a string made only of
  // that character becomes empty.
  EXPECT_EQ(trim_char("00120", '0'), "12");
  EXPECT_EQ(trim_char("000", '0'), "");
}

}  // namespace
}  // namespace qrl
