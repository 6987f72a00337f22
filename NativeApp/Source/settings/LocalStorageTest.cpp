/*
 * Tests the text, encoding, cipher and JSON helpers the store relies on, then the store itself in
 * a sandbox folder. The store tests cover file creation and mode, narrowing an old file's mode,
 * and an exact round trip of awkward values. They also check that unknown keys survive, that files
 * in the earlier formats still load, and that failures behave as described.
 */
#include "base/Ciphers.h"
#include "base/Encoding.h"
#include "base/Text.h"
#include "base/json/JsonText.h"
#include "settings/LocalStorage.h"

#include "TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

using testing::read_file;
using testing::SandboxTest;
using testing::write_file;

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, and a non-hex pair
// makes std::stoi throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The rows show the splitting rules. "\n" and "\r\n" end a line, and a lone "\r" is dropped, so
// "b\rc" gives "bc". A trailing line end adds no empty last line, while leading ones give empty
// lines.
TEST(SplitLines, Table) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},         {"a\r\nb\rc\n", {"a", "bc"}}, {"\n\nx", {"", "", "x"}},
      {"one", {"one"}}, {"a\n\nb\n", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

// Output starts at the largest non-zero unit and lists every smaller unit down to milliseconds.
// Leftover microseconds are cut off. 90,061,001 µs is 90 s and 61 ms plus 1 µs, giving
// "1m:30s:61ms"; 59,999 µs gives "59ms".
TEST(DurationText, Table) {
  const struct {
    int64_t microseconds;
    const char* text;
  } cases[] = {
      {86400LL * 1000000, "1d:0h:0m:0s:0ms"},
      {59999, "59ms"},
      {5000, "5ms"},
      {90061001, "1m:30s:61ms"},
      {1500000, "1s:500ms"},
      {3600LL * 1000000 + 1000, "1h:0m:0s:1ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.microseconds), c.text) << c.microseconds;
}

// 60 input bytes encode to 80 characters (60 / 3 × 4). The text encoder inserts "\r\n" after 72
// characters, while the bytes encoder keeps a single line that still decodes.
TEST(Base64, FrameworkEncoderBreaksLinesAfter72Characters) {
  const std::string sixty(60, 'x');
  const std::string text = base64_encode_text(sixty);
  ASSERT_GT(text.size(), 74u);
  EXPECT_EQ(text.substr(72, 2), "\r\n");
  const std::string one_line = base64_encode_bytes(sixty);
  EXPECT_EQ(one_line.size(), 80u);
  EXPECT_EQ(one_line.find('\n'), std::string::npos);
  EXPECT_EQ(base64_decode_bytes(one_line), sixty);
}

TEST(Base64, DecodeWordStopsAtWhiteSpaceAndCodecsRoundTrip) {
  // Decoding stops at the first white space, so encoding "user name" and decoding it as a word
  // gives only "user". Text that is not base64 gives empty text instead of an exception.
  EXPECT_EQ(base64_decode_word(base64_encode_bytes("user name")), "user");
  EXPECT_EQ(base64_decode_word("!!!not base64"), "");
  const std::string binary("\x00\xFF\x10 \n\r", 6);
  EXPECT_EQ(base64_decode_bytes(base64_encode_bytes(binary)), binary);
  EXPECT_EQ(base64_encode_bytes(""), "");
  EXPECT_EQ(base64_decode_bytes(""), "");
  // A long text decodes although the decoder wants lines of 64 characters.
  const std::string long_text(500, 'q');
  EXPECT_EQ(base64_decode_bytes(base64_encode_bytes(long_text)), long_text);
}

// A GUID form is five hyphen-separated groups of 8, 4, 4, 4 and 12 hex digits in either case. A
// moved hyphen, a short last group and a non-hex letter are each rejected.
TEST(HexAndGuid, Forms) {
  EXPECT_EQ(hex_upper(std::string("\x01\xAB\xff", 3)), "01ABFF");
  EXPECT_TRUE(is_guid_form("7c0f2a94-d3b1-4e8f-8b17-05ad6c3e1f70"));
  EXPECT_TRUE(is_guid_form("7C0F2A94-D3B1-4E8F-8B17-05AD6C3E1F70"));
  EXPECT_FALSE(is_guid_form("7C0F2A94D-3B1-4E8F-8B17-05AD6C3E1F70"));
  EXPECT_FALSE(is_guid_form("7C0F2A94-D3B1-4E8F-8B17-05AD6C3E1F7"));
  EXPECT_FALSE(is_guid_form("7C0F2A94-D3B1-4E8F-8B17-05AD6C3E1F7G"));
}

// Known-answer checks of the SHA-1, HMAC-SHA-1 and AES-128 block helpers against fixed inputs and
// outputs, in both cipher directions.
TEST(Ciphers, PublishedVectors) {
  // FIPS 180 and RFC 2202.
  EXPECT_EQ(hex_upper(sha1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(hex_upper(hmac_sha1(std::string(20, '\x0b'), "Hi There")),
            "B617318655057264E28BC0B6FB378C8EF146BE00");
  EXPECT_EQ(hex_upper(hmac_sha1("Jefe", "what do ya want for nothing?")),
            "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79");
  // FIPS 197 appendix C.1 and SP 800-38A F.1.1 (AES-128-ECB).
  const std::string key = from_hex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = from_hex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(hex_upper(aes_ecb_encrypt(key, plain, false)), "69C4E0D86A7B0430D8CDB78070B4C55A");
  const std::string key2 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string cipher = from_hex("3ad77bb40d7a3660a89ecaf32466ef97");
  EXPECT_EQ(hex_upper(aes_ecb_decrypt(key2, cipher, false)), "6BC1BEE22E409F96E93D7E117393172A");
}

TEST(Ciphers, PaddingAndBadKeys) {
  const std::string key(16, 'k');
  // With the last argument true, the 5-byte "hello" is padded to one 16-byte block and comes back
  // unpadded.
  const std::string encrypted = aes_ecb_encrypt(key, "hello", true);
  EXPECT_EQ(encrypted.size(), 16u);
  EXPECT_EQ(aes_ecb_decrypt(key, encrypted, true), "hello");
  EXPECT_EQ(aes_ecb_encrypt(std::string(24, 'k'), std::string(16, 'a'), false).size(), 16u);
  EXPECT_EQ(aes_ecb_encrypt(std::string(32, 'k'), std::string(16, 'a'), false).size(), 16u);
  // Errors give empty text instead of throwing: a 15-byte key, or unpadded input that is not a
  // whole 16-byte block. Keys of 24 and 32 bytes are accepted.
  EXPECT_EQ(aes_ecb_encrypt(std::string(15, 'k'), "data", true), "");
  EXPECT_EQ(aes_ecb_encrypt(key, "not a block", false), "");
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  // Inputs of different lengths compare unequal.
  EXPECT_FALSE(equal_constant_time("abc", "abcd"));
}

TEST(JsonText, ParseObjectOnly) {
  EXPECT_TRUE(json_parse_object("[1,2]").isNull());
  EXPECT_TRUE(json_parse_object("").isNull());
  EXPECT_TRUE(json_parse_object("{bad").isNull());
  EXPECT_TRUE(json_parse_object(std::string("\0\0", 2)).isNull());
  // NUL bytes after a complete object are tolerated, while a text made only of NULs gives a null
  // object like any other non-object.
  auto object = json_parse_object(std::string("{\"a\":1}\0\0", 9));
  ASSERT_FALSE(object.isNull());
  EXPECT_EQ(object->getValue<int>("a"), 1);
  EXPECT_EQ(json_to_text(object, 0, -1), "{\"a\":1}");
  // A null object writes as "null".
  EXPECT_EQ(json_to_text({}, 0, -1), "null");
}

class LocalStorageTest : public SandboxTest {
 protected:
  // Each test gets a fresh store rooted in its own sandbox home, so files never carry over between
  // tests.
  Poco::AutoPtr<KOVAV3Data> store{new KOVAV3Data(sandbox.home())};
};

TEST_F(LocalStorageTest, FirstLoadCreatesAnEmptyPrivateFile) {
  ASSERT_TRUE(store->load());
  EXPECT_EQ(read_file(store->path()), "");
  EXPECT_TRUE(store->SessionID.empty() && store->CustID.empty());
  struct stat info {};
  ASSERT_EQ(stat(store->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LocalStorageTest, LoadTakesAwayOtherUsersAccessToAnOldFile) {
  write_file(store->path(), "SessionID: device-token\n");
  // The file is loosened to 0644 first, so the test shows load() narrowing an existing file rather
  // than creating a new one.
  ASSERT_EQ(chmod(store->path().c_str(), 0644), 0);
  ASSERT_TRUE(store->load());
  EXPECT_EQ(store->SessionID, "device-token");
  struct stat info {};
  ASSERT_EQ(stat(store->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LocalStorageTest, RoundTripKeepsEscapesUnknownKeysAndMode) {
  write_file(store->path(), "Extra: kept\nUserName: old\n");
  ASSERT_TRUE(store->load());
  store->SessionID = "device-token";
  store->ConversationToken = "line1\nline2";
  store->UserName = "jdoe";
  store->CustID = "-1";
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->CustID, "");
  // The expected text shows sorted keys, the line feed escaped as "\n", the "-1" customer number
  // written empty, and the unknown "Extra" key kept.
  EXPECT_EQ(read_file(store->path()),
            "ConversationToken: line1\\nline2\nCustID: \nExtra: kept\nSessionID: device-token\n"
            "UserName: jdoe\n");
  struct stat info {};
  ASSERT_EQ(stat(store->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Poco::AutoPtr<KOVAV3Data> again(new KOVAV3Data(sandbox.home()));
  ASSERT_TRUE(again->load());
  EXPECT_EQ(again->ConversationToken, "line1\nline2");
  EXPECT_EQ(again->SessionID, "device-token");
}

// Whatever is saved comes back: blanks and tabs at either end, "${...}" that
// a configuration reader would expand, backslashes and line ends.
TEST_F(LocalStorageTest, ValuesComeBackExactly) {
  // Covers blanks and tabs at either end, text of spaces only, "${...}" that must not be expanded,
  // backslashes (one at the very end), separator and comment characters, control characters, empty
  // text and inner double blanks.
  const std::string values[] = {
      " leading blank",    "trailing blank ", "\ttabs\t", "  ",
      "${SessionID}",      "a${SessionID}",   "${HOME}",  "back\\slash\\",
      "x = y : z # ! \\ ", "\r\n\f",          "",         "inner  blanks",
  };
  for (const std::string& value : values) {
    store->SessionID = value;
    store->ConversationToken = value + "c";
    // The extra leading blank sits right after the separator, where the reader drops unescaped
    // blanks, so it must come back only through the escaping.
    store->UserName = " " + value;
    store->CustID = value;
    ASSERT_TRUE(store->save());
    Poco::AutoPtr<KOVAV3Data> again(new KOVAV3Data(sandbox.home()));
    ASSERT_TRUE(again->load()) << value;
    EXPECT_EQ(again->SessionID, value);
    EXPECT_EQ(again->ConversationToken, value + "c");
    EXPECT_EQ(again->UserName, " " + value);
    EXPECT_EQ(again->CustID, value);
  }
}

// Files of earlier versions (the configuration library's writer, a hand-edited
// file) still load.
TEST_F(LocalStorageTest, EarlierFilesStillLoad) {
  // The file is written by the configuration library's own writer, as earlier versions did, and
  // must load through parse_settings_text.
  Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> earlier(
      new Poco::Util::PropertyFileConfiguration);
  earlier->setString("SessionID", "ZGV2aWNl/token==");
  earlier->setString("ConversationToken", "line1\nline2\ttab\\");
  earlier->setString("UserName", "j doe");
  earlier->setString("CustID", "1234");
  earlier->save(store->path());
  ASSERT_TRUE(store->load());
  EXPECT_EQ(store->SessionID, "ZGV2aWNl/token==");
  EXPECT_EQ(store->ConversationToken, "line1\nline2\ttab\\");
  EXPECT_EQ(store->UserName, "j doe");
  EXPECT_EQ(store->CustID, "1234");

  // A hand-edited file: CRLF line ends, "#" and "!" comment lines, '=' surrounded by blanks, no
  // blank after ':', a value continued on an indented line, an empty line and a key with an empty
  // value.
  write_file(store->path(),
             "# comment\r\n! other\r\n  UserName = spaced out  \r\nCustID:42\r\n"
             "SessionID: con\\\n   tinued\n\nExtra:\n");
  ASSERT_TRUE(store->load());
  EXPECT_EQ(store->UserName, "spaced out");
  EXPECT_EQ(store->CustID, "42");
  EXPECT_EQ(store->SessionID, "continued");
  // ConversationToken is absent from the second file, so loading it empties the member that the
  // first load had set.
  EXPECT_EQ(store->ConversationToken, "");
}

TEST_F(LocalStorageTest, ClearTouchesMemoryOnlyAndUnreadableFolderFails) {
  store->UserName = "x";
  store->clear();
  EXPECT_EQ(store->UserName, "");
  // The folder does not exist, so creating the file fails. load() logs and returns false, and
  // save() lets the framework's file exception through.
  Poco::AutoPtr<KOVAV3Data> missing(new KOVAV3Data(sandbox.path("no/such/folder")));
  testing::CapturedLog log;
  EXPECT_FALSE(missing->load());
  EXPECT_TRUE(log.contains("Unable to Load the local settings: "));
  EXPECT_THROW(missing->save(), Poco::Exception);
}

TEST(SettingsStore, EmptyFolderIsAnAssertion) {
  // An empty folder is rejected by poco_assert_msg, which throws AssertionViolationException.
  EXPECT_THROW(Poco::AutoPtr<KOVAV3Data>(new KOVAV3Data("")), Poco::AssertionViolationException);
}

}  // namespace
}  // namespace qrl
