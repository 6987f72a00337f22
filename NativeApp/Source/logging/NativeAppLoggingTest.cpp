/*
 * Google Test cases for the logging helpers: level and enumeration names, banner, table and JSON
 * block texts captured through CapturedLog, frame text limits, the splitter channel's counting and
 * masking, log folder preparation, early record buffering, the breadcrumb file, and the message
 * callback. Tests built on SandboxTest get the fixture's sandbox paths. Several tests change
 * process-wide state (the application logger's channel and level, the token source, the
 * QRL_BREADCRUMB_FILE variable, the message callback) and put it back before their expectations.
 * The splitter test case lists, line by line, what each masked or escaped record must look like.
 */
#include "base/Encoding.h"
#include "logging/NativeAppLogging.h"

#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "logging/QRLSplitterChannel.h"
#include "settings/LocalStorage.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>

namespace qrl {
namespace {

using testing::CapturedLog;
using testing::read_lines;
using testing::SandboxTest;

// Priorities 1 to 8 have names, and anything outside that range gives the fallback.
// priority_names(n) lists the first n names from fatal down.
TEST(LevelNames, NamesAndConfiguration) {
  EXPECT_EQ(priority_name(1, "none"), "fatal");
  EXPECT_EQ(priority_name(8, "none"), "trace");
  EXPECT_EQ(priority_name(0, "none"), "none");
  EXPECT_EQ(priority_name(9, "none"), "none");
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
  // The flags are tested bit by bit and the names of the set bits are joined with spaces: 128 | 16
  // names FIN and RSV3, and zero gives an empty text.
  EXPECT_EQ(frame_flags_name(128 | 16), "FRAME_FLAG_FIN FRAME_FLAG_RSV3");
  EXPECT_EQ(frame_flags_name(0), "");
  EXPECT_EQ(websocket_mode_name(1, ""), "WS_CLIENT");
  EXPECT_EQ(directory_event_name(16, ""), "DW_ITEM_MOVED_TO");
}

TEST_F(SandboxTest, BannerTableAndJsonBlockTexts) {
  Poco::AutoPtr<QRLSplitterChannel> splitter(new QRLSplitterChannel);
  CapturedLog log;
  // With spacing on, every character of the upper-cased text is followed by a space, so the blank
  // in "CONNECT STARTUP" becomes three; with spacing off, "[ ABC ]".
  log_banner("abc", true);
  log_banner("abc", false);
  log_banner("CONNECT STARTUP", true);
  property_table table{"t", {}};
  table.add("a", "1");
  table.add("abc", "2");
  // Keys are prefixed with the table title and padded to the longest key: "t.a" is padded to the
  // width of "t.abc" before " : ".
  log_table(table, false);
  log_separator("+");
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"[ A B C ]", "[ ABC ]", "[ C O N N E C T   S T A R T U P ]",
                                      "t.a   : 1", "t.abc : 2", "+" + std::string(40, '-')}));

  log.clear();
  Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
  object->set("k", 1);
  // JSON blocks are off until the log content enables them; once enabled, the block is a
  // separator, the title and each pretty-printed line, all with a leading "|", then a closing
  // separator.
  EXPECT_FALSE(log_json(object, "title")) << "off by default";
  LogContent content;
  content.json = true;
  set_log_content(content);
  EXPECT_TRUE(log_json(object, "title"));
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"+" + std::string(40, '-'), "|title", "|{", "|  \"k\": 1",
                                      "|}", "+" + std::string(40, '-')}));
  EXPECT_FALSE(log_json(std::string("[1]"), ""));
}

TEST_F(SandboxTest, JsonBlockLineLimit) {
  LogContent content;
  content.json = true;
  set_log_content(content);
  Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
  // 98 members plus the opening and closing braces make 100 lines, which is accepted; a 99th
  // member makes 101 and the whole block is refused.
  for (int i = 0; i < 98; ++i) object->set("k" + std::to_string(100 + i), i);  // 100 lines
  CapturedLog log;
  EXPECT_TRUE(log_json(object, ""));
  object->set("k999", 1);  // 101 lines
  EXPECT_FALSE(log_json(object, ""));
}

TEST_F(SandboxTest, FrameTextLimitAndVerbatimQuotes) {
  // With no limit, the text is unchanged. A limit of 5 keeps 5 characters and appends "...", a
  // text of exactly 5 is left alone, and a limit of 0 means no limit.
  EXPECT_EQ(limit_frame_text("abcdefgh"), "abcdefgh");
  LogContent content;
  content.max_frame_text_length = 5;
  set_log_content(content);
  EXPECT_EQ(limit_frame_text("abcdefgh"), "abcde...");
  EXPECT_EQ(limit_frame_text("abcde"), "abcde");
  content.max_frame_text_length = 0;
  set_log_content(content);
  EXPECT_EQ(limit_frame_text("abcdefgh"), "abcdefgh");
  // The text is prefixed with @ and quoted, and each inner quote is doubled: a"b becomes @"a""b".
  EXPECT_EQ(quote_verbatim(""), "@\"\"");
  EXPECT_EQ(quote_verbatim("\""), "@\"\"\"\"");
  EXPECT_EQ(quote_verbatim("a\"b"), "@\"a\"\"b\"");
}

TEST_F(SandboxTest, ErrorCodedRecordCarriesTheParameter) {
  // Keeps the error_code parameter and source file of the last record it is given.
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
  // Level 8 lets every priority through, so the error record reaches the recorder. The old channel
  // and level are restored before the expectations run.
  logger.setLevel(8);
  QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_settings, "boom");
  logger.setChannel(old);
  logger.setLevel(old_level);
  // QRL_LOG_CODE attaches error_settings as the text "1010" and records this file as the source.
  EXPECT_EQ(recorder->code, "1010");
  EXPECT_NE(recorder->file.find("NativeAppLoggingTest"), std::string::npos);
}

TEST_F(SandboxTest, SplitterCountsEveryRecordHandedOver) {
  Poco::AutoPtr<QRLSplitterChannel> splitter(new QRLSplitterChannel);
  // The count is process-wide, so only the difference is checked; the splitter counts trace and
  // fatal records alike.
  const int64_t before = log_count();
  splitter->log(Poco::Message("x", "one", Poco::Message::PRIO_TRACE));
  splitter->log(Poco::Message("x", "two", Poco::Message::PRIO_FATAL));
  EXPECT_EQ(log_count() - before, 2);
}

class RecordingChannel : public Poco::Channel {
 public:
  void log(const Poco::Message& msg) override { texts.push_back(msg.getText()); }
  std::vector<std::string> texts;
};

// Every record behind the splitter (file and server) has the tokens masked,
// the decoded device token (the session id of every frame) in any letter
// case among them, and no control character that could forge a record or
// drive a terminal.
TEST_F(SandboxTest, SplitterMasksTokensAndNeutralisesControlCharacters) {
  const std::string session_id = "7c0f2a94-d3b1-4e8f-8b17-05ad6c3e1f70";
  // SessionID is stored Base64-encoded; the cases below expect both the decoded id and the stored
  // form to be masked.
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(sandbox.home()));
  store->SessionID = base64_encode_bytes(session_id);
  store->ConversationToken = "conversation-token-1234";
  // The token source must be set before logging for masking to apply, and it is cleared after the
  // loop so that later tests log unmasked.
  set_token_source(tokens_of(store));
  Poco::AutoPtr<QRLSplitterChannel> splitter(new QRLSplitterChannel);
  Poco::AutoPtr<RecordingChannel> recorder(new RecordingChannel);
  splitter->addChannel(recorder);
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {R"({"session_id":")" + session_id + R"(","x":1})", R"({"session_id":"7c0f***","x":1})"},
      {"SessionId=7C0F2A94-D3B1-4E8F-8B17-05AD6C3E1F70;", "SessionId=7C0F***;"},
      {"error_description=x session_id=" + store->SessionID + " username=j",
       "error_description=x session_id=" + store->SessionID.substr(0, 4) + "*** username=j"},
      {"ConversationToken: conversation-token-1234", "ConversationToken: conv***"},
      {"red \x1b[31mtext\x1b[0m", "red \\x1B[31mtext\\x1B[0m"},
      {"one\nKOVA: 2026-01-01 00:00:00 [1] forged", "one\\x0AKOVA: 2026-01-01 00:00:00 [1] forged"},
      {"csi \xC2\x9B"
       "2J bell\x07 del\x7F tab\tkept \xC3\xA9",
       "csi \\xC2\\x9B2J bell\\x07 del\\x7F tab\tkept \xC3\xA9"},
      {"short ids stay: abc", "short ids stay: abc"},
  };
  // Every case goes through one splitter, so the recorder holds one text per case in order.
  for (const auto& c : cases) splitter->log(Poco::Message("x", c.text, Poco::Message::PRIO_ERROR));
  set_token_source({});
  ASSERT_EQ(recorder->texts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(recorder->texts[i], cases[i].logged);
}

TEST(TerminalText, ControlCharactersAreRemoved) {
  // Unlike the splitter, control characters are dropped rather than escaped: carriage returns,
  // ESC, BEL and the two-byte C1 code vanish, while newline, tab and the accented letter stay.
  EXPECT_EQ(without_control_characters("Rules\r\nline\ttwo\x1b]0;title\x07\rover\xC2\x9B"
                                       "31m \xC3\xA9"),
            "Rules\nline\ttwo]0;titleover31m \xC3\xA9");
}

// The log folder becomes the user's alone; of the earlier files the newest
// are kept up to "logging.keep_files" (this launch's among them) and none
// older than "logging.keep_days".
TEST_F(SandboxTest, LogFilesArePrivateAndOldOnesRemovedAtStart) {
  const std::string folder = sandbox.path("state/Quorlin");
  Poco::File(folder).createDirectories();
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const time_t now = std::time(nullptr);
  auto name = [](int i) { return format_text("KOVA-2020-01-01-00-00-%02d.log", i); };
  // Files 0 to 24 are readable by others and all 60 seconds old except file 23.
  for (int i = 0; i < 25; ++i) {
    const std::string path = folder + "/" + name(i);
    testing::write_file(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // All recent but the second newest, which is 31 days old.
    const utimbuf times{now, i == 23 ? now - 31 * 86400 : now - 60};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  testing::write_file(folder + "/notes.txt", "not a log\n");

  Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
  const std::string current = prepare_log_file(*config, folder);
  std::vector<std::string> left;
  for (Poco::DirectoryIterator it(folder), end; it != end; ++it) left.push_back(it.name());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected;
  // With defaults, files 0 to 5 go by count and 23 by age, leaving 18 earlier logs plus the new
  // one; notes.txt, not a log name, stays.
  for (int i = 6; i < 25; ++i)
    if (i != 23) expected.push_back(name(i));
  expected.push_back(Poco::Path(current).getFileName());
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(current.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // An older file that survives is narrowed from 0644 to 0600 as well, not only the new one.
  ASSERT_EQ(stat((folder + "/" + name(24)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  config->setInt("logging.keep_files", 3);
  config->setInt("logging.keep_days", 0);
  prepare_log_file(*config, folder);
  std::vector<std::string> logs;
  for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    if (it.name() != "notes.txt") logs.push_back(it.name());
  // The three left include the file this second call just created.
  EXPECT_EQ(logs.size(), 3u);
}

TEST_F(SandboxTest, EarlyRecordsAreKeptForTheLogFile) {
  Poco::Logger& logger = app_logger();
  Poco::AutoPtr<Poco::Channel> old_channel = logger.getChannel();
  const int old_level = logger.getLevel();
  logger.setLevel(Poco::Message::PRIO_TRACE);
  // Buffering starts here, and the level is set to trace so the info record is not filtered out
  // first.
  keep_early_records();
  QRL_INFO("%s", "HTTPS TRANSACTION:");
  QRL_ERROR("%s", "early error");
  const std::vector<Poco::Message> kept = take_early_records();
  logger.setChannel(old_channel);
  logger.setLevel(old_level);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].getText(), "HTTPS TRANSACTION:");
  EXPECT_EQ(kept[1].getText(), "early error");
  // Taking the records empties the buffer, so a second take returns none.
  EXPECT_TRUE(take_early_records().empty());
}

// One breadcrumb file per user, for that user only; a file of another user
// (planted in the shared folder) is never written to.
TEST_F(SandboxTest, BreadcrumbIsPerUserAndPrivate) {
  // Read while QRL_BREADCRUMB_FILE is set, then again with it unset, and the variable is then set
  // back.
  const std::string custom = breadcrumb_path();
  unsetenv("QRL_BREADCRUMB_FILE");
  const std::string shared = breadcrumb_path();
  setenv("QRL_BREADCRUMB_FILE", custom.c_str(), 1);
  EXPECT_NE(shared, "/var/tmp/qrl_connect.log");
  // The shared default carries the user id, so two users never share one file.
  EXPECT_NE(shared.find("/var/tmp/qrl_connect-" + std::to_string(getuid())), std::string::npos);

  // A file an older version left readable by others is narrowed.
  testing::write_file(custom, "old\n");
  ASSERT_EQ(chmod(custom.c_str(), 0644), 0);
  // Writing narrows the mode of an existing file and appends to its contents instead of replacing
  // them.
  write_breadcrumb("narrowed");
  struct stat info {};
  ASSERT_EQ(stat(custom.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_lines(custom), (std::vector<std::string>{"old", "narrowed"}));

  delete_breadcrumb();
  // After deletion the file is created anew with mode 0600.
  write_breadcrumb("fresh");
  ASSERT_EQ(stat(custom.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  if (getuid() == 0) {  // only root can give a file away
    const std::string planted = sandbox.path("planted.log");
    testing::write_file(planted, "theirs\n");
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    setenv("QRL_BREADCRUMB_FILE", planted.c_str(), 1);
    write_breadcrumb("refused");
    EXPECT_EQ(testing::read_file(planted), "theirs\n");
  }
}

TEST_F(SandboxTest, NestedScopedLoggersWriteTheBreadcrumbSequence) {
  {
    // Each scope writes "==>" with its depth on entry and "<==" on exit; locals are destroyed in
    // reverse, so B leaves before A.
    scoped_os_logger a("A");
    scoped_os_logger b("B");
  }
  EXPECT_EQ(read_lines(breadcrumb_path()),
            (std::vector<std::string>{"==> [0] A", "==> [1] B", "<== [1] B", "<== [0] A"}));
}

TEST_F(SandboxTest, BreadcrumbNeverFollowsALink) {
  const std::string target = sandbox.path("victim");
  testing::write_file(target, "precious\n");
  ASSERT_EQ(symlink(target.c_str(), breadcrumb_path().c_str()), 0);
  // The write leaves the link's target untouched, and delete_breadcrumb removes the link itself,
  // so the next write creates a regular file.
  write_breadcrumb("attack");
  EXPECT_EQ(testing::read_file(target), "precious\n");
  delete_breadcrumb();
  write_breadcrumb("fresh");
  EXPECT_EQ(read_lines(breadcrumb_path()), std::vector<std::string>{"fresh"});
  EXPECT_EQ(testing::read_file(target), "precious\n");
  // A path whose folder does not exist makes the write a no-op.
  setenv("QRL_BREADCRUMB_FILE", sandbox.path("no/such/folder/file").c_str(), 1);
  write_breadcrumb("dropped silently");  // must neither throw nor crash
}

TEST_F(SandboxTest, BreadcrumbFifoWithoutReaderNeitherBlocksNorIsWritten) {
  const std::string fifo = sandbox.path("planted-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  setenv("QRL_BREADCRUMB_FILE", fifo.c_str(), 1);
  // This returns even though a FIFO has no reader.
  write_breadcrumb("would block without a reader");
  // With a reader the open succeeds, yet nothing is written to a non-file.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  write_breadcrumb("not for a pipe");
  char buffer[64];
  // A read result of 0 shows that no bytes went into the pipe even with a reader attached.
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 0);
  close(reader);
}

std::vector<std::string> g_messages;
// The nested call is made from inside the callback; the guard keeps it from reaching the callback
// again, so g_messages gets no entry from it.
void recording_callback(int type, const char* text) {
  g_messages.push_back(std::to_string(type) + ":" + text);
  log_message(6, "nested %d", 1);  // must not recurse
}

TEST(MessageLog, CallbackGuardAndCount) {
  g_messages.clear();
  set_message_callback(&recording_callback);
  const int32_t first = log_message(6, "hello %s", "world");
  // A false condition logs nothing and returns the same value as the call before it, while the
  // true one returns one more.
  const int32_t skipped = log_message_if(false, 6, "never %s", "shown");
  const int32_t second = log_message_if(true, 6, "value %d", 42);
  set_message_callback(nullptr);
  // With the callback cleared, messages reach no callback, so "dropped" is not recorded.
  log_message(6, "dropped");
  EXPECT_EQ(g_messages, (std::vector<std::string>{"0:hello world", "0:value 42"}));
  EXPECT_EQ(skipped, first);
  EXPECT_EQ(second, first + 1);
}

}  // namespace
}  // namespace qrl
