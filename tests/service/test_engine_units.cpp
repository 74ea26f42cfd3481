// The engine's units reached without the engine: the batch file's replace, discard and
// archive; the scan's store lookup, skip reasons and the stop check between rows; the
// run report's records and the stale-upload alert's spacing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"
#include "prism/uTavrioPrismAPI.h"
#include "service/uTavrioBatchFile.h"
#include "service/uTavrioInventoryScan.h"
#include "service/uTavrioRunReport.h"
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
  // The marker is written in binary mode so its CR LF stays byte-exact; each test compares the
  // file against "LAST\r\n" or checks that it was replaced.
  void SetUp() override {
    fs::create_directories(Archive);
    std::ofstream(Path, std::ios::binary) << "LAST\r\n";
  }
  // Lists only regular files, sorted, so a listing of Folder leaves out the Archive subfolder and
  // can be compared with a fixed vector whatever order the directory iterator returns.
  std::vector<std::string> Files(const std::string& ADir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ADir))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Members are initialised in declaration order, so Root must come first: Folder, Archive and
  // Path are all built from it.
  TempFolder Root{"batchfile"};
  std::string Folder = Root.Path();
  std::string Archive = Root / "Archive";
  std::string Path = Root / "K1.csv";
};

TEST_F(BatchFileUnit, AnUnwoundBatchLeavesTheLastCompleteOneAndNoTemporaryFile) {
  // Creating the stream already makes the temporary file beside Path, before any scope owns it.
  std::unique_ptr<TAnsiTextStream> stream = CreateBatchStream(Path);
  EXPECT_TRUE(fs::exists(BatchTempPath(Path)));
  try {
    // No Commit happens before the throw, so leaving this scope during unwinding must discard the
    // written line and the temporary file.
    TBatchFileScope batch(Path, stream, Archive);
    stream->WriteLn("NEW,1");
    throw std::runtime_error("the page failed");
  } catch (const std::runtime_error&) {
  }
  // The scope empties the caller's unique_ptr when it ends, so no one writes to a stream whose
  // file has gone.
  EXPECT_FALSE(stream);
  // The last complete batch survives untouched, and the listing below shows that the temporary
  // file was removed rather than left beside it.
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
    // After Commit the new content holds Path's place while the scope is still alive.
    batch.Commit();
    // In place, complete, and open for the upload to read from its start.
    EXPECT_EQ(ReadWholeFile(Path), "NEW,1\r\nNEW,2\r\n");
    EXPECT_FALSE(fs::exists(BatchTempPath(Path)));
    ASSERT_TRUE(stream && stream->Stream());
    // Two lines of "NEW,n\r\n" are 7 bytes each, so 7 + 7 = 14.
    EXPECT_EQ(BatchFileSize(Path, stream.get()), 14);
  }
  EXPECT_FALSE(stream);
  // Leaving a committed scope moves the batch out of Folder, and the Archive subfolder is not
  // counted because Files skips folders.
  EXPECT_TRUE(Files(Folder).empty());
  const auto archived = Files(Archive);
  ASSERT_EQ(archived.size(), 1u);
  // rfind with position 0 is a prefix test: the archived name must start with "K1-".
  EXPECT_EQ(archived[0].rfind("K1-", 0), 0u) << archived[0];
  EXPECT_EQ(ReadWholeFile(Archive + "/" + archived[0]), "NEW,1\r\nNEW,2\r\n");
}

TEST_F(BatchFileUnit, WithoutAnArchiveFolderTheCommittedBatchStays) {
  // With no archive folder there is nowhere to move the batch, and the committed file must stay at
  // Path instead of being lost.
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
  // The template argument picks the dataset class: the inventory dataset by default, or the base
  // class for the store rows in the lookup test.
  auto ds = std::make_unique<TDataset>(nullptr, "x?", 1000);
  std::string body = AJson;
  ds->LoadPageFromBody(body);
  return ds;
}

TEST(ScanUnit, StoreLookupAndTheReasonsAClientIDIsSkipped) {
  // Store 4 has an empty sid, which gives the case where Prism knows the store but not its SIDs.
  auto stores = Page<TTavrioDataset>(R"([{"subsidiary_number":"1","store_number":"3","subsidiary_sid":"S1","sid":"T3"},
                         {"subsidiary_number":"1","store_number":"4","subsidiary_sid":"S1","sid":""}])");
  const TStringList lookup = BuildStoreLookup(*stores);
  struct Case {
    std::string Value;  // the grouping item's value
    std::string Subsidiary, Stores, SbsSID, StoreSID, Skip;
  };
  // The last case shows that a third colon segment is dropped: "1:3:9,5" parses to subsidiary 1
  // and stores "3,5", and so it is skipped as a multi-store mapping.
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
    // SIDs are filled only when the lookup succeeds; in every skip case except "1:4" both stay
    // empty, while "1:4" still gets the subsidiary SID S1.
    const TStoreSIDs sids = LookupStoreSIDs(lookup, cs);
    EXPECT_EQ(sids.SbsSID, c.SbsSID);
    EXPECT_EQ(sids.StoreSID, c.StoreSID);
    EXPECT_EQ(sids.SkipReason, c.Skip);
  }
  // Surrounding spaces are tolerated, but any non-digit text raises EConvertError instead of
  // yielding a number.
  EXPECT_EQ(SubsidiaryNumber(" 12 "), 12);
  EXPECT_THROW(SubsidiaryNumber("x1"), EConvertError);
}

// A stream that asks the scan to stop once it holds AStopAfter lines.
class TStoppingStream : public TMemoryStream {
 public:
  // The count assumes one Write per output line.
  TStoppingStream(std::atomic<bool>& AFlag, int AStopAfter) : FFlag(AFlag), FLeft(AStopAfter) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    // The flag is set on the AStopAfter-th write: with 3, FLeft goes 2, 1 and then 0 on the third
    // line. Later writes take it below zero, so the flag is set only once.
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
  // Both the abort flag and the close flag must end the read at the same point; each pass sets a
  // different one.
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "abort");
    std::atomic<bool> abort{false}, close{false};
    int rows = 0, current = 0;
    TStringList* row = nullptr;
    TScanContext context{abort, close, rows, current, row};
    // Each pass hands the stream whichever flag it is testing, so only that flag is raised.
    auto* memory = new TStoppingStream(closing ? close : abort, 3);
    TAnsiTextStream out(memory);
    auto inventory = Page(json);
    TBatchCounts counts;
    WriteInventoryLines(*inventory, out, counts, context, 0, false);
    EXPECT_EQ(counts.Processed, 3);
    // The fourth row is never written: the flag raised during the third write is checked before
    // the next row starts.
    EXPECT_EQ(memory->DataString(), "100,2\r\n101,2\r\n102,2\r\n");
    // rows keeps the page's full count of 10, while current stops at 3, the rows actually handled.
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(current, 3);
    EXPECT_EQ(row, nullptr) << "the engine never keeps a row of a dataset that goes";
  }
}

// ---------------------------------------------------------------------------------------
// Run report

TEST(RunReportUnit, EveryClientIDOfARunIsRecordedOnceWithWhatEndedIt) {
  TempFolder root("runreport");
  const std::string path = root / "RunHistory.jsonl";
  TStringList ids;
  // K1 appears twice, under stores 1 and 3 of subsidiary 1, so grouping gives two outcomes and
  // K1's stores become "1:1,3".
  ids.SetText("1.1=K1\n1.2=K2\n1.3=K1");
  {
    // A run that ended before its scan: every client ID fails with the run's problem.
    TRunReport report(path);
    report.StartRun(TRunTrigger::Once, Now());
    std::vector<TBatchOutcome> none;
    report.RecordRun(none, false, "Prism could not be reached; the run was skipped", ids);
    // A scan that ended after K1: K1 keeps its own outcome (recorded once), K2 was not
    // reached and says why.
    report.StartRun(TRunTrigger::Scheduled, Now());
    std::vector<TBatchOutcome> outcomes = PendingOutcomes(GroupClientIDs(ids));
    ASSERT_EQ(outcomes.size(), 2u);
    // The lowercase lookup still finds K1, the first outcome.
    TBatchOutcome* k1 = FindOutcome(outcomes, "k1");
    ASSERT_EQ(k1, &outcomes[0]);
    k1->Problem.clear();
    k1->Written = k1->Transmitted = true;
    k1->Route = "sftp";
    report.RecordBatch(*k1);
    // K1 was already recorded by RecordBatch, so RecordRun adds only K2. That gives two records
    // per run and four in all.
    report.RecordRun(outcomes, true, "the store query failed", ids);
  }
  const TRunHistory h = LoadRunHistory(path);
  ASSERT_EQ(h.Records.size(), 4u) << h.Problem;
  // When an ID is missing, the lambda reports the failure and returns the first record so the test
  // can go on; the ASSERT above guarantees that record exists.
  auto find = [&](TRunTrigger ATrigger, const std::string& AID) -> const TRunRecord& {
    for (const auto& r : h.Records)
      if (r.Trigger == ATrigger && r.ClientID == AID) return r;
    ADD_FAILURE() << AID << " not recorded";
    return h.Records[0];
  };
  for (const char* id : {"K1", "K2"}) {
    const TRunRecord& r = find(TRunTrigger::Once, id);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Reason, "Prism could not be reached; the run was skipped");
  }
  EXPECT_EQ(find(TRunTrigger::Once, "K1").Stores, "1:1,3");
  EXPECT_TRUE(find(TRunTrigger::Scheduled, "K1").Succeeded);
  EXPECT_EQ(find(TRunTrigger::Scheduled, "K1").Route, "sftp");
  EXPECT_FALSE(find(TRunTrigger::Scheduled, "K2").Succeeded);
  EXPECT_EQ(find(TRunTrigger::Scheduled, "K2").Reason, "not processed: the store query failed");
}

TEST(RunReportUnit, TheStaleAlertComesOnlyAfterTwoDaysAndTheIdleTickLooksHourly) {
  const TDateTime now = EncodeDate(2024, 5, 7) + 0.5;
  TStaleUploadAlert alert;
  EXPECT_TRUE(alert.SpacingElapsed(now));
  // The upload is 1.9 days old, which is inside the two-day limit.
  EXPECT_FALSE(alert.Due(now - 1.9, now));
  // A last-upload time of 0 means no upload was recorded, and that must not raise the alert.
  EXPECT_FALSE(alert.Due(0, now)) << "no upload recorded yet is not stale";
  EXPECT_TRUE(alert.Due(now - 2.1, now));
  // 0.9/24 of a day is 54 minutes after now, which is too soon; 1.1/24 is 66 minutes, which is
  // past the hour.
  EXPECT_FALSE(alert.SpacingElapsed(now + 0.9 / 24));
  EXPECT_TRUE(alert.SpacingElapsed(now + 1.1 / 24));
}

}  // namespace
