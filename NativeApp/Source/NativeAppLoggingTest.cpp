/*
 * Unit tests of the logging helpers: level and enumeration names, banner, table and JSON block
 * layout, frame text trimming, error-coded records, the splitter's record count, the breadcrumb
 * file and the message callback. SandboxTest cases run with their own app_config() and
 * breadcrumb_path(). CapturedLog collects the texts logged while it lives. Several tests change
 * app_config() or environment variables just before the call they check.
 */
#include "NativeAppLogging.h"

#include "AppConfig.h"
#include "QRLSplitterChannel.h"
#include "TestEnvironment.h"

#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrl {
namespace {

using testing::CapturedLog;
using testing::read_lines;
using testing::SandboxTest;

TEST(LevelNames, NamesAndConfiguration) {
  // Levels 1 to 8 have names; 0 and 9 fall back to the given default.
  EXPECT_EQ(priority_name(1, "none"), "fatal");
  EXPECT_EQ(priority_name(8, "none"), "trace");
  EXPECT_EQ(priority_name(0, "none"), "none");
  EXPECT_EQ(priority_name(9, "none"), "none");
  // priority_names(n) lists the first n names, starting at level 1.
  EXPECT_EQ(priority_names(3), (std::vector<std::string>{"fatal", "critical", "error"}));

  Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
  const struct {
    const char* value;
    int level;
  } cases[] = {{"debug", 7}, {"7", 7}, {"none", 0}, {"verbose", 0}, {"Debug", 0}, {"3", 3}};
  for (const auto& c : cases) {
    config->setString("logging.level", c.value);
    EXPECT_EQ(level_from_config(*config, "logging.level", 1), c.level) << c.value;
  }
  EXPECT_EQ(level_from_config(*config, "absent", 1), 1);
}

TEST(EnumerationNames, FramesAndModes) {
  EXPECT_EQ(frame_opcode_name(9, "?"), "FRAME_OP_PING");
  EXPECT_EQ(frame_opcode_name(3, "?"), "?");
  // 128 | 16 sets two flags; their names come highest bit first, joined by a space, and no flag
  // gives an empty string.
  EXPECT_EQ(frame_flags_name(128 | 16), "FRAME_FLAG_FIN FRAME_FLAG_RSV3");
  EXPECT_EQ(frame_flags_name(0), "");
  EXPECT_EQ(websocket_mode_name(1, ""), "WS_CLIENT");
  EXPECT_EQ(directory_event_name(16, ""), "DW_ITEM_MOVED_TO");
}

TEST_F(SandboxTest, BannerTableAndJsonBlockTexts) {
  Poco::AutoPtr<QRLSplitterChannel> splitter(new QRLSplitterChannel);
  CapturedLog log;
  // With true, the letters are spaced out, and a space in the title becomes three spaces between
  // words.
  log_banner("abc", true);
  log_banner("abc", false);
  log_banner("CONNECT STARTUP", true);
  property_table table{"t", {}};
  table.add("a", "1");
  table.add("abc", "2");
  // Keys are padded to the longest one, here 3 characters, before the colon.
  log_table(table, false);
  // A separator is the given text followed by 40 dashes.
  log_separator("+");
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"[ A B C ]", "[ ABC ]", "[ C O N N E C T   S T A R T U P ]",
                                      "t.a   : 1", "t.abc : 2", "+" + std::string(40, '-')}));

  log.clear();
  Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
  object->set("k", 1);
  // log_json writes nothing and returns false until "logging.log_json" is set.
  EXPECT_FALSE(log_json(object, "title")) << "off by default";
  app_config().setBool("logging.log_json", true);
  EXPECT_TRUE(log_json(object, "title"));
  // The block is framed by separators, with the title on its own line and every line prefixed with
  // "|".
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"+" + std::string(40, '-'), "|title", "|{", "|  \"k\": 1",
                                      "|}", "+" + std::string(40, '-')}));
  // Text that is not a JSON object, here an array, is refused.
  EXPECT_FALSE(log_json(std::string("[1]"), ""));
}

TEST_F(SandboxTest, JsonBlockLineLimit) {
  app_config().setBool("logging.log_json", true);
  Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
  for (int i = 0; i < 98; ++i) object->set("k" + std::to_string(100 + i), i);  // 100 lines
  CapturedLog log;
  EXPECT_TRUE(log_json(object, ""));
  object->set("k999", 1);  // 101 lines
  // Passing at 100 object lines and failing at 101 puts the limit at 100 lines of the formatted
  // object, separators not counted.
  EXPECT_FALSE(log_json(object, ""));
}

TEST_F(SandboxTest, FrameTextLimitAndVerbatimQuotes) {
  EXPECT_EQ(limit_frame_text("abcdefgh"), "abcdefgh");
  app_config().setInt("logging.max_frame_text_length", 5);
  // Text longer than the limit is cut to it and "..." is appended; text exactly at the limit stays
  // whole.
  EXPECT_EQ(limit_frame_text("abcdefgh"), "abcde...");
  EXPECT_EQ(limit_frame_text("abcde"), "abcde");
  app_config().setInt("logging.max_frame_text_length", 0);
  // A limit of 0 turns trimming off.
  EXPECT_EQ(limit_frame_text("abcdefgh"), "abcdefgh");
  // Verbatim quoting prefixes @ and doubles each inner quote.
  EXPECT_EQ(quote_verbatim(""), "@\"\"");
  EXPECT_EQ(quote_verbatim("\""), "@\"\"\"\"");
  EXPECT_EQ(quote_verbatim("a\"b"), "@\"a\"\"b\"");
}

TEST_F(SandboxTest, ErrorCodedRecordCarriesTheParameter) {
  // Keeps the error_code property and the source file of the last record it receives.
  struct Recorder : Poco::Channel {
    void log(const Poco::Message& msg) override {
      code = msg.has("error_code") ? msg.get("error_code") : "";
      file = msg.getSourceFile() ? msg.getSourceFile() : "";
    }
    std::string code, file;
  };
  Poco::AutoPtr<Recorder> recorder(new Recorder);
  Poco::Logger& logger = app_logger();
  Poco::Channel::Ptr old = logger.getChannel();
  const int old_level = logger.getLevel();
  logger.setChannel(recorder);
  // Level 8 lets every priority through; channel and level are restored before the checks, so a
  // failed expectation leaves the logger as it was found.
  logger.setLevel(8);
  QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_settings, "boom");
  logger.setChannel(old);
  logger.setLevel(old_level);
  // error_settings travels as its numeric code.
  EXPECT_EQ(recorder->code, "1010");
  // QRL_LOG_CODE passes the caller's __FILE__.
  EXPECT_NE(recorder->file.find("NativeAppLoggingTest"), std::string::npos);
}

TEST_F(SandboxTest, SplitterCountsEveryRecordHandedOver) {
  Poco::AutoPtr<QRLSplitterChannel> splitter(new QRLSplitterChannel);
  const int64_t before = log_count();
  // Trace counts as well as fatal, so the count covers records handed over, not those written.
  splitter->log(Poco::Message("x", "one", Poco::Message::PRIO_TRACE));
  splitter->log(Poco::Message("x", "two", Poco::Message::PRIO_FATAL));
  EXPECT_EQ(log_count() - before, 2);
}

TEST_F(SandboxTest, NestedScopedLoggersWriteTheBreadcrumbSequence) {
  {
    scoped_os_logger a("A");
    // Each scoped logger writes an entry line with its depth when built and an exit line when
    // destroyed, so the exits come in reverse order.
    scoped_os_logger b("B");
  }
  EXPECT_EQ(read_lines(breadcrumb_path()),
            (std::vector<std::string>{"==> [0] A", "==> [1] B", "<== [1] B", "<== [0] A"}));
}

TEST_F(SandboxTest, BreadcrumbNeverFollowsALink) {
  const std::string target = sandbox.path("victim");
  testing::write_file(target, "precious\n");
  // The breadcrumb path is made a link to another file, and writing must leave that file
  // unchanged.
  ASSERT_EQ(symlink(target.c_str(), breadcrumb_path().c_str()), 0);
  write_breadcrumb("attack");
  EXPECT_EQ(testing::read_file(target), "precious\n");
  // Once delete_breadcrumb removes the link, the next write creates a real file.
  delete_breadcrumb();
  write_breadcrumb("fresh");
  EXPECT_EQ(read_lines(breadcrumb_path()), std::vector<std::string>{"fresh"});
  EXPECT_EQ(testing::read_file(target), "precious\n");
  // A path inside a missing folder makes the write fail quietly.
  setenv("QRL_BREADCRUMB_FILE", sandbox.path("no/such/folder/file").c_str(), 1);
  write_breadcrumb("dropped silently");  // must neither throw nor crash
}

TEST_F(SandboxTest, BreadcrumbFifoWithoutReaderNeitherBlocksNorIsWritten) {
  const std::string fifo = sandbox.path("planted-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  setenv("QRL_BREADCRUMB_FILE", fifo.c_str(), 1);
  // A write-only open of a FIFO with no reader would block; this call must return.
  write_breadcrumb("would block without a reader");
  // With a reader the open succeeds, yet nothing is written to a non-file.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  write_breadcrumb("not for a pipe");
  char buffer[64];
  // Reading 0 bytes shows that nothing went into the pipe.
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 0);
  close(reader);
}

// Each entry is the type the callback received, a colon, then the text.
std::vector<std::string> g_messages;
void recording_callback(int type, const char* text) {
  g_messages.push_back(std::to_string(type) + ":" + text);
  // Logging from inside the callback must not reach the callback again, so only two entries appear
  // below.
  log_message(6, "nested %d", 1);  // must not recurse
}

TEST(MessageLog, CallbackGuardAndCount) {
  g_messages.clear();
  set_message_callback(&recording_callback);
  const int32_t first = log_message(6, "hello %s", "world");
  const int32_t skipped = log_message_if(false, 6, "never %s", "shown");
  const int32_t second = log_message_if(true, 6, "value %d", 42);
  set_message_callback(nullptr);
  log_message(6, "dropped");
  // Level 6 reaches the callback as type 0, and nothing is recorded after the callback is cleared.
  EXPECT_EQ(g_messages, (std::vector<std::string>{"0:hello world", "0:value 42"}));
  // The returned number rises by one per message logged; a skipped message returns the last number
  // unchanged.
  EXPECT_EQ(skipped, first);
  EXPECT_EQ(second, first + 1);
}

}  // namespace
}  // namespace qrl
