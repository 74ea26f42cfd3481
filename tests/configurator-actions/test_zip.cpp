// TKwSystemZip: entries named by the files' own names, Deflate, the trace, and the
// failures of the operations.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ActionsTestEnv.h"
#include "shared/uKwZip.h"

namespace tavrio::test {
namespace {

struct TEntry {
  std::string Data;
  uint16_t Method = 0;
};

// The archive read back with libzip's reader: entry name -> data and method.
std::vector<std::pair<std::string, TEntry>> ReadZip(const std::string& APath) {
  std::vector<std::pair<std::string, TEntry>> out;
  int err = 0;
  zip_t* za = zip_open(APath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) throw std::runtime_error("cannot open " + APath + " (" + std::to_string(err) + ")");
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    TEntry e;
    e.Method = st.comp_method;
    e.Data.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (st.size) zip_fread(f, e.Data.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, e);
  }
  zip_close(za);
  return out;
}

class ZipTest : public ActionsTest {
 protected:
  std::string Make(const std::string& ARel, const std::string& AContent) {
    const std::string p = *Root / ARel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << AContent;
    return p;
  }
};

TEST_F(ZipTest, FilesGoInUnderTheirOwnNamesDeflated) {
  const std::string big(20000, 'x');
  const std::string a = Make("one/TavrioPrism.cfg", big);
  const std::string b = Make("two/TavrioEnvironment.txt", "environment\r\n");
  const std::string zipPath = *Root / "out.zip";
  {
    TKwSystemZip zip(zipPath, GlobalLogger);
    EXPECT_EQ(zip.NewZip(zipPath), 1);
    EXPECT_EQ(zip.AppendFiles(a, false), 1);
    EXPECT_EQ(zip.AppendFiles(b, true), 1);
    zip.CloseZip();
  }
  const auto entries = ReadZip(zipPath);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "TavrioPrism.cfg");
  EXPECT_EQ(entries[0].second.Data, big);
  EXPECT_EQ(entries[0].second.Method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].first, "TavrioEnvironment.txt");
  EXPECT_EQ(entries[1].second.Data, "environment\r\n");
  EXPECT_EQ(entries[1].second.Method, ZIP_CM_DEFLATE);
  EXPECT_LT(std::filesystem::file_size(zipPath), 2000u);  // compressed, not stored

  const std::string log = LogText();
  for (const std::string& line : std::vector<std::string>{
           "     FZipName......", "     filePattern..." + a, "     recurse.......1",
           "     path.........." + Root->Path() + "/two/", "     Files:", "          " + b, "     Completed without error"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  for (const char* area : {"Init", "NewZip", "AppendFiles", "CloseZip", "Fini"})
    EXPECT_NE(log.find(std::string(area)), std::string::npos) << area;
}

TEST_F(ZipTest, WildcardsMatchFilesAndAFolderPatternFails) {
  Make("src/a.txt", "a");
  Make("src/b.txt", "b");
  Make("src/c.log", "c");
  const std::string zipPath = *Root / "w.zip";
  {
    TKwSystemZip zip(zipPath, GlobalLogger);
    zip.NewZip(zipPath);
    EXPECT_EQ(zip.AppendFiles(*Root / "src/*.txt", false), 2);
    EXPECT_EQ(zip.AppendFiles(*Root / "src/*.none", false), 0);
    // "*" also names the folder's own and parent entries, which are no files.
    EXPECT_THROW(zip.AppendFiles(*Root / "src/*", false), EKwZipException);
  }
  // Freed without CloseZip: nothing half-written is left behind.
  EXPECT_FALSE(std::filesystem::exists(zipPath));
  const std::string log = LogText();
  EXPECT_NE(log.find("EKwZipException"), std::string::npos) << log;
  EXPECT_NE(log.find("is a folder"), std::string::npos) << log;
}

TEST_F(ZipTest, FailuresAreLoggedAndRaised) {
  const std::string a = Make("x/a.txt", "a");
  const std::string existing = Make("exists.zip", "not a zip");
  {
    TKwSystemZip zip(existing, GlobalLogger);
    EXPECT_EQ(zip.NewZip(existing), 0);  // an existing file is not opened
    EXPECT_THROW(zip.AppendFiles(a, false), EKwZipException);
  }
  EXPECT_EQ(ReadWholeFile(existing), "not a zip");
  {
    const std::string zipPath = *Root / "dup.zip";
    TKwSystemZip zip(zipPath, GlobalLogger);
    zip.NewZip(zipPath);
    zip.AppendFiles(a, false);
    // A second entry of the same name would make the archive ambiguous; it is refused.
    EXPECT_THROW(zip.AppendFiles(Make("y/a.txt", "other"), false), EKwZipException);
    zip.CloseZip();
    const auto entries = ReadZip(zipPath);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.Data, "a");
  }
  {
    const std::string zipPath = *Root / "nofolder/sub/z.zip";
    TKwSystemZip zip(zipPath, nullptr);  // no logger: still raises
    // libzip writes the archive at close: a folder that does not exist fails there.
    zip.NewZip(zipPath);
    zip.AppendFiles(a, false);
    EXPECT_THROW(zip.CloseZip(), EKwZipException);
  }
  EXPECT_NE(LogText().find("NewZip"), std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
