// The engine's units reached without the engine: the batch file's replace, discard and
// archive; the scan's store lookup, skip reasons and the stop check between rows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"
#include "prism/uTavrioPrismAPI.h"
#include "service/uTavrioBatchFile.h"
#include "service/uTavrioInventoryScan.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioBatchRules.h"

using namespace tavrio;
using namespace tavrio::test;

namespace {

namespace fs = std::filesystem;

// A batch folder with an archive folder and a last complete batch for K1.
class BatchFileUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Archive);
    std::ofstream(Path, std::ios::binary) << "LAST\r\n";
  }
  std::vector<std::string> Files(const std::string& ADir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ADir))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempFolder Root{"batchfile"};
  std::string Folder = Root.Path();
  std::string Archive = Root / "Archive";
  std::string Path = Root / "K1.csv";
};

TEST_F(BatchFileUnit, AnUnwoundBatchLeavesTheLastCompleteOneAndNoTemporaryFile) {
  std::unique_ptr<TAnsiTextStream> stream = CreateBatchStream(Path);
  EXPECT_TRUE(fs::exists(BatchTempPath(Path)));
  try {
    TBatchFileScope batch(Path, stream, Archive);
    stream->WriteLn("NEW,1");
    throw std::runtime_error("the page failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(stream);
  EXPECT_EQ(ReadWholeFile(Path), "LAST\r\n");
  EXPECT_EQ(Files(Folder), std::vector<std::string>{"K1.csv"});
  EXPECT_TRUE(Files(Archive).empty());
}

TEST_F(BatchFileUnit, ACommittedBatchReplacesTheLastOneAndIsArchivedWhenLeft) {
  std::unique_ptr<TAnsiTextStream> stream = CreateBatchStream(Path);
  {
    TBatchFileScope batch(Path, stream, Archive);
    stream->WriteLn("NEW,1");
    stream->WriteLn("NEW,2");
    batch.Commit();
    // In place, complete, and open for the upload to read from its start.
    EXPECT_EQ(ReadWholeFile(Path), "NEW,1\r\nNEW,2\r\n");
    EXPECT_FALSE(fs::exists(BatchTempPath(Path)));
    ASSERT_TRUE(stream && stream->Stream());
    EXPECT_EQ(BatchFileSize(Path, stream.get()), 14);
  }
  EXPECT_FALSE(stream);
  EXPECT_TRUE(Files(Folder).empty());
  const auto archived = Files(Archive);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].rfind("K1-", 0), 0u) << archived[0];
  EXPECT_EQ(ReadWholeFile(Archive + "/" + archived[0]), "NEW,1\r\nNEW,2\r\n");
}

TEST_F(BatchFileUnit, WithoutAnArchiveFolderTheCommittedBatchStays) {
  fs::remove_all(Archive);
  std::unique_ptr<TAnsiTextStream> stream = CreateBatchStream(Path);
  {
    TBatchFileScope batch(Path, stream, Archive);
    stream->WriteLn("NEW,1");
    batch.Commit();
  }
  EXPECT_EQ(ReadWholeFile(Path), "NEW,1\r\n");
}

// ---------------------------------------------------------------------------------------
// Scan

template <class TDataset = TTavrioInventoryDataset>
std::unique_ptr<TTavrioDataset> Page(const std::string& AJson) {
  auto ds = std::make_unique<TDataset>(nullptr, "x?", 1000);
  std::string body = AJson;
  ds->LoadPageFromBody(body);
  return ds;
}

TEST(ScanUnit, StoreLookupAndTheReasonsAClientIDIsSkipped) {
  auto stores = Page<TTavrioDataset>(R"([{"subsidiary_number":"1","store_number":"3","subsidiary_sid":"S1","sid":"T3"},
                         {"subsidiary_number":"1","store_number":"4","subsidiary_sid":"S1","sid":""}])");
  const TStringList lookup = BuildStoreLookup(*stores);
  struct Case {
    std::string Value;  // the grouping item's value
    std::string Subsidiary, Stores, SbsSID, StoreSID, Skip;
  };
  const Case cases[] = {
      {"1:3", "1", "3", "S1", "T3", ""},
      {"1:3,5", "1", "3,5", "", "", "it is mapped to more than one store (subsidiary 1, stores 3,5)"},
      {"2:3", "2", "3", "", "", "subsidiary 2, store 3 is not among Prism's active stores"},
      {"1:4", "1", "4", "S1", "", "Prism lists subsidiary 1, store 4 without its SIDs"},
      {"1:3:9,5", "1", "3,5", "", "", "it is mapped to more than one store (subsidiary 1, stores 3,5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    const TClientStores cs = ParseClientStores(c.Value);
    EXPECT_EQ(cs.Subsidiary, c.Subsidiary);
    EXPECT_EQ(cs.Stores, c.Stores);
    const TStoreSIDs sids = LookupStoreSIDs(lookup, cs);
    EXPECT_EQ(sids.SbsSID, c.SbsSID);
    EXPECT_EQ(sids.StoreSID, c.StoreSID);
    EXPECT_EQ(sids.SkipReason, c.Skip);
  }
  EXPECT_EQ(SubsidiaryNumber(" 12 "), 12);
  EXPECT_THROW(SubsidiaryNumber("x1"), EConvertError);
}

// A stream that asks the scan to stop once it holds AStopAfter lines.
class TStoppingStream : public TMemoryStream {
 public:
  TStoppingStream(std::atomic<bool>& AFlag, int AStopAfter) : FFlag(AFlag), FLeft(AStopAfter) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (--FLeft == 0) FFlag = true;
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  std::atomic<bool>& FFlag;
  int FLeft;
};

TEST(ScanUnit, AStopEndsTheReadBetweenRows) {
  std::string json = "[";
  for (int i = 0; i < 10; ++i)
    json += std::string(i ? "," : "") + R"({"sid":")" + std::to_string(i) + R"(","upc":"10)" + std::to_string(i) +
            R"(","sbsinventoryqtys":[{"quantity":2}]})";
  json += "]";
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "abort");
    std::atomic<bool> abort{false}, close{false};
    int rows = 0, current = 0;
    TStringList* row = nullptr;
    TScanContext context{abort, close, rows, current, row};
    auto* memory = new TStoppingStream(closing ? close : abort, 3);
    TAnsiTextStream out(memory);
    auto inventory = Page(json);
    TBatchCounts counts;
    WriteInventoryLines(*inventory, out, counts, context, 0, false);
    EXPECT_EQ(counts.Processed, 3);
    EXPECT_EQ(memory->DataString(), "100,2\r\n101,2\r\n102,2\r\n");
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(current, 3);
    EXPECT_EQ(row, nullptr) << "the engine never keeps a row of a dataset that goes";
  }
}

}  // namespace
