/*
 * Tests the folder layout under PROGRAMDATA and CreateDirectories. That function creates only the
 * missing folders, parent before child, logs one line for each, and raises EInOutError naming the
 * folder when a file occupies its path. The PROGRAMDATA value is cached once it is non-empty. An
 * unset value falls back to the system data folder, and an empty one gives paths rooted at "/".
 * The registry key strings are fixed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestEnv.h"
#include "shared/uKwExceptions.h"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

class Folders : public test::DataTreeTest {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Matches may overlap, because the search resumes one character past each match: Count("aaaa",
  // "aa") is 3.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(Folders, TreeUnderProgramData) {
  EXPECT_EQ(CommonAppDataFolder(), ProgramData);
  EXPECT_EQ(DataFolder(), ProgramData + "/OrvexSoftware/TavrioPrism");
  EXPECT_EQ(BatchFolder(), DataFolder() + "/Batch");
  EXPECT_EQ(LogFolder(), DataFolder() + "/Logs");
  EXPECT_EQ(DataArchiveFolder(), DataFolder() + "/Archive");
  EXPECT_EQ(BatchArchiveFolder(), BatchFolder() + "/Archive");
  EXPECT_EQ(ConfigFilePath(), DataFolder() + "/TavrioPrism.cfg");
}

TEST_F(Folders, CreatesMissingFoldersInOrderAndLogsEach) {
  CreateDirectories();
  for (const std::string& f : {MakerFolder(), DataFolder(), BatchFolder(), LogFolder(), DataArchiveFolder()})
    EXPECT_TRUE(fs::is_directory(f)) << f;
  // The batch archive folder is never created here, so batches stay in the batch folder until it
  // exists.
  EXPECT_FALSE(fs::exists(BatchArchiveFolder()));
  std::string log = LogText();
  EXPECT_EQ(Count(log, "|CreateDirectories"), 5u) << log;
  size_t last = 0;
  // Each folder's line must come after the previous one's, so parents are created before children.
  for (const std::string& f : {MakerFolder(), DataFolder(), BatchFolder(), LogFolder(), DataArchiveFolder()}) {
    size_t at = log.find("| Creating folder " + f + "\r\n");
    ASSERT_NE(at, std::string::npos) << f << "\n" << log;
    EXPECT_GT(at, last) << "out of order: " << f;
    last = at;
  }
  EXPECT_NE(log.find(" INFO    |CreateDirectories"), std::string::npos);
}

TEST_F(Folders, AllPresentCreatesAndLogsNothing) {
  fs::create_directories(BatchFolder());
  fs::create_directories(LogFolder());
  fs::create_directories(DataArchiveFolder());
  const auto before = fs::last_write_time(DataFolder());
  CreateDirectories();
  // An unchanged write time shows that nothing was created inside the data folder.
  EXPECT_EQ(fs::last_write_time(DataFolder()), before);
  EXPECT_EQ(LogText().find("CreateDirectories"), std::string::npos);
}

TEST_F(Folders, OnlyTheMissingOneIsCreated) {
  fs::create_directories(BatchFolder());
  fs::create_directories(DataArchiveFolder());
  CreateDirectories();
  std::string log = LogText();
  EXPECT_EQ(Count(log, "Creating folder"), 1u) << log;
  EXPECT_NE(log.find("Creating folder " + LogFolder()), std::string::npos);
}

TEST_F(Folders, FailureRaisesWithFolderAndReason) {
  fs::create_directories(MakerFolder());
  // A file where the data folder belongs makes creation fail.
  test::WriteAll(DataFolder(), "a file where the data folder belongs");
  try {
    CreateDirectories();
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find("\"" + DataFolder() + "\""), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("exists"), std::string::npos) << e.Message();
  }
  fs::remove(DataFolder());
  fs::create_directory(DataFolder());
  // The same error is raised when a deeper folder's name is taken by a file.
  test::WriteAll(BatchFolder(), "x");  // the batch folder's name is taken by a file
  EXPECT_THROW(CreateDirectories(), EInOutError);
}

TEST_F(Folders, ValueIsCachedOnceRead) {
  EXPECT_EQ(CommonAppDataFolder(), ProgramData);
  setenv("PROGRAMDATA", (Root + "/elsewhere").c_str(), 1);
  EXPECT_EQ(CommonAppDataFolder(), ProgramData);
  ResetCommonAppDataFolder();
  EXPECT_EQ(CommonAppDataFolder(), Root + "/elsewhere");
}

TEST_F(Folders, ProgramDataUnsetUsesTheSystemDataFolder) {
  unsetenv("PROGRAMDATA");
  ResetCommonAppDataFolder();
  EXPECT_EQ(DataFolder(), "/var/lib/OrvexSoftware/TavrioPrism");
  EXPECT_EQ(ConfigFilePath(), "/var/lib/OrvexSoftware/TavrioPrism/TavrioPrism.cfg");
}

TEST_F(Folders, EmptyValueGivesRootedPathsAndIsReadAgainAtEachUse) {
  int reads = 0;
  std::string value;
  // An empty value isn't kept, so it is read again at each use: the first two calls make two
  // reads. The first non-empty value is kept, so there are three reads in all.
  ResetCommonAppDataFolder([&] {
    ++reads;
    return value;
  });
  EXPECT_EQ(DataFolder(), "/OrvexSoftware/TavrioPrism");
  EXPECT_EQ(LogFolder(), "/OrvexSoftware/TavrioPrism/Logs");
  EXPECT_EQ(reads, 2);
  value = ProgramData;
  EXPECT_EQ(DataFolder(), ProgramData + "/OrvexSoftware/TavrioPrism");
  EXPECT_EQ(BatchFolder(), ProgramData + "/OrvexSoftware/TavrioPrism/Batch");
  EXPECT_EQ(reads, 3);  // kept once it was not empty
}

// The registry key strings are expected exactly, with their backslash separators.
TEST(RegistryKeys, InstallLocationKeys) {
  EXPECT_EQ(ServiceInstallKey("TavrioPrismService"), "SOFTWARE\\OrvexSoftware\\Tavrio\\TavrioPrismService");
  EXPECT_STREQ(InstallLocationKey, "SOFTWARE\\Tavrio\\Prism");
  EXPECT_STREQ(ServiceDirectoryValue, "ServiceDirectory");
}

}  // namespace
}  // namespace tavrio
