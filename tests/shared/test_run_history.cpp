// The run history file: records survive the round trip through their JSON line, damaged
// files are read as far as they can be and set aside by the writer, a record cut off by a
// crash never costs an earlier one, the file stays bounded, and a reader beside a writer
// never sees a torn record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;
namespace fs = std::filesystem;

namespace {

// Reads a file's bytes unchanged, so a set-aside copy can be compared with what was planted.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Replaces the file with exactly these bytes, which lets cases plant damaged content.
void WriteAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The record ends at AEndUTC (in days), its client starts 1 s earlier and the run 2 s earlier.
// FileSize is 15 bytes per row, so 100 rows give 1500, and only a failed record gets a reason.
TRunRecord Record(const std::string& AClientID, TDateTime AEndUTC, bool AOk, int64_t ARows = 100) {
  TRunRecord r;
  r.RunStart = AEndUTC - 2.0 / 86400;
  r.Start = AEndUTC - 1.0 / 86400;
  r.End = AEndUTC;
  r.ClientID = AClientID;
  r.Stores = "1:1";
  r.Processed = ARows;
  r.Skipped = 2;
  r.Zero = 3;
  r.FileName = AClientID + ".csv";
  r.FileSize = ARows * 15;
  r.Route = "ftp";
  r.Succeeded = AOk;
  if (!AOk) r.Reason = "the batch file was not uploaded";
  return r;
}

class RunHistoryFile : public ::testing::Test {
 protected:
  fs::path Dir;
  std::string Path;
  // Taken once when the fixture is built, so every record's age is measured from the same instant.
  TDateTime NowUTC = LocalToUTC(Now());
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of the template in place, hence tmpl.data(). Every test
    // therefore works in a fresh folder of its own.
    std::string tmpl = (fs::temp_directory_path() / "tavrio-history-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
    Path = (Dir / RunHistoryFileName).string();
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Renders records as the file holds them: the header line if asked for, then one formatted
  // record per line.
  std::string Lines(const std::vector<TRunRecord>& ARecords, bool AHeader = true) {
    std::string s = AHeader ? RunHistoryHeader() + "\n" : std::string();
    for (const auto& r : ARecords) s += FormatRunRecord(r) + "\n";
    return s;
  }
  // Copies moved away by the writer are recognised by ".set-aside-" in their names.
  std::vector<fs::path> SetAside() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(Dir))
      if (e.path().filename().string().find(".set-aside-") != std::string::npos) out.push_back(e.path());
    return out;
  }
};

}  // namespace

TEST(RunRecordLine, RoundTripKeepsEveryMemberAndAwkwardTexts) {
  // The client ID holds a quote, a slash and a backslash. The reason holds a newline, a tab, a
  // control byte, valid UTF-8 and two invalid bytes, so the escaping must keep all of it on one
  // line.
  TRunRecord r = Record("K \"12\"/\\b", 46000.5, false, 4321);
  r.Rejected = 7;
  r.Trigger = TRunTrigger::Immediate;
  r.Reason = std::string("line1\nline2\ttab \x01 ctl \xC3\xA9t\xC3\xA9 bad:\xFF\xC3 end");
  r.Route = "sftp";
  const std::string line = FormatRunRecord(r);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  TRunRecord back;
  std::string err;
  ASSERT_TRUE(ParseRunRecord(line, back, err)) << err << "\n" << line;
  EXPECT_EQ(back.ClientID, r.ClientID);
  EXPECT_EQ(back.Processed, 4321);
  EXPECT_EQ(back.Rejected, 7);
  EXPECT_EQ(back.FileSize, r.FileSize);
  EXPECT_EQ(back.Route, "sftp");
  EXPECT_EQ(back.Trigger, TRunTrigger::Immediate);
  EXPECT_FALSE(back.Succeeded);
  // Invalid UTF-8 becomes U+FFFD; the rest comes back as it was.
  EXPECT_EQ(back.Reason, std::string("line1\nline2\ttab \x01 ctl \xC3\xA9t\xC3\xA9 bad:\xEF\xBF\xBD\xEF\xBF\xBD end"));
  // End survives within 1.5 ms, and Seconds comes out as the 1 s between Start and End.
  EXPECT_NEAR(back.End, r.End, 1.5 / 86400000);
  EXPECT_NEAR(back.Seconds(), 1.0, 0.002);
  // Without a rejected count the member stays out and reads back as "not counted".
  TRunRecord plain = Record("K1", 46000.5, true);
  ASSERT_TRUE(ParseRunRecord(FormatRunRecord(plain), back, err));
  EXPECT_EQ(back.Rejected, -1);
  EXPECT_EQ(back.ArchiveName, "");
  EXPECT_EQ(back.Checksum, "");
  // A retry's record names the batch it sent again.
  plain.Trigger = TRunTrigger::Retry;
  plain.ArchiveName = "K1-20240507-060000.csv";
  plain.Checksum = "sha256:" + std::string(64, 'a');
  ASSERT_TRUE(ParseRunRecord(FormatRunRecord(plain), back, err)) << err;
  EXPECT_EQ(back.Trigger, TRunTrigger::Retry);
  EXPECT_EQ(back.ArchiveName, plain.ArchiveName);
  EXPECT_EQ(back.Checksum, plain.Checksum);
}

TEST(RunRecordLine, NotARecord) {
  TRunRecord r;
  std::string err;
  // Each line must be refused: empty or non-object JSON, missing members, stamps that do not
  // parse, a numeric client ID, and a line cut before its closing brace.
  for (const char* line : {"", "[]", "{}", "{\"clientid\":\"K1\"}", "{\"start\":\"x\",\"end\":\"y\",\"clientid\":\"K\",\"ok\":true}",
                           "{\"start\":\"2026-01-01T00:00:00.000Z\",\"end\":\"2026-01-01T00:00:01.000Z\",\"clientid\":1,\"ok\":true}",
                           "{\"start\":\"2026-01-01T00:00:00.000Z\",\"end\":\"2026-01-01T00:00:01.000Z\",\"clientid\":\"K\""})
    EXPECT_FALSE(ParseRunRecord(line, r, err)) << line;
}

TEST_F(RunHistoryFile, DamagedFilesAreReadAsFarAsTheyGo) {
  // A record cut off at the end does not count as damage: the state stays hsOk and IncompleteTail
  // is set. A garbage line between records makes the file hsDamaged, yet the records around it are
  // still read. A version 2 header gives hsFutureVersion and no records at all.
  const std::string good = Lines({Record("K1", NowUTC - 1, true), Record("K2", NowUTC - 0.5, false)});
  const std::string third = FormatRunRecord(Record("K3", NowUTC - 0.1, true));
  struct Case {
    const char* name;
    std::string bytes;
    TRunHistory::TState state;
    size_t records;
    bool incomplete;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"whole", good + third + "\n", TRunHistory::hsOk, 3, false, ""},
      {"empty", "", TRunHistory::hsEmpty, 0, false, "empty"},
      {"header only", RunHistoryHeader() + "\n", TRunHistory::hsOk, 0, false, ""},
      {"cut off mid-record", good + third.substr(0, 40), TRunHistory::hsOk, 2, true, "incomplete"},
      {"garbage line between", Lines({Record("K1", NowUTC - 1, true)}) + "{\"clientid\":\"K\x01\n" + third + "\n",
       TRunHistory::hsDamaged, 2, false, "1 line is not"},
      {"no header", Lines({Record("K1", NowUTC - 1, true)}, false), TRunHistory::hsDamaged, 1, false, "no valid header"},
      {"newer version", "{\"format\":\"TavrioPrismRunHistory\",\"version\":2}\n" + third + "\n",
       TRunHistory::hsFutureVersion, 0, false, "newer version"},
  };
  for (const auto& c : cases) {
    WriteAll(Path, c.bytes);
    const TRunHistory h = LoadRunHistory(Path);
    EXPECT_EQ(h.State, c.state) << c.name;
    EXPECT_EQ(h.Records.size(), c.records) << c.name;
    EXPECT_EQ(h.IncompleteTail, c.incomplete) << c.name;
    if (*c.problem) {
      EXPECT_NE(h.Problem.find(c.problem), std::string::npos) << c.name << ": " << h.Problem;
    } else {
      EXPECT_TRUE(h.Problem.empty()) << c.name << ": " << h.Problem;
    }
  }
  fs::remove(Path);
  // A missing file has its own state, distinct from hsEmpty.
  EXPECT_EQ(LoadRunHistory(Path).State, TRunHistory::hsMissing);
  // Not readable (a folder where the file should be).
  fs::create_directory(Path);
  const TRunHistory h = LoadRunHistory(Path);
  EXPECT_EQ(h.State, TRunHistory::hsUnreadable);
  EXPECT_NE(h.Problem.find("cannot be read"), std::string::npos) << h.Problem;
}

// Prepare must move a cut-off, garbled or newer-version file aside byte for byte and start a fresh
// file with the records it could read. Empty, missing and sound files stay where they are. In
// every case the file then loads as hsOk with no incomplete tail.
TEST_F(RunHistoryFile, WriterSetsDamagedFilesAsideAndKeepsWhatCouldBeRead) {
  const std::string good = Lines({Record("K1", NowUTC - 1, true), Record("K2", NowUTC - 0.5, false)});
  struct Case {
    const char* name;
    std::string bytes;
    size_t kept;  // records in the new file
    bool setAside;
  };
  const std::vector<Case> cases = {
      {"cut off mid-record", good + "{\"run\":\"2026-", 2, true},
      {"garbage line", good + "not json\n", 2, true},
      {"newer version", "{\"format\":\"TavrioPrismRunHistory\",\"version\":9}\n{\"whatever\":1}\n", 0, true},
      {"empty", "", 0, false},
      {"missing", "", 0, false},
      {"sound", good, 2, false},
  };
  for (const auto& c : cases) {
    // Copies set aside by the previous case are deleted, so each case counts only its own.
    for (auto& p : SetAside()) fs::remove(p);
    fs::remove_all(Path);
    // The "missing" case plants nothing, so Path is absent when the writer starts.
    if (std::string(c.name) != "missing") WriteAll(Path, c.bytes);
    TRunHistoryWriter w(Path);
    ASSERT_TRUE(w.Prepare()) << c.name;
    const TRunHistory h = LoadRunHistory(Path);
    EXPECT_EQ(h.State, TRunHistory::hsOk) << c.name << ": " << h.Problem;
    EXPECT_FALSE(h.IncompleteTail) << c.name;
    EXPECT_EQ(h.Records.size(), c.kept) << c.name;
    const auto aside = SetAside();
    ASSERT_EQ(aside.size(), c.setAside ? 1u : 0u) << c.name;
    if (c.setAside) {
      EXPECT_EQ(ReadAll(aside[0]), c.bytes) << c.name << ": the damaged file is kept as it was";
    }
    // The writer goes on appending to the new file.
    ASSERT_TRUE(w.Append(Record("K9", NowUTC, true))) << c.name;
    EXPECT_EQ(LoadRunHistory(Path).Records.size(), c.kept + 1) << c.name;
  }
  // A file the service cannot read (here: a folder in its place) is set aside too.
  for (auto& p : SetAside()) fs::remove_all(p);
  fs::remove_all(Path);
  fs::create_directory(Path);
  TRunHistoryWriter w(Path);
  ASSERT_TRUE(w.Prepare());
  EXPECT_EQ(LoadRunHistory(Path).State, TRunHistory::hsOk);
  EXPECT_EQ(SetAside().size(), 1u);
}

TEST_F(RunHistoryFile, ACrashMidWriteNeverCostsAnEarlierRecord) {
  TRunHistoryWriter w(Path);
  ASSERT_TRUE(w.Prepare());
  ASSERT_TRUE(w.Append(Record("K1", NowUTC - 0.2, true)));
  ASSERT_TRUE(w.Append(Record("K2", NowUTC - 0.1, false)));
  // A writer that died half-way through its write.
  const std::string torn = FormatRunRecord(Record("K3", NowUTC - 0.05, true));
  // Half of a third record is appended behind the writer's back.
  std::ofstream(Path, std::ios::binary | std::ios::app) << torn.substr(0, torn.size() / 2);
  TRunHistory h = LoadRunHistory(Path);
  ASSERT_EQ(h.Records.size(), 2u);
  EXPECT_TRUE(h.IncompleteTail);
  // The next record (another process, no Prepare) stands on a line of its own.
  TRunHistoryWriter other(Path);
  ASSERT_TRUE(other.Append(Record("K4", NowUTC, true)));
  h = LoadRunHistory(Path);
  ASSERT_EQ(h.Records.size(), 3u);
  EXPECT_EQ(h.Records[0].ClientID, "K1");
  EXPECT_EQ(h.Records[1].ClientID, "K2");
  EXPECT_EQ(h.Records[2].ClientID, "K4");
  // That writer had not read the file yet: it did so, found the torn line, set the file
  // aside and went on with a sound one.
  EXPECT_EQ(h.State, TRunHistory::hsOk);
  // BadLines is 0 because the torn line went out with the set-aside copy instead of staying in the
  // file.
  EXPECT_EQ(h.BadLines, 0);
  const auto aside = SetAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(ReadAll(aside[0]).find(torn.substr(0, torn.size() / 2)), std::string::npos);
}

TEST_F(RunHistoryFile, BoundedByCountAndAge) {
  // 10,600 records, the first 300 older than 90 days.
  std::vector<TRunRecord> records;
  for (int i = 0; i < 10600; ++i)
    records.push_back(Record("K" + std::to_string(i % 5), i < 300 ? NowUTC - 100 + i * 0.001 : NowUTC - 50 + i * 0.0001,
                             i % 7 != 0, i));
  WriteAll(Path, Lines(records));
  TRunHistoryWriter w(Path);
  ASSERT_TRUE(w.Prepare());
  TRunHistory h = LoadRunHistory(Path);
  // The 300 records past 90 days go by age, then the oldest remaining 300 go by count: 10,600 -
  // 300 - 10,000 leaves Processed 600 as the first record kept.
  ASSERT_EQ(h.Records.size(), static_cast<size_t>(RunHistoryMaxRecords));
  EXPECT_EQ(h.Records.front().Processed, 600) << "the newest 10,000 are kept";
  EXPECT_EQ(h.Records.back().Processed, 10599);
  // Age alone: 20 records, 5 of them older than 90 days (past the compaction's slack).
  records.clear();
  for (int i = 0; i < 20; ++i) records.push_back(Record("K1", i < 5 ? NowUTC - 95 : NowUTC - 1 + i * 0.01, true, i));
  WriteAll(Path, Lines(records));
  TRunHistoryWriter w2(Path);
  ASSERT_TRUE(w2.Prepare());
  h = LoadRunHistory(Path);
  ASSERT_EQ(h.Records.size(), 15u);
  // Five records at 95 days are dropped and 15 recent ones stay, so the first kept has Processed
  // 5.
  EXPECT_EQ(h.Records.front().Processed, 5);
}

// A thread reloads the file continuously while 400 records of about 3 KB each are appended. bad
// adds the bad lines and every load that is not hsOk, and shrank counts loads with fewer records
// than the previous load. Both must stay 0, and at least one read must have happened.
TEST_F(RunHistoryFile, AReaderBesideAWriterNeverSeesATornRecord) {
  TRunHistoryWriter w(Path);
  ASSERT_TRUE(w.Prepare());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0}, shrank{0};
  std::thread reader([&] {
    size_t last = 0;
    while (!done) {
      const TRunHistory h = LoadRunHistory(Path);
      bad += h.BadLines + (h.State != TRunHistory::hsOk);
      if (h.Records.size() < last) ++shrank;
      last = h.Records.size();
      ++reads;
    }
  });
  TRunRecord r = Record("K1", NowUTC, true);
  r.FileName = std::string(3000, 'x');  // long lines make a torn read likelier
  for (int i = 0; i < 400; ++i) {
    r.Processed = i;
    ASSERT_TRUE(w.Append(r));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(shrank.load(), 0);
  EXPECT_EQ(LoadRunHistory(Path).Records.size(), 400u);
}

TEST_F(RunHistoryFile, AVeryLongReasonIsCut) {
  TRunHistoryWriter w(Path);
  ASSERT_TRUE(w.Prepare());
  TRunRecord r = Record("K1", NowUTC, false);
  r.Reason = std::string(50000, 'e');
  ASSERT_TRUE(w.Append(r));
  const TRunHistory h = LoadRunHistory(Path);
  ASSERT_EQ(h.Records.size(), 1u);
  // The 50,000-character reason is stored as its first 1000 characters followed by "...".
  EXPECT_EQ(h.Records[0].Reason, std::string(1000, 'e') + "...");
}

TEST(RunHistoryQueries, LastRecordPerClientAndLastUpload) {
  std::vector<TRunRecord> rs = {Record("K1", 100, true), Record("k2", 101, false), Record("K1", 102, false),
                                Record("K2", 103, true)};
  rs[3].Route = "none";  // uploads off: not an upload
  // Client IDs that differ only in case, k2 and K2, count as one client, so K1 ends at 102 and K2
  // at 103.
  const auto last = LastRecordPerClient(rs);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].End, 102);
  EXPECT_FALSE(last[0].Succeeded);
  EXPECT_EQ(last[1].End, 103);
  // The K2 success at 103 went by route "none", so the last upload is the one at 100. It is stale
  // at 2.01 days but not at 1.99, and a last upload of 0 is never reported stale.
  EXPECT_EQ(LastSuccessfulUpload(rs), 100);
  EXPECT_TRUE(UploadIsStale(100, 102.01));
  EXPECT_FALSE(UploadIsStale(100, 101.99));
  EXPECT_FALSE(UploadIsStale(0, 500));
}
