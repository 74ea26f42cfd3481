#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrio::platform;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavrio-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Make(const std::string& name, const std::string& content) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

}  // namespace

TEST_F(Files, ReplaceFileAtomically) {
  const std::string target = Make("settings.cfg", "old");
  const std::string source = Make("settings.tmp", "new");
  EXPECT_EQ(ReplaceFileAtomically(source, target), "");
  EXPECT_EQ(Read(target), "new");
  EXPECT_FALSE(fs::exists(source));

  // A missing source reports why and leaves the target as it was.
  const std::string err = ReplaceFileAtomically((dir_ / "absent").string(), target);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(Read(target), "new");
}

TEST_F(Files, RestrictToOwnerLeavesOnlyOwnerReadWrite) {
  const std::string p = Make("secret", "x");
  ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
  EXPECT_EQ(RestrictToOwner(p), "");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(RestrictToOwner((dir_ / "absent").string()).empty());
}

TEST_F(Files, FileLastWriteLocalMatchesTheModificationTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::string p = Make("dated", "x");
  // 2024-03-05 14:30:15.250 UTC
  const timespec times[2] = {{1709649015, 250000000}, {1709649015, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  const double expected = 45356.0 + (14 * 3600 + 30 * 60 + 15.25) / 86400.0;
  EXPECT_NEAR(FileLastWriteLocal(p), expected, 0.5 / 86400000.0);

  ::setenv("TZ", "EST5", 1);  // fixed offset, no daylight rules: five hours behind
  EXPECT_NEAR(FileLastWriteLocal(p), expected - 5.0 / 24.0, 0.5 / 86400000.0);
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(FileLastWriteLocal((dir_ / "absent").string()), 0.0);
}

TEST_F(Files, SyncFile) {
  EXPECT_TRUE(SyncFile(Make("data", "x")));
  EXPECT_FALSE(SyncFile((dir_ / "absent").string()));
}

TEST_F(Files, CreateNewFileMakesAPrivateFileAndNeverReusesAName) {
  const std::string p = (dir_ / "fresh").string();
  EXPECT_EQ(CreateNewFile(p, "line\r\n"), "");
  EXPECT_EQ(Read(p), "line\r\n");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing file, a link to one and a dangling link are all refused; nothing is
  // written through them.
  const std::string victim = Make("victim", "precious");
  const std::string link = (dir_ / "link").string();
  const std::string dangling = (dir_ / "dangling").string();
  fs::create_symlink(victim, link);
  fs::create_symlink(dir_ / "created-through-link", dangling);
  for (const std::string& name : {p, link, dangling}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CreateNewFile(name, "overwritten").empty());
  }
  EXPECT_EQ(Read(p), "line\r\n");
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "created-through-link"));
  EXPECT_FALSE(CreateNewFile((dir_ / "absent/file").string(), "x").empty());
}

TEST_F(Files, ExclusiveLockIsHeldAgainstEveryOtherHolderUntilReleased) {
  const std::string lockPath = (dir_ / "cfg.lock").string();
  ExclusiveFileLock first, second;
  ASSERT_EQ(first.Acquire(lockPath, 1000), "");
  EXPECT_TRUE(first.Held());
  // Another open of the same file waits, then gives up with a reason.
  const std::string refused = second.Acquire(lockPath, 50);
  EXPECT_NE(refused.find("held the lock"), std::string::npos) << refused;
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_EQ(second.Acquire(lockPath, 1000), "");
  // A lock file that cannot be made is an error, not a lock.
  ExclusiveFileLock third;
  EXPECT_NE(third.Acquire((dir_ / "missing-folder" / "x.lock").string(), 50), "");
  EXPECT_FALSE(third.Held());
}

// An administrator's program (root) replacing the service account's settings must leave
// them the account's: the replacement takes the replaced file's owner, a new file its
// folder's.
TEST_F(Files, ReplaceFileAtomicallyAsRootKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as others";
  const uid_t folderOwner = 65534, fileOwner = 64999;
  ASSERT_EQ(::chown(dir_.c_str(), folderOwner, folderOwner), 0);
  struct stat st{};

  const std::string fresh = (dir_ / "new.cfg").string();
  EXPECT_EQ(ReplaceFileAtomically(Make("new.tmp", "first"), fresh), "");
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, folderOwner);
  EXPECT_EQ(st.st_gid, folderOwner);

  const std::string target = Make("settings.cfg", "old");
  ASSERT_EQ(::chown(target.c_str(), fileOwner, fileOwner), 0);
  EXPECT_EQ(ReplaceFileAtomically(Make("settings.tmp", "new"), target), "");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, fileOwner);
  EXPECT_EQ(st.st_gid, fileOwner);
  EXPECT_EQ(Read(target), "new");
}

// Likewise the settings lock: made first by root, it must still open for the service account.
TEST_F(Files, LockFileMadeByRootBelongsToTheFolderOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as others";
  const uid_t folderOwner = 65534;
  ASSERT_EQ(::chown(dir_.c_str(), folderOwner, folderOwner), 0);
  const std::string lockPath = (dir_ / "cfg.lock").string();
  ExclusiveFileLock lock;
  ASSERT_EQ(lock.Acquire(lockPath, 1000), "");
  struct stat st{};
  ASSERT_EQ(::stat(lockPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, folderOwner);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
