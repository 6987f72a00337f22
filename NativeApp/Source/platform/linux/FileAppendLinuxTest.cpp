// Clearing old private folders: only the user's own 0700 folders of the
// prefix go, and no link leads the removal anywhere else.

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

}  // namespace
}  // namespace qrl
