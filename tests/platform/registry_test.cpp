/*
 * Tests the file-backed string registry. The environment variable set in SetUp names the file, and
 * a write creates the file's folder. Each value is kept as one key\name=value line, and key and
 * name match without regard to case or a trailing backslash. Reads give no value when the file,
 * key or name is missing, and writes refuse text that the line format cannot hold.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrio::platform;
namespace fs = std::filesystem;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavrio-registry-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes leftovers from an earlier run with the same process id and test name, so each test
    // starts with no file and no folder.
    fs::remove_all(dir_);
    file_ = (dir_ / "sub" / "registry.ini").string();  // folder created by the first write
    ::setenv("TAVRIO_REGISTRY_FILE", file_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVRIO_REGISTRY_FILE");
    fs::remove_all(dir_);
  }
  std::string Content() const {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string file_;
};

}  // namespace

TEST_F(Registry, UsesTheFileNamedInTheEnvironment) { EXPECT_EQ(RegistryFilePath(), file_); }

TEST_F(Registry, ReadOfMissingFileOrValueIsEmpty) {
  EXPECT_FALSE(RegistryReadString("SOFTWARE\\Tavrio\\Prism", "ServiceDirectory").has_value());
  ASSERT_TRUE(RegistryWriteString("SOFTWARE\\Tavrio\\Prism", "Other", "x"));
  EXPECT_FALSE(RegistryReadString("SOFTWARE\\Tavrio\\Prism", "ServiceDirectory").has_value());
  // A value stored under a deeper key is not found under that key's parent.
  EXPECT_FALSE(RegistryReadString("SOFTWARE\\Tavrio", "Other").has_value());
}

TEST_F(Registry, WriteThenReadWithKeyCaseAndSlashesIgnored) {
  ASSERT_TRUE(RegistryWriteString("SOFTWARE\\OrvexSoftware\\Tavrio\\TavrioPrism\\", "ServiceDirectory",
                                  "/opt/tavrio/bin/"));
  // Backslashes and '=' in the value are stored and read back unchanged; only the name may not
  // contain '='.
  ASSERT_TRUE(RegistryWriteString("SOFTWARE\\Tavrio\\Prism", "ServiceDirectory", "C:\\a=b\\"));
  EXPECT_EQ(RegistryReadString("software\\orvexsoftware\\tavrio\\TAVRIOPRISM", "servicedirectory"),
            "/opt/tavrio/bin/");
  EXPECT_EQ(RegistryReadString("SOFTWARE\\Tavrio\\Prism", "ServiceDirectory"), "C:\\a=b\\");
  // Overwriting keeps one line per value; empty values are values too.
  ASSERT_TRUE(RegistryWriteString("Software\\Tavrio\\Prism", "SERVICEDIRECTORY", ""));
  EXPECT_EQ(RegistryReadString("SOFTWARE\\Tavrio\\Prism", "ServiceDirectory"), "");
  const std::string content = Content();
  // After the overwrite, the line is spelled the way the last write gave the key and name, and the
  // old spelling is gone.
  EXPECT_EQ(content.find("Tavrio\\Prism\\ServiceDirectory"), std::string::npos) << content;
  EXPECT_NE(content.find("Prism\\SERVICEDIRECTORY="), std::string::npos) << content;
  EXPECT_NE(content.find("TavrioPrism\\ServiceDirectory=/opt/tavrio/bin/"), std::string::npos) << content;
}

TEST_F(Registry, RefusesWhatTheFileCannotHoldAndKeepsTheOldValue) {
  ASSERT_TRUE(RegistryWriteString("K", "N", "old"));
  // Line breaks in any part, an '=' in the name and an empty key are all refused, and each refusal
  // leaves the stored value unchanged.
  EXPECT_FALSE(RegistryWriteString("K", "N", "two\nlines"));
  EXPECT_FALSE(RegistryWriteString("K", "N", "cr\rhere"));
  EXPECT_FALSE(RegistryWriteString("K", "a=b", "v"));
  EXPECT_FALSE(RegistryWriteString("K\nX", "N", "v"));
  EXPECT_FALSE(RegistryWriteString("", "N", "v"));
  EXPECT_EQ(RegistryReadString("K", "N"), "old");
  // No temporary files are left beside the registry file.
  for (const auto& e : fs::directory_iterator(fs::path(file_).parent_path()))
    EXPECT_TRUE(e.path().filename() == "registry.ini" || e.path().filename() == "registry.ini.lock")
        << e.path();
}

TEST_F(Registry, UnwritableFolderFails) {
  fs::create_directories(dir_);
  // A regular file where the folder should be makes the write fail, and the read then finds no
  // value.
  std::ofstream(dir_ / "blocker") << "a file, not a folder";
  const std::string bad = (dir_ / "blocker" / "registry.ini").string();
  ::setenv("TAVRIO_REGISTRY_FILE", bad.c_str(), 1);
  EXPECT_FALSE(RegistryWriteString("K", "N", "v"));
  EXPECT_FALSE(RegistryReadString("K", "N").has_value());
}
