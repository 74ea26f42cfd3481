/*
 * Checks ReadFileVersions, which scans a file for a version marker and returns its file and
 * product versions as four numbers each, or nothing. One test reads the running test program
 * itself and compares the result with versions given at build time. The others write crafted files
 * through the VersionFile fixture, which gives each test its own temporary folder and deletes it
 * afterwards. Text turns a result into dotted form so that expectations can be plain strings.
 */
#include "platform/version.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders.h"

using namespace tavrio::platform;
namespace fs = std::filesystem;

namespace {

std::string Text(const VersionNumbers& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// Pieces kept apart so that this test program holds no second marker of its own.
std::string Marker(const std::string& file, const std::string& product) {
  return std::string("\x01") + "TAVRIO-" + "VERSION\x02" + "FileVersion=" + file +
         ";ProductVersion=" + product + ";\x03";
}

class VersionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so parallel test processes and
    // separate tests never share a folder.
    dir_ = fs::temp_directory_path() /
           ("tavrio-version-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& content) {
    // Files are named f0, f1, and so on in call order. The temporary stream is closed at the end
    // of the next statement, so the whole content, zero bytes included, is on disk before the path
    // is returned.
    const auto p = dir_ / std::string("f").append(std::to_string(n_++));
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path dir_;
  int n_ = 0;
};

}  // namespace

TEST(Version, OwnExecutableCarriesTheProjectVersion) {
  const std::string self = ProgramPath();
  ASSERT_FALSE(self.empty());
  const auto v = ReadFileVersions(self);
  ASSERT_TRUE(v.has_value());
  // CMake versions may have fewer than four parts; compare the leading ones given.
  const std::string file = TAVRIO_EXPECTED_FILE_VERSION, product = TAVRIO_EXPECTED_PRODUCT_VERSION;
  EXPECT_EQ(Text(v->File).rfind(file, 0), 0u) << Text(v->File) << " vs " << file;
  EXPECT_EQ(Text(v->Product).rfind(product, 0), 0u) << Text(v->Product) << " vs " << product;
}

TEST_F(VersionFile, MissingOrMarkerlessFileGivesNothing) {
  EXPECT_FALSE(ReadFileVersions((dir_ / "absent").string()).has_value());
  EXPECT_FALSE(ReadFileVersions(Write("")).has_value());
  // A large file holding no marker at all must also give nothing.
  EXPECT_FALSE(ReadFileVersions(Write(std::string(200000, 'x'))).has_value());
}

TEST_F(VersionFile, RejectsMalformedMarkersAndFindsTheValidOneAfter) {
  const struct {
    const char* what;
    std::string content;
    const char* file;  // nullptr: no version expected
  } cases[] = {
      {"plain", "head" + Marker("1.2.3.4", "5.6.7.8") + "tail", "1.2.3.4"},
      {"limits", Marker("0.0.0.0", "65535.65535.65535.65535"), "0.0.0.0"},
      {"part above 65535", Marker("1.2.3.65536", "1.2.3.4"), nullptr},
      {"three parts", Marker("1.2.3", "1.2.3.4"), nullptr},
      {"letters", Marker("1.2.x.4", "1.2.3.4"), nullptr},
      {"cut short", Marker("1.2.3.4", "1.2.3.4").substr(0, 30), nullptr},
      {"bad one then good one", Marker("9.9.9", "9") + Marker("2.0.0.7", "2.0.0.8"), "2.0.0.7"},
  };
  // Each case is its own file. Only the file version is compared in the loop; the product version
  // is checked once afterwards.
  for (const auto& c : cases) {
    const auto v = ReadFileVersions(Write(c.content));
    if (!c.file) {
      EXPECT_FALSE(v.has_value()) << c.what;
    } else {
      ASSERT_TRUE(v.has_value()) << c.what;
      EXPECT_EQ(Text(v->File), c.file) << c.what;
    }
  }
  const auto v = ReadFileVersions(Write(Marker("1.2.3.4", "5.6.7.8")));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(Text(v->Product), "5.6.7.8");
}

// The file is read in chunks; a marker must be found wherever it straddles a chunk border
// (any power-of-two chunk size from 4 KiB to 1 MiB), the opening bytes or the body alike.
TEST_F(VersionFile, MarkerAcrossChunkBordersIsFound) {
  const std::string marker = Marker("3.1.4.1", "5.9.2.6");
  // The marker starts 'back' bytes before each border. With border 4096 and back 1, 4095 zero
  // bytes come first, so only the marker's first byte lies before the border; back = marker.size()
  // - 1 leaves only its last byte after it.
  for (size_t border : {size_t{4096}, size_t{65536}, size_t{1} << 20}) {
    for (size_t back : {size_t{1}, size_t{7}, size_t{15}, size_t{16}, size_t{30}, marker.size() - 1}) {
      std::string content(border - back, '\0');
      content += marker + std::string(100, 'z');
      const auto v = ReadFileVersions(Write(content));
      ASSERT_TRUE(v.has_value()) << "border " << border << " back " << back;
      EXPECT_EQ(Text(v->File), "3.1.4.1");
      EXPECT_EQ(Text(v->Product), "5.9.2.6");
    }
  }
}
