/*
 * Checks PrintCommandKeys against commands sealed by the test helper. A matching pair opens to the
 * original text. Any altered or foreign part is refused without touching the output. Broken key
 * settings make the keys unusable, with a problem text that names the setting but no key bytes.
 */
#include "printing/PrintCommandKeys.h"

#include "PrintCommandMaker.h"
#include "TestEnvironment.h"
#include "UnusableKeys.h"
#include "base/AppConfig.h"

#include <gtest/gtest.h>

namespace qrl {
namespace {

using testing::development_print_keys;
using testing::PrintCommandKeyText;
using testing::seal_print_command;
using testing::use_print_keys;

const std::string command_text = "print-image from png-image to printer(!P!):::AAAA";

class PrintCommandKeysTest : public testing::SandboxTest {
 protected:
  // Tests write these keys into the configuration before reading it, so none of them relies on
  // what another left behind.
  PrintCommandKeyText keys = development_print_keys();
  PrintCommandKeys read() { return PrintCommandKeys::from_config(app_config()); }
};

TEST_F(PrintCommandKeysTest, OpensACommandSealedWithTheSameKeys) {
  use_print_keys(keys);
  PrintCommandKeys opened = read();
  ASSERT_TRUE(opened.usable()) << opened.problem();
  auto sealed = seal_print_command(command_text, keys);
  std::string text;
  ASSERT_TRUE(opened.open(sealed.print, sealed.printx, text));
  EXPECT_EQ(command_text, text);
}

TEST_F(PrintCommandKeysTest, RefusesWhatDoesNotMatch) {
  use_print_keys(keys);
  PrintCommandKeys opened = read();
  auto sealed = seal_print_command(command_text, keys);
  // A text that differs by one trailing space gives a second valid pair, whose halves are crossed
  // with the first.
  auto other = seal_print_command(command_text + " ", keys);
  std::string digest = sealed.printx;
  struct Case {
    const char* what;
    std::string print, printx;
  } cases[] = {
      {"printx of another text", sealed.print, other.printx},
      {"print of another text", other.print, sealed.printx},
      {"printx one byte short", sealed.print, "AAAAAAAAAAAAAAAAAAAAAAAAAA=="},  // 19 bytes
      {"printx one byte long", sealed.print, "AAAAAAAAAAAAAAAAAAAAAAAAAAAA"},   // 21 bytes
      {"printx empty", sealed.print, ""},
      {"print not Base64", "%%%%", sealed.printx},
  };
  // Starting each case from "untouched" shows that open writes the command only on success.
  for (const Case& c : cases) {
    std::string text = "untouched";
    EXPECT_FALSE(opened.open(c.print, c.printx, text)) << c.what;
    EXPECT_EQ("untouched", text) << c.what;
  }
}

TEST_F(PrintCommandKeysTest, OtherKeysDoNotAuthenticate) {
  use_print_keys(keys);
  PrintCommandKeyText foreign = keys;
  // Only the command key differs, so the configured key does not recover the sealed text and the
  // command is refused.
  foreign.command_key = "AAAAAAAAAAAAAAAAAAAAAA==";
  auto sealed = seal_print_command(command_text, foreign);
  std::string text;
  EXPECT_FALSE(read().open(sealed.print, sealed.printx, text));
}

TEST_F(PrintCommandKeysTest, UnusableKeyMaterialIsNamedWithoutItsValue) {
  auto cases = testing::unusable_wrapped_key_cases(
      "security.print_auth_unwrap_key", "security.print_auth_key_block", keys.auth_key_block);
  // The command key is kept in clear.
  cases.push_back({"command key missing", "security.print_command_key", "",
                   "\"security.print_command_key\" is missing"});
  cases.push_back({"command key of 15 bytes", "security.print_command_key", "AAAAAAAAAAAAAAAAAAAA",
                   "\"security.print_command_key\" is not Base64 of 16 bytes"});
  auto sealed = seal_print_command(command_text, keys);
  for (const auto& c : cases) {
    // Each case starts from working keys and breaks one setting, so each problem text belongs to
    // that case alone.
    use_print_keys(keys);
    app_config().setString(c.key, c.value);
    PrintCommandKeys broken = read();
    EXPECT_FALSE(broken.usable()) << c.what;
    EXPECT_EQ(c.problem, broken.problem()) << c.what;
    // The problem text must never contain the command key's Base64.
    EXPECT_EQ(std::string::npos, broken.problem().find(keys.command_key));
    std::string text;
    EXPECT_FALSE(broken.open(sealed.print, sealed.printx, text)) << c.what;
  }
}

}  // namespace
}  // namespace qrl
