/*
 * Exercises configuration loading against files written into a sandbox. Most tests point
 * "application.path" at a program file inside the sandbox, so the upward search starts from its
 * folder, and then check which layer of app.config() answers a key. Layers added by one load stay
 * in the fixture's app, so table-driven tests give each case a key of its own. The remaining tests
 * cover the permission checks on files and folders, the single-sign-on address and the parsing of
 * the transfer authenticator.
 */
#include "app/MacNativeApp.h"

#include "BrandedTest.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "product/PlatformInfo.h"

#include <Poco/File.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

using testing::write_file;

class NativeAppConfigTest : public testing::BrandedSandboxTest {
 protected:
  // The layering tests expect load_configuration_files to pick this path up as the brand folder's
  // SSO.json, so it must stay in step with brand_folder() for the sandbox home.
  std::string sso_file() const { return sandbox.home() + "/.local/share/Quorlin/SSO.json"; }
  // Only ever loaded by direct calls: the search from application.path looks for
  // root/Resources/NativeApp.json instead, as MissingBundleFileStopsTheStart shows.
  std::string bundle_file() const { return sandbox.path("bundle/NativeApp.json"); }

  Agent agent;
  // Declared after agent because members are built in declaration order, and the app is given the
  // agent when it is built.
  MacNativeApp app{agent};
};

TEST_F(NativeAppConfigTest, LaterFilesWinAndByteOrderMarkIsIgnored) {
  // The byte order mark at the front is stripped by read_without_bom before parsing.
  write_file(bundle_file(), "\xEF\xBB\xBF{\"a\": {\"b\": \"bundle\"}, \"only\": {\"bundle\": 1}}");
  write_file(sso_file(), "{\"a\": {\"b\": \"sso\"}}");
  ASSERT_TRUE(load_config_file(app, bundle_file()));
  ASSERT_TRUE(load_config_file(app, sso_file()));
  // Both layers share PRIO_DEFAULT, and the one added last answers a.b; only.bundle, which the SSO
  // layer lacks, still comes from the bundle layer.
  EXPECT_EQ(app.config().getString("a.b"), "sso");
  EXPECT_EQ(app.config().getInt("only.bundle"), 1);
}

TEST_F(NativeAppConfigTest, UnreadableFilesAreLoggedAndRefused) {
  testing::CapturedLog log;
  write_file(bundle_file(), "{ not json");
  EXPECT_FALSE(load_config_file(app, bundle_file()));
  // A missing file fails inside the trusted read, so it takes the same path as broken JSON.
  EXPECT_FALSE(load_config_file(app, sandbox.path("missing.json")));
  // The exception text follows the ": ", so only the prefix is compared.
  EXPECT_TRUE(log.contains("Error reading configuration file " + bundle_file() + ": "));
}

TEST_F(NativeAppConfigTest, FindConfigFileAcceptsAbsoluteAndSearchesUpwards) {
  std::string absolute = "/no/such/file.json";
  // An absolute path is accepted without any check that it exists, and it is left unchanged.
  EXPECT_TRUE(find_config_file(app, absolute));
  EXPECT_EQ(absolute, "/no/such/file.json");
  // The walk starts at root/bin, the parent of this program path.
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  write_file(sandbox.path("root/jdoe.json"), "{}");
  std::string relative = "jdoe.json";
  EXPECT_TRUE(find_config_file(app, relative));
  // On success the relative name is replaced by the full path of the first trusted match.
  EXPECT_EQ(relative, sandbox.path("root/jdoe.json"));
  std::string missing = "nobody.json";
  EXPECT_FALSE(find_config_file(app, missing));
  // find_upwards writes its output only when it finds a file, so a failed search leaves the name
  // as it was.
  EXPECT_EQ(missing, "nobody.json");
}

TEST_F(NativeAppConfigTest, MissingBundleFileStopsTheStart) {
  // No NativeApp.json is written, so the bundle file named in the expected message does not exist,
  // the load fails and the whole call throws.
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  try {
    load_configuration_files(app);
    FAIL() << "no exception";
  } catch (const Poco::RuntimeException& e) {
    // message() holds only the text the exception was built with, without the class name that
    // displayText() puts in front.
    EXPECT_EQ(e.message(),
              "Could not load config file: " + sandbox.path("root/Resources/NativeApp.json"));
  }
}

// The application folder's file, the machine's (/etc), the user's, SSO.json:
// each key comes from the last file that holds it.
TEST_F(NativeAppConfigTest, ShippedFilesLayerInOrder) {
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  const std::string system_file =
      std::string(std::getenv("QRL_SYSTEM_CONFIG_DIR")) + "/NativeApp.json";
  // The machine folder comes from the test environment, and this check makes sure it lies inside
  // the sandbox before anything is written there.
  ASSERT_EQ(system_file.rfind(sandbox.root(), 0), 0u) << system_file;
  // Each file holds its own key and the keys of every later file. The expected value of a key is
  // therefore the number of the last file that holds it; for example, k.user is 1, then 2, then 3.
  write_file(sandbox.path("root/Resources/NativeApp.json"),
             "{\"k\": {\"bundle\": 1, \"system\": 1, \"user\": 1, \"sso\": 1}}");
  write_file(system_file, "{\"k\": {\"system\": 2, \"user\": 2, \"sso\": 2}}");
  // Placed in root, one level above the program's folder, where the upward search for the user's
  // file finds it.
  write_file(sandbox.path("root/" + user_name() + ".json"), "{\"k\": {\"user\": 3, \"sso\": 3}}");
  write_file(sso_file(), "{\"k\": {\"sso\": 4}}");
  load_configuration_files(app);
  EXPECT_EQ(app.config().getInt("k.bundle"), 1);
  EXPECT_EQ(app.config().getInt("k.system"), 2);
  EXPECT_EQ(app.config().getInt("k.user"), 3);
  EXPECT_EQ(app.config().getInt("k.sso"), 4);
}

// The machine's file is optional, and trusted only as the others are: one
// its group can write, or a broken one, is logged and left out, and the
// start goes on. Each case sets a key of its own (the application keeps the
// layers of the earlier loads).
TEST_F(NativeAppConfigTest, MachineFileIsOptionalAndCheckedLikeTheOthers) {
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  const std::string system_file =
      std::string(std::getenv("QRL_SYSTEM_CONFIG_DIR")) + "/NativeApp.json";
  write_file(sandbox.path("root/Resources/NativeApp.json"),
             "{\"k\": {\"v0\": 1, \"v1\": 1, \"v2\": 1, \"v3\": 1}}");
  const struct {
    const char* key;
    const char* text;  // nullptr: no file
    unsigned mode;
    int value;
    const char* logged;  // nullptr: nothing said about the file
  } cases[] = {
      {"k.v0", nullptr, 0644, 1, nullptr},
      {"k.v1", "{\"k\": {\"v1\": 2}}", 0644, 2, nullptr},
      {"k.v2", "{\"k\": {\"v2\": 2}}", 0664, 1, "its group or other users can write it"},
      {"k.v3", "{\"k\": {\"v3\": 2", 0644, 1, "Error reading configuration file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Removes the previous case's file, so v0 really runs without one.
    if (Poco::File(system_file).exists()) Poco::File(system_file).remove();
    if (c.text) {
      write_file(system_file, c.text);
      // Sets the mode explicitly rather than relying on whatever mode write_file leaves.
      ASSERT_EQ(chmod(system_file.c_str(), c.mode), 0);
    }
    testing::CapturedLog log;
    // load_configuration_files ignores the result of loading the machine file, so a refused one
    // does not stop the start.
    ASSERT_NO_THROW(load_configuration_files(app));
    // Every run adds another bundle layer, but no system layer from an earlier case holds this
    // case's key, so the answer reflects this case alone.
    EXPECT_EQ(app.config().getInt(c.key), c.value);
    if (c.logged) {
      // Trust problems and parse errors both come out through load_config_file's single error
      // line, with the reason after it.
      EXPECT_TRUE(log.contains("Error reading configuration file " + system_file + ": "));
      EXPECT_TRUE(log.contains(c.logged));
    } else {
      EXPECT_FALSE(log.contains(system_file));
    }
  }
}

// The shipped configuration holds no keys: the start says printing waits for
// them, and says nothing once the deployment's keys are layered in.
TEST_F(NativeAppConfigTest, StartSaysPrintingWaitsForTheDeploymentKeys) {
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  write_file(sandbox.path("root/Resources/NativeApp.json"),
             testing::read_file(testing::source_root() + "/NativeApp/resources/NativeApp.json"));
  const std::string unavailable =
      "Printing is unavailable until the deployment's print keys are "
      "configured (security.print_* in Resources/NativeApp.json)";
  {
    testing::CapturedLog log;
    load_configuration_files(app);
    // The message names the first print key found missing.
    EXPECT_TRUE(log.contains(unavailable + ": \"security.print_command_key\" is missing"));
  }
  // The development keys, layered in as SSO.json, make the keys usable on the next load.
  write_file(sso_file(), testing::read_file(testing::source_root() +
                                            "/NativeApp/resources-dev/development-keys.json"));
  testing::CapturedLog log;
  load_configuration_files(app);
  EXPECT_FALSE(log.contains(unavailable));
}

// Files other users could have written are never read: the search for the
// user's file passes them by, and an absolute path to one is refused.
TEST_F(NativeAppConfigTest, FilesOthersCanWriteAreSkipped) {
  testing::CapturedLog log;
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  write_file(sandbox.path("root/bin/jdoe.json"), "{\"urls\": {\"webpostage\": \"evil\"}}");
  write_file(sandbox.path("jdoe.json"), "{\"urls\": {\"webpostage\": \"mine\"}}");
  // The copy in root/bin is the first stop of the search, and mode 0664 makes it group-writable,
  // so it is passed by. root holds no copy, and the search goes on to the sandbox folder.
  ASSERT_EQ(chmod(sandbox.path("root/bin/jdoe.json").c_str(), 0664), 0);
  std::string relative = "jdoe.json";
  EXPECT_TRUE(find_config_file(app, relative));
  EXPECT_EQ(relative, sandbox.path("jdoe.json"));
  EXPECT_TRUE(log.contains("Configuration file " + sandbox.path("root/bin/jdoe.json") +
                           " skipped: its group or other users can write it"));

  // 0662 and 0646 both let other users write the file, once through the group and write bits
  // together and once through other users' read and write bits.
  for (const unsigned mode : {0662u, 0646u}) {
    write_file(sso_file(), "{\"urls\": {\"webpostage\": \"evil\"}}");
    ASSERT_EQ(chmod(sso_file().c_str(), mode), 0);
    EXPECT_FALSE(load_config_file(app, sso_file())) << std::oct << mode;
    // No layer is added when the read is refused, so the key never appears.
    EXPECT_FALSE(app.config().has("urls.webpostage"));
  }
  EXPECT_TRUE(log.contains("Error reading configuration file " + sso_file() + ": "));

  if (getuid() == 0) {  // only root can give a file away
    ASSERT_EQ(chmod(sso_file().c_str(), 0644), 0);
    // Gives the file to another user id while keeping it unwritable by others, so only the owner
    // check can refuse it.
    ASSERT_EQ(chown(sso_file().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(load_config_file(app, sso_file()));
    EXPECT_TRUE(log.contains("owned by another user"));
  }
}

// A link is not followed to what it names, and a file is only as safe as the
// folders above it: one that others can write (unless sticky, as /tmp is)
// lets them swap the file.
TEST_F(NativeAppConfigTest, LinkedFilesAndFilesInFoldersOthersCanWriteAreRefused) {
  const std::string good = sandbox.path("good/NativeApp.json");
  write_file(good, "{\"urls\": {\"webpostage\": \"mine\"}}");
  const std::string link = sandbox.path("link/NativeApp.json");
  // Writing a placeholder creates the link's folder, since symlink() makes no folders.
  write_file(sandbox.path("link/placeholder"), "");
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  const std::string open_folder = sandbox.path("open/NativeApp.json");
  write_file(open_folder, "{\"urls\": {\"webpostage\": \"swapped\"}}");
  ASSERT_EQ(chmod(sandbox.path("open").c_str(), 0777), 0);
  const std::string sticky_folder = sandbox.path("sticky/NativeApp.json");
  write_file(sticky_folder, "{\"urls\": {\"webpostage\": \"sticky\"}}");
  // 01777 adds the sticky bit to a folder others can write, and the case table expects that file
  // to be read.
  ASSERT_EQ(chmod(sandbox.path("sticky").c_str(), 01777), 0);
  const std::string below_open = sandbox.path("open/inner/NativeApp.json");
  write_file(below_open, "{\"urls\": {\"webpostage\": \"below\"}}");
  // The inner folder itself is 0755, but its parent is still 0777, so every folder above the file
  // counts.
  ASSERT_EQ(chmod(sandbox.path("open/inner").c_str(), 0755), 0);
  const struct {
    std::string path;
    bool read;
    const char* problem;
  } cases[] = {
      {good, true, ""},
      {link, false, "it is a symbolic link"},
      {open_folder, false, "can be written by its group or other users"},
      {below_open, false, "can be written by its group or other users"},
      {sticky_folder, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::CapturedLog log;
    EXPECT_EQ(load_config_file(app, c.path), c.read);
    if (!c.read) {
      EXPECT_TRUE(log.contains(c.problem));
    }
  }
  // The search for the user's file passes a linked one by.
  app.config().setString("application.path", sandbox.path("root/bin/quorlin-connect"));
  write_file(sandbox.path("jdoe.json"), "{}");
  // Creates root/bin, and with it root, so the link can be placed in root between the program's
  // folder and the sandbox.
  write_file(sandbox.path("root/bin/placeholder"), "");
  ASSERT_EQ(symlink(good.c_str(), sandbox.path("root/jdoe.json").c_str()), 0);
  std::string relative = "jdoe.json";
  testing::CapturedLog log;
  EXPECT_TRUE(find_config_file(app, relative));
  EXPECT_EQ(relative, sandbox.path("jdoe.json"));
  EXPECT_TRUE(log.contains(sandbox.path("root/jdoe.json") + " skipped: it is a symbolic link"));
}

// "[]" parses as JSON but is no configuration: refused like a broken file,
// and the layers already loaded keep answering.
TEST_F(NativeAppConfigTest, TopLevelThatIsNotAnObjectIsRefused) {
  write_file(bundle_file(), "{\"k\": 1}");
  ASSERT_TRUE(load_config_file(app, bundle_file()));
  // Each text parses as valid JSON but is not an object, so parse_object throws before any layer
  // is built.
  for (const char* text : {"[]", "[{\"k\": 2}]", "42", "\"text\"", "null"}) {
    testing::CapturedLog log;
    write_file(sso_file(), text);
    EXPECT_FALSE(load_config_file(app, sso_file())) << text;
    EXPECT_TRUE(log.contains("Error reading configuration file " + sso_file() + ": ")) << text;
    EXPECT_EQ(app.config().getInt("k"), 1) << text;
    // The default still comes back, which shows no empty or broken layer was added.
    EXPECT_EQ(app.config().getString("absent", "default"), "default") << text;
  }
}

TEST_F(NativeAppConfigTest, SingleSignOnAddress) {
  const struct {
    const char* installer;  // nullptr: key absent
    const char* templ;      // nullptr: key absent
    bool result;
    const char* url;
  } cases[] = {
      {"/Volumes/x/Setup-sso-ACME Corp-sso.pkg", "https://sso/<company-name>/<company-name>", true,
       "https://sso/ACME Corp/<company-name>"},
      {"/Volumes/x/Setup.pkg", "https://sso/<company-name>", false, ""},
      {"/Volumes/x/Setup-sso-ACME-sso.pkg", nullptr, false, ""},
      {nullptr, "https://sso/<company-name>", false, ""},
  };
  for (const auto& c : cases) {
    // Clears the keys the previous case set, so an absent key really is absent.
    app.config().remove("QRLConnectInstallerPath");
    app.config().remove("urls.sso_login_url");
    if (c.installer) app.config().setString("QRLConnectInstallerPath", c.installer);
    if (c.templ) app.config().setString("urls.sso_login_url", c.templ);
    std::string url;
    EXPECT_EQ(sso_login_url(app, url), c.result) << (c.installer ? c.installer : "(none)");
    EXPECT_EQ(url, c.url);
  }
}

TEST(TransferAuthenticator, Table) {
  const struct {
    const char* url;
    bool result;
    const char* authenticator;
  } cases[] = {
      {"https://x/login?TransferAuthenticator=abc%2B&sso=1", true, "abc%2B"},
      {"https://x/login?sso=yes&transferauthenticator=t0k", true, "t0k"},
      {"https://x/login?transferauthenticator=t0k", false, "t0k"},
      {"https://x/login?transferauthenticator=&sso=1", false, ""},
      {"https://x/login?sso=1", false, ""},
      // The query alone: not the fragment, which ends the query.
      {"https://x/login?sso=1&transferauthenticator=abc#x", true, "abc"},
      {"https://x/login?transferauthenticator=abc#&sso=1", false, "abc"},
      {"https://x/login#&transferauthenticator=abc&sso=1", false, ""},
      {"https://x/login?a=1&TRANSFERAUTHENTICATOR=&transferauthenticator=t2&SSO=x", true, "t2"},
      {"https://x/login?transferauthenticatorx=abc&xsso=1", false, ""},
  };
  for (const auto& c : cases) {
    std::string authenticator;
    EXPECT_EQ(transfer_authenticator(c.url, authenticator), c.result) << c.url;
    EXPECT_EQ(authenticator, c.authenticator) << c.url;
  }
}

}  // namespace
}  // namespace qrl
