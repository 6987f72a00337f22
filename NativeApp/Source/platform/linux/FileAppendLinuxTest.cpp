// Clearing old private folders: only the user's own 0700 folders of the
// prefix go, and no link leads the removal anywhere else. A line file kept
// open follows its path.

#include "platform/FileAppend.h"

#include "TestEnvironment.h"

#include <Poco/File.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

class FileAppendLinuxTest : public testing::SandboxTest {
 protected:
  std::string parent() const { return sandbox.path("cache/quorlin-connect"); }
  std::string victim() const { return sandbox.path("victim"); }
  std::string at(const std::string& name) const { return parent() + "/" + name; }
};

TEST_F(FileAppendLinuxTest, OnlyPrivateFoldersOfTheUserAreRemovedAndLinksAreNotFollowed) {
  testing::write_file(victim() + "/precious.txt", "keep me");
  testing::write_file(victim() + "/inner/also.txt", "keep me too");

  // Ours: made as a download is, holding a link to the victim's folder and
  // to a file of it, and a folder of its own.
  const std::string mine = platform::make_private_folder(parent(), "quorlin-update-");
  struct stat info {};
  ASSERT_EQ(stat(mine.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(parent().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  testing::write_file(mine + "/setup.pkg", "INSTALLER");
  testing::write_file(mine + "/sub/part", "x");
  ASSERT_EQ(symlink(victim().c_str(), (mine + "/folder-link").c_str()), 0);
  ASSERT_EQ(symlink((victim() + "/precious.txt").c_str(), (mine + "/file-link").c_str()), 0);

  // Not ours to remove: a link named like ours, a folder others can enter,
  // one of another name, a plain file.
  ASSERT_EQ(symlink(victim().c_str(), at("quorlin-update-link").c_str()), 0);
  Poco::File(at("quorlin-update-open")).createDirectories();
  ASSERT_EQ(chmod(at("quorlin-update-open").c_str(), 0755), 0);
  Poco::File(at("other-folder")).createDirectories();
  ASSERT_EQ(chmod(at("other-folder").c_str(), 0700), 0);
  testing::write_file(at("quorlin-update-file"), "x");
  bool foreign = false;
  if (getuid() == 0) {  // only root can give a folder away
    Poco::File(at("quorlin-update-foreign")).createDirectories();
    ASSERT_EQ(chmod(at("quorlin-update-foreign").c_str(), 0700), 0);
    ASSERT_EQ(chown(at("quorlin-update-foreign").c_str(), 65534, 65534), 0);
    foreign = true;
  }

  EXPECT_EQ(platform::remove_private_folders(parent(), "quorlin-update-"), 1);
  EXPECT_FALSE(Poco::File(mine).exists());
  EXPECT_EQ(testing::read_file(victim() + "/precious.txt"), "keep me");
  EXPECT_EQ(testing::read_file(victim() + "/inner/also.txt"), "keep me too");
  for (const char* kept :
       {"quorlin-update-link", "quorlin-update-open", "other-folder", "quorlin-update-file"})
    EXPECT_TRUE(Poco::File(at(kept)).exists()) << kept;
  if (foreign) {
    EXPECT_TRUE(Poco::File(at("quorlin-update-foreign")).exists());
  }

  // The parent itself as a link is not walked either.
  const std::string linked_parent = sandbox.path("linked-parent");
  ASSERT_EQ(symlink(parent().c_str(), linked_parent.c_str()), 0);
  const std::string again = platform::make_private_folder(parent(), "quorlin-update-");
  EXPECT_EQ(platform::remove_private_folders(linked_parent, "quorlin-update-"), 0);
  EXPECT_TRUE(Poco::File(again).exists());
}

// Kept open between lines, the file is still the one at the path once the
// recheck has passed: removed, it is made again; replaced by a link, nothing
// more is written.
TEST_F(FileAppendLinuxTest, LineFileFollowsItsPath) {
  const std::string path = sandbox.path("lines.log");
  platform::private_line_file file(std::chrono::milliseconds(0));
  file.append(path, "one");
  ASSERT_EQ(unlink(path.c_str()), 0);
  file.append(path, "two");
  EXPECT_EQ(testing::read_file(path), "two\n");

  testing::write_file(victim(), "precious\n");
  ASSERT_EQ(rename(path.c_str(), sandbox.path("moved.log").c_str()), 0);
  ASSERT_EQ(symlink(victim().c_str(), path.c_str()), 0);
  file.append(path, "through the link");
  EXPECT_EQ(testing::read_file(victim()), "precious\n");
  EXPECT_EQ(testing::read_file(sandbox.path("moved.log")), "two\n");

  // Within the recheck time the open file is written without a look at the path.
  const std::string kept = sandbox.path("kept.log");
  platform::private_line_file slow(std::chrono::hours(1));
  slow.append(kept, "a");
  ASSERT_EQ(rename(kept.c_str(), sandbox.path("kept-moved.log").c_str()), 0);
  slow.append(kept, "b");
  EXPECT_EQ(testing::read_file(sandbox.path("kept-moved.log")), "a\nb\n");
  slow.close();
  slow.append(kept, "c");
  EXPECT_EQ(testing::read_file(kept), "c\n");
}

}  // namespace
}  // namespace qrl
