// The plug-in interface's network work against kova-sim: postbacks, an
// "image-url" print on the private cupsd, and the self-update.

#include "commands/plugin_interface_mac.h"

#include "BrandedTest.h"
#include "KovaSim.h"
#include "PrintCommandMaker.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "base/AppConfig.h"
#include "commands/PluginCommands.h"
#include "printing/PrintTransfers.h"
#include "product/PlatformInfo.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qrl {
namespace {

using testing::KovaSim;
using testing::PrivateCups;

// Each test gets a fresh simulator whose certificates live in the sandbox, a configuration that
// trusts that simulator's CA, the development print keys and a new plug-in rooted at the scale-sim
// tool folder.
class PluginInterfaceITest : public testing::BrandedSandboxTest {
 protected:
  // Runs once for the whole suite, so the "label" queue is added to the shared private cupsd a
  // single time, and every test's print command addressed to "!label!" finds it there.
  static void SetUpTestSuite() {
    PrivateCups::instance().add_queue("label", testing::test_data("qrl-label.ppd"),
                                      "Label Printer");
  }

  // `sim` is built in the member initializer, before this body, so its CA file exists by the time
  // `connection.ca_file` is set. The plug-in is made last, after the configuration and keys are in
  // place.
  PluginInterfaceITest() : sim(sandbox.path("certs")) {
    app_config().setString("connection.ca_file", sim.ca_file());
    testing::use_print_keys(testing::development_print_keys());
    // A null `found_plugins` means the constructor reports no plug-in mask back to the test.
    plugin = std::make_unique<plugin_interface_mac>(
        brand_quorlin, &plugin_log_callback, testing::app_root() + "/tools/scale-sim", nullptr);
  }
  // The plug-in goes first, while the simulator and sandbox it used still exist.
  ~PluginInterfaceITest() override { plugin.reset(); }

  // The print path's postback over the network (printing/PrintTransfers),
  // here against kova-sim.
  static bool post_back(const std::string& url, const std::string& body = "") {
    return network_transfers().post_back(url, body);
  }

  // Declared before `plugin`, so the simulator is constructed before it and destroyed after it.
  KovaSim sim;
  std::unique_ptr<plugin_interface_mac> plugin;
};

TEST_F(PluginInterfaceITest, PostbackMethodsAndOutcomes) {
  testing::CapturedLog log;
  // The URL's scheme decides how the postback goes: https to kova-sim's
  // service, http to its plain control port. A body makes it a POST of that
  // body, as the print command carried it.
  const struct {
    std::string url;
    std::string body;
    const char* server;
    const char* method;
    const char* uri;
  } cases[] = {
      {sim.https_url() + "/postback/done?job=1", "", "https", "GET", "/postback/done?job=1"},
      {sim.https_url() + "/postback/done", "Ym9keQ==", "https", "POST", "/postback/done"},
      {sim.control_url() + "/postback/done?job=2", "", "control", "GET", "/postback/done?job=2"},
      {sim.control_url() + "/postback/done", "cGxhaW4gYm9keQ==", "control", "POST",
       "/postback/done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.body);
    // The sequence taken before the call lets `wait_for_request` skip requests recorded earlier.
    // Without it, an earlier case's postback could satisfy this case.
    const long long since = sim.last_seq();
    EXPECT_TRUE(post_back(c.url, c.body));
    auto request = sim.wait_for_request("postback", 10, since);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getValue<std::string>("server"), c.server);
    EXPECT_EQ(request->getValue<std::string>("method"), c.method);
    EXPECT_EQ(request->getValue<std::string>("uri"), c.uri);
    EXPECT_EQ(request->getValue<std::string>("body"), c.body);
    // Only a POST carries a body, so the Content-Type header is checked only for the cases that
    // send one.
    if (!c.body.empty()) {
      EXPECT_EQ(request->getObject("headers")->getValue<std::string>("Content-Type"), "text/plain");
    }
  }

  // Only http and https are postback addresses.
  const long long before_ws = sim.last_seq();
  // The `wss` scheme is aimed at the real https port, so the refusal must come from the scheme
  // check. The zero request count since `before_ws` shows nothing reached the simulator.
  EXPECT_FALSE(post_back("wss://127.0.0.1:" + std::to_string(sim.https_port()) + "/postback"));
  EXPECT_TRUE(
      log.contains("Postback failed: Invalid argument: the postback URL is neither http "
                   "nor https: wss"));
  EXPECT_EQ(sim.requests("postback", before_ws)->size(), 0u);

  // The simulator now answers postbacks with 500. `post_back` still returns true and only logs the
  // status.
  sim.set_status("postback", 500);
  EXPECT_TRUE(post_back(sim.https_url() + "/postback/done")) << "any answer counts as success";
  EXPECT_TRUE(log.contains("postback status = 500"));

  // An endless answer is read to a small bound and dropped.
  KovaSim::Object endless(new Poco::JSON::Object);
  endless->set("endpoint", "postback");
  endless->set("body", "x");
  endless->set("repeat", 1LL << 40);
  sim.call("POST", "/responses", endless);
  EXPECT_TRUE(post_back(sim.https_url() + "/postback/done"));
  EXPECT_TRUE(log.contains("postback status = 200"));
  // Removes the queued postback reply so the later requests in this test get the default answer.
  sim.clear_responses("postback");

  // Nothing is expected to listen on loopback port 1, so the connection fails, `post_back` returns
  // false and a failure is logged.
  EXPECT_FALSE(post_back("https://127.0.0.1:1/postback"));
  EXPECT_TRUE(log.contains("Postback failed: "));
}

TEST_F(PluginInterfaceITest, ImageUrlPrintIsFetchedPrintedAndPostedBack) {
  PrivateCups& cups = PrivateCups::instance();
  // cupsd is shared across tests, so only a job number above this one can belong to this print.
  const int before = cups.last_job("label");
  // The simulator serves a 400×300 PNG, and the print command carries its URL rather than the
  // image itself.
  const std::string image_url = sim.add_download("label.png", testing::make_png(400, 300));
  const auto sealed = testing::seal_print_command(
      testing::print_command_text("image-url", "!label!", image_url,
                                  sim.https_url() + "/postback/printed"),
      testing::development_print_keys());
  // Reads the printers before printing so the plug-in's list includes the queue added in
  // SetUpTestSuite.
  plugin->update_printers();
  plugin->print_image(sealed.print, sealed.printx);
  EXPECT_EQ(plugin->print_status(), "succeeded");
  EXPECT_TRUE(sim.wait_for_request("download"));
  EXPECT_TRUE(sim.wait_for_request("postback"));
  const int job = cups.last_job("label");
  ASSERT_GT(job, before);
  EXPECT_TRUE(cups.wait_for_job(job));
}

// A label that printed, with a postback to an http address and a body: the
// service gets the body in plain HTTP, and the print is reported succeeded.
TEST_F(PluginInterfaceITest, AnHttpPostbackWithABodyReportsThePrintedLabel) {
  // The query string must survive the trip, as the `uri` check below shows.
  const std::string postback_url = sim.control_url() + "/postback/printed?label=7";
  const std::string body = "eyJsYWJlbCI6N30=";
  // The command is assembled by hand: the header, then the base64 of the postback URL, the body
  // unchanged, and the base64 of the image, all joined by colons.
  const auto sealed = testing::seal_print_command(
      "print-image from png-image to printer(!label!):" + testing::base64_text(postback_url) + ":" +
          body + ":" + testing::base64_text(testing::make_png(40, 30)),
      testing::development_print_keys());
  plugin->update_printers();
  const long long since = sim.last_seq();
  plugin->print_image(sealed.print, sealed.printx);
  EXPECT_EQ(plugin->print_status(), "succeeded");
  auto postback = sim.wait_for_request("postback", 10, since);
  ASSERT_TRUE(postback);
  EXPECT_EQ(postback->getValue<std::string>("server"), "control");
  EXPECT_EQ(postback->getValue<std::string>("method"), "POST");
  EXPECT_EQ(postback->getValue<std::string>("uri"), "/postback/printed?label=7");
  EXPECT_EQ(postback->getValue<std::string>("body"), body);
}

TEST_F(PluginInterfaceITest, AnUnreachablePostbackFailsThePrintedLabel) {
  // Port 1 on loopback is unreachable, so the label prints but the postback fails, and that
  // failure becomes the print's status.
  const auto sealed = testing::seal_print_command(
      testing::print_command_text("png-image", "!label!", testing::make_png(40, 30),
                                  "https://127.0.0.1:1/postback"),
      testing::development_print_keys());
  plugin->update_printers();
  plugin->print_image(sealed.print, sealed.printx);
  EXPECT_EQ(plugin->print_status(), "failed: Post-print NPError: 0x0001");
}

TEST_F(PluginInterfaceITest, AServerOfAnUnknownCaGetsNoPostbackAndGivesNoImage) {
  // A second simulator whose certificate is not issued by the CA named in `connection.ca_file`.
  KovaSim::Options unknown_ca;
  unknown_ca.unrelated_certificate = true;
  KovaSim stranger(sandbox.path("stranger-certs"), unknown_ca);
  // TLS verification fails during the handshake, so both the postback and the image download are
  // refused before any request is recorded.
  EXPECT_FALSE(post_back(stranger.https_url() + "/postback"));
  const std::string image_url = stranger.add_download("label.png", testing::make_png(40, 30));
  const auto sealed =
      testing::seal_print_command(testing::print_command_text("image-url", "!label!", image_url),
                                  testing::development_print_keys());
  plugin->update_printers();
  plugin->print_image(sealed.print, sealed.printx);
  // `rfind(…, 0) == 0` is a prefix test: the status must start with "failed: ".
  EXPECT_EQ(plugin->print_status().rfind("failed: ", 0), 0u) << plugin->print_status();
  EXPECT_NE(plugin->print_status().find("certificate verify failed"), std::string::npos);
  EXPECT_EQ(stranger.requests("postback")->size(), 0u);
  EXPECT_EQ(stranger.requests("download")->size(), 0u);
}

TEST_F(PluginInterfaceITest, ImageUrlRefusals) {
  // One byte over the limit, as a sparse file that kova-sim serves.
  const std::string huge = sandbox.path("huge.png");
  testing::write_file(huge, "");
  // 64 × 1024 × 1024 + 1 = 67,108,865 bytes. `truncate` extends the empty file sparsely, so no
  // real data is written.
  ASSERT_EQ(truncate(huge.c_str(), 64 * 1024 * 1024 + 1), 0);
  KovaSim::Object file = new Poco::JSON::Object;
  file->set("name", "huge.png");
  file->set("path", huge);
  // Registering the file with the simulator yields the https address it serves the file from.
  const std::string huge_url = sim.call("POST", "/files", file)->getValue<std::string>("https_url");
  const struct {
    std::string url;
    const char* reason;
  } cases[] = {
      {"file:///etc/passwd", "only http and https images can be printed"},
      {sim.https_url() + "/download/missing.png", "the image download answered 404"},
      {huge_url, "the image download is larger than 64 MiB"},
  };
  // The printers are read once; each case in the loop then prints to the same queue.
  plugin->update_printers();
  for (const auto& c : cases) {
    const auto sealed =
        testing::seal_print_command(testing::print_command_text("image-url", "!label!", c.url),
                                    testing::development_print_keys());
    plugin->print_image(sealed.print, sealed.printx);
    EXPECT_EQ(plugin->print_status().rfind("failed: ", 0), 0u) << c.url;
    EXPECT_NE(plugin->print_status().find(c.reason), std::string::npos) << plugin->print_status();
  }
}

// Self-update downloads go to the sandbox's temporary folder.
class SelfUpdateITest : public PluginInterfaceITest {
 protected:
  // Saves TMPDIR and points it at the sandbox's tmp folder. It then installs a shell opener as
  // `self_update.open_command`. The opener writes its arguments to a `.part` file and renames it,
  // so the record appears complete or not at all. It then loops until the release file exists.
  SelfUpdateITest() {
    const char* old = std::getenv("TMPDIR");
    // `getenv` gives null when TMPDIR is unset. An empty `_old_tmpdir` then tells the destructor
    // to unset the variable rather than restore it.
    if (old != nullptr) _old_tmpdir = old;
    Poco::File(tmp()).createDirectories();
    setenv("TMPDIR", tmp().c_str(), 1);
    // Records its arguments, then runs until told to end, as an installer
    // that waits for its user.
    testing::write_file(opener(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record() +
                                      ".part\"\nmv \"" + record() + ".part\" \"" + record() +
                                      "\"\nwhile [ ! -e \"" + release() +
                                      "\" ]; do sleep 0.05; done\n");
    // The script must be executable for the plug-in to run it.
    chmod(opener().c_str(), 0755);
    app_config().setString("self_update.open_command", opener());
  }
  ~SelfUpdateITest() override {
    // Creating the release file first lets any opener still looping exit before the environment is
    // restored.
    testing::write_file(release(), "");
    if (_old_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", _old_tmpdir.c_str(), 1);
  }

  std::string tmp() const { return sandbox.path("tmp"); }
  std::string opener() const { return sandbox.path("open-recorder.sh"); }
  std::string record() const { return sandbox.path("opened.txt"); }
  std::string release() const { return sandbox.path("release"); }
  // Downloads go under the user's cache folder; earlier versions used TMPDIR.
  std::string downloads() const { return sandbox.home() + "/.cache/quorlin-connect"; }
  // Collects the names of update folders, by their prefix, in both the tmp folder and the cache
  // folder. A parent that does not exist yet is skipped.
  std::vector<std::string> update_folders() const {
    std::vector<std::string> names;
    for (const std::string& parent : {tmp(), downloads()}) {
      if (!Poco::File(parent).exists()) continue;
      for (Poco::DirectoryIterator it(parent), end; it != end; ++it)
        if (it.name().rfind("quorlin-update-", 0) == 0) names.push_back(it.name());
    }
    return names;
  }
  // True once the condition holds; false after 10 s.
  template <class Condition>
  static bool eventually(Condition condition) {
    // 200 checks 50 ms apart come to about 10 s. The condition is tested once more after the loop,
    // so a late success still counts.
    for (int i = 0; i < 200 && !condition(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return condition();
  }

 private:
  std::string _old_tmpdir;
};

TEST_F(SelfUpdateITest, DownloadsPrivatelyOpensDetachedAndKeepsTheFileForTheInstaller) {
  const std::string url = sim.add_download("setup.pkg", "INSTALLER");
  // Returns while the opener still runs: nothing waits for an installer.
  EXPECT_TRUE(plugin->self_update(url, self_update_file_name(url)));
  // The opener runs detached, so its record may appear only after `self_update` has returned.
  ASSERT_TRUE(eventually([&] { return Poco::File(record()).exists(); }));
  const auto lines = testing::read_lines(record());
  // Exactly one line means the opener received a single argument, the installer's path.
  ASSERT_EQ(lines.size(), 1u);
  const std::string installer = lines[0];
  // "/setup.pkg" is 10 characters, so this compares the path's tail with the file name.
  EXPECT_EQ(installer.substr(installer.size() - 10), "/setup.pkg");
  EXPECT_EQ(testing::read_file(installer), "INSTALLER");
  struct stat folder {};
  ASSERT_EQ(stat(Poco::Path(installer).parent().toString().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a fresh private folder";
  // The private folder sits directly in the cache folder. Poco renders the directory path with a
  // trailing slash.
  EXPECT_EQ(Poco::Path(installer).parent().parent().toString(), downloads() + "/");
  EXPECT_FALSE(Poco::File(release()).exists());

  // An opener that ended may have handed the file to an installer that has
  // not read it yet: the file stays until the next start clears it.
  testing::write_file(release(), "");
  // Gives the finished opener time to exit, then checks that the download is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::read_file(installer), "INSTALLER");
  remove_update_folders();
  EXPECT_TRUE(update_folders().empty());

  // Empty, "." and ".." are refused as file names, so nothing can be written into or above the
  // private folder.
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(plugin->self_update(url, bad)) << bad;
  // A trailing slash or ".." segments leave no usable last segment, and the result is empty.
  EXPECT_EQ(self_update_file_name("https://x/dir/"), "");
  EXPECT_EQ(self_update_file_name("https://x/a/../.."), "");
  EXPECT_EQ(self_update_file_name("https://x/a/setup.pkg"), "setup.pkg");
}

TEST_F(SelfUpdateITest, RefusesHttpRedirectsToHttpAndOversizedFiles) {
  const std::string https_url = sim.add_download("setup.pkg", "INSTALLER");
  KovaSim::Object file(new Poco::JSON::Object);
  file->set("name", "plain.pkg");
  file->set("text", "INSTALLER");
  // The same installer text, served over plain http.
  const std::string http_url = sim.call("POST", "/files", file)->getValue<std::string>("http_url");
  const struct {
    std::string url;
    std::string redirect;  // empty: none
    long long max_bytes;
    const char* logged;
  } cases[] = {
      {http_url, "", 1 << 20, "the update from \"http://"},
      {https_url, http_url, 1 << 20, "the update redirected to \"http://"},
      {https_url, "", 8, "the update is larger than 8 bytes; it is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.redirect);
    // Clears any redirect queued by the previous case.
    sim.clear_responses("download");
    if (!c.redirect.empty()) {
      // A queued 302 whose Location header points at the plain-http copy.
      KovaSim::Object reply(new Poco::JSON::Object);
      reply->set("endpoint", "download");
      reply->set("status", 302);
      reply->set("body", "");
      KovaSim::Object headers(new Poco::JSON::Object);
      headers->set("Location", c.redirect);
      reply->set("headers", headers);
      sim.call("POST", "/responses", reply);
    }
    // "INSTALLER" is 9 bytes, so the 8-byte limit refuses it, while 1 << 20 (1 MiB) admits it.
    app_config().setInt64("self_update.max_bytes", c.max_bytes);
    testing::CapturedLog log;
    EXPECT_FALSE(plugin->self_update(c.url, "setup.pkg"));
    EXPECT_TRUE(log.contains(c.logged)) << (log.texts().empty() ? "" : log.texts().back());
    // No record means the opener never ran.
    EXPECT_FALSE(Poco::File(record()).exists()) << "nothing opened";
    // A refused download must also remove the private folder it created.
    EXPECT_TRUE(update_folders().empty()) << "nothing left behind";
  }
}

// Private folders, as downloads leave them, in the cache folder and where
// earlier versions downloaded.
TEST_F(SelfUpdateITest, FoldersLeftByAnEarlierRunAreRemoved) {
  for (const std::string& parent : {tmp(), downloads()}) {
    // The same folder name is planted in both parents, with the private 0700 mode a download gives
    // it.
    testing::write_file(parent + "/quorlin-update-Ab12Cd/setup.pkg", "OLD");
    ASSERT_EQ(chmod((parent + "/quorlin-update-Ab12Cd").c_str(), 0700), 0);
  }
  // A folder without the update prefix must survive the cleanup.
  Poco::File(tmp() + "/someone-else").createDirectories();
  remove_update_folders();
  EXPECT_TRUE(update_folders().empty());
  EXPECT_TRUE(Poco::File(tmp() + "/someone-else").exists());
}

}  // namespace
}  // namespace qrl
