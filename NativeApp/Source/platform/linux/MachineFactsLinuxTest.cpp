/*
 * Tests the Linux machine-fact helpers. The path joining table and directory modes are checked,
 * along with the logged mkdir failure, brand folders under the sandbox home and symlink
 * resolution. Facts read from the real machine are checked only for their shape.
 */
#include "platform/MachineFacts.h"

#include "TestEnvironment.h"
#include "logging/NativeAppLogging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace qrl::platform {
namespace {

TEST(JoinPath, Table) {
  const struct {
    const char *a, *b, *joined;
  } cases[] = {{"/a/", "/b", "/a/b"}, {"", "x", "x"}, {"x", "", "x"}, {"/a//", "//b/c", "/a/b/c"}};
  for (const auto& c : cases) EXPECT_EQ(join_path(c.a, c.b), c.joined);
  EXPECT_EQ(folder_text("/a/b/c"), "/a/b/");
  EXPECT_EQ(folder_text("plain"), "plain");
}

using MachineFactsLinuxTest = testing::SandboxTest;

TEST_F(MachineFactsLinuxTest, MakeDirectoryModesAndFailures) {
  const std::string folder = sandbox.path("made");
  EXPECT_EQ(make_directory(folder, 0700), 0);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // For an existing folder mkdir is skipped, and chmod with the default 0755 replaces 0700.
  EXPECT_EQ(make_directory(folder, 0), 0) << "existing folder: mode reset to 0755";
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  std::string seen;
  // The lambda captures nothing, so it reaches the test's string through a static pointer.
  static std::string* sink = nullptr;
  sink = &seen;
  set_message_callback([](int, const char* text) { *sink = text; });
  // The parent is missing, so mkdir fails with ENOENT, logs the message and returns that errno.
  EXPECT_NE(make_directory(sandbox.path("missing/child"), 0), 0);
  set_message_callback(nullptr);
  // The expected text is the logged format, with strerror's wording for ENOENT.
  EXPECT_EQ(seen,
            "mkdir(\"" + sandbox.path("missing/child") + "\") failed: No such file or directory");
  EXPECT_TRUE(is_directory(brand_support_folder(2, true)));
  // Without create, only the path is computed, and it lies under the sandbox home.
  EXPECT_EQ(brand_support_folder(1, false), sandbox.home() + "/.local/share/Quorlin");
}

TEST_F(MachineFactsLinuxTest, ResolvedPathFollowsLinks) {
  ASSERT_EQ(make_directories(sandbox.path("lib/app/bin"), 0755), 0);
  ASSERT_EQ(make_directory(sandbox.path("bin"), 0755), 0);
  const std::string real = sandbox.path("lib/app/bin/agent");
  { std::ofstream(real) << "x"; }
  ASSERT_EQ(symlink(real.c_str(), sandbox.path("bin/agent").c_str()), 0);
  EXPECT_EQ(resolved_path(sandbox.path("bin/agent")), real);
  EXPECT_EQ(resolved_path(sandbox.path("bin/../lib/app/bin/agent")), real);
  // realpath fails on a missing path, so the input comes back unchanged.
  EXPECT_EQ(resolved_path(sandbox.path("gone")), sandbox.path("gone")) << "kept as given";
}

// Runs against the real machine, so only success codes and non-empty answers are checked.
TEST(MachineFacts, ShapesOfTheAnswers) {
  std::array<uint8_t, 6> mac{};
  EXPECT_EQ(primary_mac_address(mac), 0);
  EXPECT_FALSE(executable_path().empty());
  EXPECT_FALSE(user_name().empty());
  std::vector<std::string> matches;
  EXPECT_EQ(glob("/proc/self/stat*", matches), 0);
  EXPECT_FALSE(matches.empty());
  EXPECT_GE(processor_clock_ms(), 0);
}

}  // namespace
}  // namespace qrl::platform
