// TavrioPrismService as a real process against prism-sim and a pyftpdlib FTP server: the
// uploaded bytes against what this test computes from its own fixture, the faults of Prism,
// the disk and the FTP server, the restart exit, a run-immediately request picked up by a
// running console service, service mode stopped by SIGTERM (also mid-transfer and during
// the settle pause), install and uninstall, settings writers at work during a run.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ServiceSandbox.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioPrismConnectorCommon.h"

using namespace tavrio::test;
using namespace std::chrono_literals;

namespace {

// One fixture item as it is written into the prism-sim JSON; the same values feed ExpectedBatch,
// so the batch is computed from the fixture and not from the program's output.
struct FixtureItem {
  std::string sid;
  // The literal text "null" is the one value that Json writes as an unquoted JSON null instead of
  // a string; an empty string stays an empty JSON string.
  std::string upc;  // "null" for a JSON null
  double qty, so, to;
  // When set, Json leaves all three quantity keys out of the item's records, and ExpectedBatch
  // then takes the available quantity as 0.
  bool qtyMissing = false;
};

// Two stores of subsidiary 1; the items have a record in both with the same numbers.
std::vector<FixtureItem> Items() {
  // Each hand-made item covers one edge: rounding, padding, a missing or null UPC, an
  // over-committed quantity, missing quantities.
  std::vector<FixtureItem> items = {
      {"100", "12345", 10, 3, 2},               // 000000012345,5
      {"101", "", 4, 0, 0},                     // no UPC
      {"102", "null", 4, 0, 0},                 // null UPC
      {"103", "12345678901234", 2, 5, 0},       // over-committed, longer than 12
      {"104", "555", 2.5, 0, 0},                // a half
      {"105", "556", 0, 0, 0, true},            // no quantities given: 0
  };
  // 120 generated items with quantity i % 7, one sales-order unit and no transfer units; each
  // gives i % 7 - 1, which becomes 0 for i % 7 of 0 or 1 (35 of them). There are 126 items in all,
  // and 124 of them have a UPC.
  for (int i = 0; i < 120; ++i) items.push_back({std::to_string(1000 + i), std::to_string(400000 + i), double(i % 7), 1, 0});
  return items;
}

// Builds the prism-sim fixture: one subsidiary, stores 11 and 12, and each item with an identical
// quantity record in both stores, so a client ID for either store must get the same batch.
std::string Json(const std::vector<FixtureItem>& items) {
  std::ostringstream j;
  j << R"({"subsidiaries":[{"sid":"1","number":1,"name":"Main"}],)"
    << R"("stores":[{"sid":"11","store_number":1,"store_code":"001","store_name":"A","subsidiary_sid":"1"},)"
    << R"({"sid":"12","store_number":2,"store_code":"002","store_name":"B","subsidiary_sid":"1"}],"items":[)";
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    // The comma goes before every item except the first, so the items array never ends in a
    // trailing comma.
    if (i) j << ",";
    // The "null" marker becomes a bare JSON null; every other UPC, the empty one included, is
    // written as a quoted string.
    j << R"({"sid":")" << it.sid << R"(","upc":)" << (it.upc == "null" ? "null" : "\"" + it.upc + "\"")
      << R"(,"qtys":[)";
    for (const char* store : {"11", "12"}) {
      // Store "12" is the second record, so only it is preceded by a comma.
      if (store[1] == '2') j << ",";
      j << R"({"subsidiary_sid":"1","store_sid":")" << store << "\"";
      // The record keeps only its subsidiary and store SIDs when quantities are missing, which is
      // the case the program must count as 0.
      if (!it.qtyMissing)
        j << R"(,"quantity":)" << it.qty << R"(,"so_ordered_quantity":)" << it.so
          << R"(,"to_outgoing_ordered_quantity":)" << it.to;
      j << "}";
    }
    j << "]}";
  }
  j << "]}";
  return j.str();
}

// What the batch file must hold, computed here on its own.
std::string ExpectedBatch(const std::vector<FixtureItem>& items) {
  // Each line is the UPC left-padded with zeros to 12, a comma, the available quantity rounded
  // half up, and CRLF. For example, item 100 gives 10 - (3 + 2) = 5, so the line is
  // "000000012345,5".
  std::string out;
  for (const auto& it : items) {
    // Items without a usable UPC produce no line; the run reports them as skipped.
    if (it.upc.empty() || it.upc == "null") continue;
    // Available stock is on-hand minus sales-order and outgoing-transfer quantities. Item 103
    // gives 2 - (5 + 0) = -3, which the next line clamps to 0.
    double a = it.qtyMissing ? 0 : it.qty - (it.so + it.to);
    if (a < 0) a = 0;
    std::string upc = it.upc;
    // Only shorter UPCs are padded: "12345" becomes "000000012345", while the 14-digit UPC of item
    // 103 is left as it is.
    if (upc.size() < 12) upc = std::string(12 - upc.size(), '0') + upc;
    // floor(a + 0.5) rounds halves up, so item 104's 2.5 becomes 3.
    out += upc + "," + std::to_string(static_cast<long long>(std::floor(a + 0.5))) + "\r\n";
  }
  return out;
}

// Prism as seen through a slow link: every request goes through to prism-sim, except the
// inventory pages, which come back one byte every half second for as long as anyone reads.
class TricklingPrism {
 public:
  // Binds a free loopback port and serves on its own thread. Requests under /v1/rest/ are either
  // trickled (inventory) or relayed to the prism-sim at ASimPort.
  explicit TricklingPrism(int ASimPort) : FSimPort(ASimPort) {
    FServer.Get(R"(/v1/rest/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // An inventory page never finishes: it sends "[" and then one space every 500 ms until FStop
      // is set or the client stops reading. A client therefore cannot parse it and can only stop
      // because of a stop request.
      if (req.path.find("/inventory") != std::string::npos) {
        // Set on the first inventory request, so a test can wait until the run is inside the page
        // before it signals.
        FTrickling = true;
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          for (bool first = true; !FStop; first = false) {
            // A failed write means the reader has gone; returning false ends the provider.
            if (!sink.write(first ? "[" : " ", 1)) return false;
            std::this_thread::sleep_for(500ms);
          }
          return false;
        });
        return;
      }
      // Every other request is relayed with only the Auth-* and Accept headers, so the login
      // handshake against prism-sim works unchanged.
      httplib::Client sim("127.0.0.1", FSimPort);
      httplib::Headers headers;
      for (const auto& [name, value] : req.headers)
        if (name.rfind("Auth-", 0) == 0 || name == "Accept") headers.emplace(name, value);
      auto r = sim.Get(req.target.c_str(), headers);
      // Prism-sim could not be reached; the caller gets 502 rather than an empty success.
      if (!r) {
        res.status = 502;
        return;
      }
      res.status = r->status;
      // Only the two session headers are copied back, along with the status, body and content
      // type.
      for (const char* name : {"Auth-Nonce", "Auth-Session"})
        if (r->has_header(name)) res.set_header(name, r->get_header_value(name));
      res.set_content(r->body, r->get_header_value("Content-Type").c_str());
    });
    // bind_to_any_port picks the port before the listener thread starts, so Port() is valid as
    // soon as the constructor returns.
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
  }
  ~TricklingPrism() {
    // FStop is set before the server stops so that a provider loop still writing spaces ends and
    // the listener thread can be joined.
    FStop = true;
    FServer.stop();
    FThread.join();
  }
  int Port() const { return FPort; }
  bool Trickling() const { return FTrickling; }

 private:
  int FSimPort;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false}, FTrickling{false};
};

// Each test gets a ServiceSandbox named "svc-e2e" (its Root, Data and Env, and Run for the service
// executable) plus an FTP folder under Root that FtpServer instances serve.
class ServiceProcess : public ::testing::Test, protected ServiceSandbox {
 protected:
  ServiceProcess() : ServiceSandbox("svc-e2e") { std::filesystem::create_directories(FtpDir); }
  using ServiceSandbox::Run;  // not ::testing::Test's
  std::string FtpDir = Root / "ftp";

  // Every settings change goes through the program's own writeconfig command, so the test writes
  // the same scrambled format the service reads. The helper asserts exit 0 and shows stderr.txt
  // when it fails.
  void WriteConfig(std::vector<std::string> pairs) {
    pairs.insert(pairs.begin(), "writeconfig");
    ASSERT_EQ(Run(pairs), 0) << ReadWholeFile(Root / "stderr.txt");
  }

  void BaseConfig(int simPort, const std::string& ftpHost, const std::string& clientIDs) {
    // Scan interval 3600000 with scanscheduling=0 keeps the schedule an hour away, so in the
    // console and service tests only a run-immediately request starts a run. Loglevel 9 makes the
    // detail lines the tests search for appear in the log.
    WriteConfig({"clientids=" + clientIDs, "scanscheduling=0", "scaninterval=3600000", "prismhostname=127.0.0.1",
                 "prismportnum=" + std::to_string(simPort), "prismusername=sysadmin", "prismpassword=sysadmin",
                 "workstationname=TavrioTest", "ftphost=" + ftpHost, "ftpusername=user", "ftppassword=pw",
                 "upcpadlength=12", "loglevel=9"});
  }

  // Waits until the log holds AText (the program writes it at its own pace).
  bool WaitForLog(const std::string& AText, std::chrono::seconds ALimit = 60s) const {
    // Polls every 100 ms until the deadline. The Logs folder is checked first because Log() is
    // read before the program has created it.
    for (auto until = std::chrono::steady_clock::now() + ALimit; std::chrono::steady_clock::now() < until;) {
      if (std::filesystem::exists(DataPath("Logs")) && Log().find(AText) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The value of a key in the settings file as it is now.
  std::string SettingValue(const std::string& AKey) const {
    // A leading newline is added so a key on the first line matches the same "\nKEY=" pattern.
    // This also keeps a key from matching inside a longer key that ends the same way.
    const std::string text = "\n" + PlainSettings();
    const size_t p = text.find("\n" + AKey + "=");
    if (p == std::string::npos) return {};
    // Skips the newline, the key and '='. For "\nabc=1\r\n" and key "abc", p = 0 and b = 0 + 3 + 2
    // = 5.
    const size_t b = p + AKey.size() + 2;
    // The value runs up to the next '\r'; without one, npos - b makes substr take the rest. A
    // missing key and an empty value both give "", and the settings-writer test relies on this.
    return text.substr(b, text.find('\r', b) - b);
  }

  std::string PlainSettings() const {
    // The settings file is stored scrambled; the same call also produces the scrambled bytes when
    // the pad-length test writes a hand-edited file back.
    return tavrio::ScrambleConfigBytes(ReadWholeFile(DataPath("TavrioPrism.cfg")));
  }
};

TEST_F(ServiceProcess, OnceUploadsWhatTheFixtureComputesTo) {
  const auto items = Items();
  TPrismSimProcess sim({}, Json(items));
  FtpServer ftp(FtpDir, "user", "pw");
  // The quoted entry holds a space and a slash; the upload goes to "K2b.csv", so those characters
  // are left out of the file name.
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port()), "1.1=K1|\"1.2=K 2/b\"");
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out << Log();
  const std::string expected = ExpectedBatch(items);
  // Both stores have identical records, so both client IDs must upload exactly the independently
  // computed batch.
  EXPECT_EQ(ReadWholeFile(FtpDir + "/K1.csv"), expected);
  EXPECT_EQ(ReadWholeFile(FtpDir + "/K2b.csv"), expected);
  // Recomputes the summary counts from the fixture: 2 skipped, 124 processed, and 37 zero (the 35
  // generated items plus items 103 and 105).
  int processed = 0, skipped = 0, zero = 0;
  for (const auto& it : items) {
    if (it.upc.empty() || it.upc == "null") {
      ++skipped;
      continue;
    }
    ++processed;
    // The zero count uses the same rounding as the batch line, so a value that rounds to 0 counts
    // as zero.
    zero += it.qtyMissing || std::floor(it.qty - (it.so + it.to) + 0.5) <= 0;
  }
  EXPECT_NE(out.find("K1: OK processed=" + std::to_string(processed) + " skipped=" + std::to_string(skipped) +
                     " zero=" + std::to_string(zero) + " rejected=0 file=K1.csv uploaded"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("K 2/b: OK processed=124"), std::string::npos) << out;
  // The passwords stay out of the log; the upload time is saved.
  const std::string log = Log();
  // The passwords given in BaseConfig must not be echoed into the log as key=value pairs.
  EXPECT_EQ(log.find("prismpassword=sysadmin"), std::string::npos);
  EXPECT_EQ(log.find("ftppassword=pw"), std::string::npos);
  EXPECT_NE(log.find("Connected to Tavrio site."), std::string::npos);
  EXPECT_NE(log.find("     ...put completed."), std::string::npos);
  // A successful upload records its time in the settings file.
  EXPECT_NE(PlainSettings().find("lastsuccessfulupload="), std::string::npos);
}

TEST_F(ServiceProcess, SlowPrismAndUploadsOffStillWriteTheBatch) {
  // A slow Prism (every request waits) only makes the run longer.
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "150", "--delay-ms", "200"});
  // The FTP host points at a port nothing listens on, which is harmless only because uploads are
  // switched off below.
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "1.1=K1");
  WriteConfig({"useftptouploadfiles=0"});
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  EXPECT_NE(out.find("(uploads off)"), std::string::npos) << out;
  // With uploads off, the batch is still written under the data folder's Batch directory.
  EXPECT_GT(ReadWholeFile(DataPath("Batch/K1.csv")).size(), 0u);
}

struct FaultCase {
  const char* name;
  std::vector<std::string> simArgs;  // generated data with 1500 items (two pages)
  // FtpDrops starts a server that cuts the transfer; FtpDown starts no server at all.
  enum { FtpUp, FtpDown, FtpWrongPassword, FtpDrops } ftp;
  const char* clientIDs;
  const char* logText;  // must appear in the log
  bool prismDown = false;
  // A directory created at the path where the run expects to write or rename a file, so that file
  // operation fails.
  const char* folderInTheWay = nullptr;  // a folder made where the run writes a file
};

TEST_F(ServiceProcess, FaultsAreLoggedAndNothingHalfDoneGoesOut) {
  // Each case names the log text that identifies its failure. Every case must end the run with
  // exit 1 and no complete upload.
  const std::vector<FaultCase> cases = {
      {"Prism down", {}, FaultCase::FtpUp, "1.1=K1", "Database could not be properly accessed; skipping this run...", true},
      {"Prism refuses the login", {"--refuse-login"}, FaultCase::FtpUp, "1.1=K1",
       "Database could not be properly accessed"},
      {"page 2 answers 500", {"--error-page", "2"}, FaultCase::FtpUp, "1.1=K1",
       "ScanInventory while calling ReadInOHQuantities"},
      {"page 2 is malformed", {"--malformed-page", "2"}, FaultCase::FtpUp, "1.1=K1",
       "ScanInventory while calling ReadInOHQuantities"},
      {"page 2 drops the connection", {"--drop-page", "2"}, FaultCase::FtpUp, "1.1=K1",
       "ScanInventory while calling ReadInOHQuantities"},
      // Not errors to HTTP, but no data either: never taken for the end of the inventory.
      {"page 2 answers 204", {"--no-content-page", "2"}, FaultCase::FtpUp, "1.1=K1",
       "page 2 was answered with HTTP status 204"},
      {"page 2 answers 302 without a body", {"--redirect-page", "2"}, FaultCase::FtpUp, "1.1=K1",
       "page 2 was answered with HTTP status 302"},
      {"items without quantities", {"--missing-qty-page", "1"}, FaultCase::FtpUp, "1.1=K1", "ScanInventory while"},
      {"client ID without usable characters", {}, FaultCase::FtpUp, "1.1=/ /",
       "After attempting to open stream, the path to the file was empty"},
      {"two subsidiaries under one client ID", {"--subsidiaries", "2"}, FaultCase::FtpUp, "1.3=K12|2.3=K12",
       "Sbs SID or store SID were blank after lookup based on sbs no and store no -- aborting process"},
      {"the disk refuses the batch file", {}, FaultCase::FtpUp, "1.1=K1", "ScanInventory while opening stream", false,
       "Batch/.K1.csv.part"},
      {"the complete batch cannot take its name", {}, FaultCase::FtpUp, "1.1=K1",
       "ScanInventory while replacing the batch file", false, "Batch/K1.csv"},
      {"FTP server down", {}, FaultCase::FtpDown, "1.1=K1", "SendFTP while connecting to FTP server"},
      {"FTP refuses the login", {}, FaultCase::FtpWrongPassword, "1.1=K1", "The batch file K1.csv was not uploaded"},
      {"FTP drops mid-transfer", {}, FaultCase::FtpDrops, "1.1=K1", "SendFTP while calling FTP Put"},
  };
  // Data and FTP folders are wiped for each case so one case's batch, settings or upload cannot
  // satisfy the next case's checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Data);
    std::filesystem::remove_all(FtpDir);
    std::filesystem::create_directories(Data);
    std::filesystem::create_directories(FtpDir);
    // The case's own simulator flags are added after the base set of one subsidiary, three stores
    // and 1500 items.
    std::vector<std::string> simArgs = {"--subsidiaries", "1", "--stores", "3", "--items", "1500"};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    TPrismSimProcess sim(simArgs);
    std::unique_ptr<FtpServer> ftp;
    // Reserved for FtpDown: a loopback port that no server listens on.
    int ftpPort = UnusedLoopbackPort();
    if (c.ftp != FaultCase::FtpDown) {
      // For FtpWrongPassword the server expects "other" while the configuration sends "pw", so the
      // login is refused.
      ftp = std::make_unique<FtpServer>(FtpDir, "user", c.ftp == FaultCase::FtpWrongPassword ? "other" : "pw",
                                        c.ftp == FaultCase::FtpDrops ? 4096 : -1);
      ftpPort = ftp->Port();
    }
    // For "Prism down" the connector is pointed at an unused port while the simulator keeps
    // running.
    BaseConfig(c.prismDown ? UnusedLoopbackPort() : sim.Port(), "127.0.0.1:" + std::to_string(ftpPort), c.clientIDs);
    // Created after BaseConfig, which itself runs writeconfig in the data folder, and before the
    // run that has to write at that path.
    if (c.folderInTheWay) std::filesystem::create_directories(DataPath(c.folderInTheWay));
    // Snapshot of the configuration before the run, so that keys the run saves can be told apart
    // from configuration keys it must not touch.
    const std::string settingsBefore = PlainSettings();
    std::string out;
    EXPECT_EQ(Run({"once"}, &out), 1) << out;
    const std::string log = Log();
    EXPECT_NE(log.find(c.logText), std::string::npos) << out;
    // Nothing incomplete arrives as if complete: either no file, or (a dropped upload)
    // a file the log reports as not uploaded.
    const bool uploaded = std::filesystem::exists(FtpDir + "/K1.csv") || std::filesystem::exists(FtpDir + "/K12.csv");
    // A dropped transfer may leave a partial file on the server, so that case checks instead that
    // the log reports the batch as not uploaded.
    if (c.ftp == FaultCase::FtpDrops)
      EXPECT_NE(log.find("was not uploaded"), std::string::npos);
    else
      EXPECT_FALSE(uploaded);
    // The failure must reach standard output, either as a client ID's FAILED line or as a
    // run-level "Run: " message.
    EXPECT_TRUE(out.find("FAILED") != std::string::npos || out.find("Run: ") != std::string::npos) << out;
    // The settings file is intact: whatever a run saved, the configuration is unchanged.
    const std::string after = PlainSettings();
    for (const char* key : {"clientids=", "prismportnum=", "prismpassword=", "ftphost=", "ftppassword=", "scaninterval="}) {
      // Extracts a key's whole line, up to '\r'; an empty result means the key is gone.
      auto line = [&](const std::string& text) {
        const size_t p = text.find(key);
        return p == std::string::npos ? std::string() : text.substr(p, text.find('\r', p) - p);
      };
      EXPECT_FALSE(line(after).empty()) << key;
      EXPECT_EQ(line(after), line(settingsBefore));
    }
  }
}

// The batch file is replaced only by a complete batch: a run that fails on a later page, or
// is killed while it reads, leaves the last complete batch for Push Last, and an incomplete
// batch is neither archived nor left beside it.
TEST_F(ServiceProcess, FailedOrKilledRunLeavesTheLastCompleteBatch) {
  // 2500 items in one store make a batch of more than 2000 lines, spread over several pages, so
  // later-page faults hit a run that has already written part of a batch.
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "2500"});
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "1.1=K1");
  WriteConfig({"useftptouploadfiles=0"});
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  const std::string good = ReadWholeFile(DataPath("Batch/K1.csv"));
  ASSERT_GT(std::count(good.begin(), good.end(), '\n'), 2000) << out;
  // The folder is created only after the first complete batch exists, so any file found in it
  // later came from one of the runs below.
  std::filesystem::create_directories(DataPath("Batch/Archive"));  // a complete batch is archived from now on

  // Prism-sim's /sim endpoints change its faults while it runs, so the same instance and data
  // serve every run.
  httplib::Client control(sim.Host(), sim.Port());
  for (const char* fault : {"no_content_page=2", "error_page=3"}) {
    SCOPED_TRACE(fault);
    // Reset before each fault so the faults of earlier iterations do not add up.
    ASSERT_EQ(control.Post((std::string("/sim/reset")).c_str())->status, 200);
    ASSERT_EQ(control.Post((std::string("/sim/faults?") + fault).c_str())->status, 200);
    // A 204 on page 2 and a 500 on page 3 both fail the client ID, and neither may replace,
    // archive or leave behind a partial batch.
    EXPECT_EQ(Run({"once"}, &out), 1) << out;
    EXPECT_NE(out.find("K1: FAILED"), std::string::npos) << out;
    EXPECT_TRUE(ReadWholeFile(DataPath("Batch/K1.csv")) == good) << "the last complete batch was replaced";
    EXPECT_FALSE(std::filesystem::exists(DataPath("Batch/.K1.csv.part")));
    EXPECT_TRUE(std::filesystem::is_empty(DataPath("Batch/Archive"))) << "an incomplete batch was archived";
  }

  // Killed while the pages arrive (each answer takes a while): the batch file is untouched.
  ASSERT_EQ(control.Post("/sim/reset")->status, 200);
  // One second per answer keeps the run reading long enough for the test to see the .part file and
  // kill the process.
  ASSERT_EQ(control.Post("/sim/faults?delay_ms=1000")->status, 200);
  ChildProcess run;
  run.Start({TAVRIO_SERVICE_EXE, "once"}, Env, Root / "killed.err");
  bool writing = false;
  // Waits up to 60 s (600 × 100 ms) for the .part file, which shows that the run has begun writing
  // its batch.
  for (int i = 0; i < 600 && !writing; ++i) {
    std::this_thread::sleep_for(100ms);
    writing = std::filesystem::exists(DataPath("Batch/.K1.csv.part"));
  }
  ASSERT_TRUE(writing) << "the run never started its batch";
  // SIGKILL gives the program no chance to clean up; the complete batch must still be intact.
  run.Signal(SIGKILL);
  run.Wait(30s);
  EXPECT_TRUE(ReadWholeFile(DataPath("Batch/K1.csv")) == good) << "the last complete batch was replaced";
  EXPECT_TRUE(std::filesystem::is_empty(DataPath("Batch/Archive")));

  // The next complete run replaces the file (and archives it, the folder being there).
  ASSERT_EQ(control.Post("/sim/reset")->status, 200);
  // With the faults cleared, a complete run must succeed and leave no .part file.
  EXPECT_EQ(Run({"once"}, &out), 0) << out;
  EXPECT_FALSE(std::filesystem::exists(DataPath("Batch/.K1.csv.part")));
  size_t archived = 0;
  // Exactly one file must be archived, and its content equals the first complete batch.
  for (auto& e : std::filesystem::directory_iterator(DataPath("Batch/Archive"))) {
    ++archived;
    EXPECT_TRUE(ReadWholeFile(e.path().string()) == good) << e.path();
  }
  EXPECT_EQ(archived, 1u);
}

// Rows whose values would make a wrong line are rejected and counted apart; a batch of
// which every row was rejected is not sent; an absurd pad length falls back to 12.
TEST_F(ServiceProcess, RejectedRowsAreCountedAndAnAllRejectedBatchIsNotSent) {
  // Store 11 (BAD) has only UPCs holding commas. Store 12 (GOOD) has 12345 with 7, a comma UPC,
  // and 777 with 2 - 3 = -1, which becomes 0.
  const std::string fixture =
      R"({"subsidiaries":[{"sid":"1","number":1,"name":"Main"}],)"
      R"("stores":[{"sid":"11","store_number":1,"store_code":"001","store_name":"A","subsidiary_sid":"1"},)"
      R"({"sid":"12","store_number":2,"store_code":"002","store_name":"B","subsidiary_sid":"1"}],"items":[)"
      R"({"sid":"201","upc":"1,2","qtys":[{"subsidiary_sid":"1","store_sid":"11","quantity":5}]},)"
      R"({"sid":"202","upc":"3,4","qtys":[{"subsidiary_sid":"1","store_sid":"11","quantity":6}]},)"
      R"({"sid":"301","upc":"12345","qtys":[{"subsidiary_sid":"1","store_sid":"12","quantity":7}]},)"
      R"({"sid":"302","upc":"5,6","qtys":[{"subsidiary_sid":"1","store_sid":"12","quantity":8}]},)"
      R"({"sid":"303","upc":"777","qtys":[{"subsidiary_sid":"1","store_sid":"12","quantity":2,"so_ordered_quantity":3}]}]})";
  TPrismSimProcess sim({}, fixture);
  FtpServer ftp(FtpDir, "user", "pw");
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port()), "1.1=BAD|1.2=GOOD");
  {  // edited by hand: writeconfig refuses a length outside 0..64
    std::string plain = PlainSettings();
    // "upcpadlength=12" is 15 characters long, so exactly that key and value are replaced.
    plain.replace(plain.find("upcpadlength=12"), 15, "upcpadlength=5000000");
    // Written back scrambled and truncated, in the same form writeconfig produces.
    std::ofstream(DataPath("TavrioPrism.cfg"), std::ios::binary | std::ios::trunc) << tavrio::ScrambleConfigBytes(plain);
  }
  std::string out;
  // One failed client ID (BAD, all rows rejected) makes the whole run exit with 1.
  EXPECT_EQ(Run({"once"}, &out), 1) << out;
  EXPECT_NE(out.find("BAD: FAILED processed=0 skipped=0 zero=0 rejected=2"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/BAD.csv")) << "a batch without one usable row was sent";
  EXPECT_FALSE(std::filesystem::exists(DataPath("Batch/BAD.csv")));
  EXPECT_NE(out.find("GOOD: OK processed=2 skipped=0 zero=1 rejected=1 file=GOOD.csv uploaded"), std::string::npos)
      << out;
  // Padding still reaches 12 digits, so the out-of-range pad length fell back to 12. The comma UPC
  // is absent, and 777 appears with 0.
  EXPECT_EQ(ReadWholeFile(FtpDir + "/GOOD.csv"), "000000012345,7\r\n000000000777,0\r\n");
  const std::string log = Log();
  EXPECT_NE(log.find("Item SID: 302: UPC \"5,6\" holds a character that cannot stand in the batch file, rejecting record"),
            std::string::npos);
  EXPECT_NE(log.find("     Rejected....1"), std::string::npos);
  size_t warnings = 0;
  // Counts every occurrence of the warning; there must be exactly one, although two client IDs
  // were processed.
  for (size_t p = 0; (p = log.find("upcpadlength 5000000 is outside 0..64", p)) != std::string::npos; ++p) ++warnings;
  EXPECT_EQ(warnings, 1u);
}

// A client ID whose own mapping is wrong is skipped; the other client IDs are processed.
TEST_F(ServiceProcess, AClientIDWithAWrongMappingIsSkippedAndTheOthersGoOn) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "2", "--items", "150"});
  FtpServer ftp(FtpDir, "user", "pw");
  // BAD names store 99, which does not exist among the two generated stores. TWO is mapped to
  // stores 1 and 2. GOOD1 and GOOD2 share their stores with TWO, yet each must still be processed.
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port()), "1.99=BAD|1.1=GOOD1|1.1=TWO|1.2=TWO|1.2=GOOD2");
  std::string out;
  // The run exits 1 even though two client IDs succeeded.
  EXPECT_EQ(Run({"once"}, &out), 1) << "a failed client ID still fails the run\n" << out;
  EXPECT_NE(out.find("BAD: FAILED"), std::string::npos) << out;
  EXPECT_NE(out.find("TWO: FAILED"), std::string::npos) << out;
  EXPECT_NE(out.find("GOOD1: OK processed="), std::string::npos) << out;
  EXPECT_NE(out.find("GOOD2: OK processed="), std::string::npos) << out;
  EXPECT_GT(ReadWholeFile(FtpDir + "/GOOD1.csv").size(), 0u);
  EXPECT_GT(ReadWholeFile(FtpDir + "/GOOD2.csv").size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/BAD.csv"));
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/TWO.csv"));
  const std::string log = Log();
  EXPECT_NE(log.find("Sbs SID or store SID were blank after lookup based on sbs no and store no -- aborting process"),
            std::string::npos);
  EXPECT_NE(log.find("Client ID BAD skipped: subsidiary 1, store 99 is not among Prism's active stores"),
            std::string::npos);
  EXPECT_NE(log.find("Client ID TWO skipped: it is mapped to more than one store (subsidiary 1, stores 1,2)"),
            std::string::npos);
}

TEST_F(ServiceProcess, SmallBatchWithRestartOnMissingDataEndsWithStatus1AndAFlushedLog) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "50"});
  FtpServer ftp(FtpDir, "user", "pw");
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port()), "1.1=K1");
  // 50 items make the small batch that, with restartonmissingdata set, makes the program give up
  // the run and exit 1 for a restart instead of uploading.
  WriteConfig({"restartonmissingdata=True"});
  EXPECT_EQ(Run({"once"}), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("Database issues detected; restarting service in 10 seconds..."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K1.csv")) << "no transmission before the restart";
}

TEST_F(ServiceProcess, ConsoleServicePicksUpARunImmediatelyRequest) {
  const auto items = Items();
  TPrismSimProcess sim({}, Json(items));
  FtpServer ftp(FtpDir, "user", "pw");
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port()), "1.1=K1");
  ChildProcess console;
  // /CONSOLE runs the service loop in the foreground; stdin is kept open so the test can end it
  // with "x".
  console.Start({TAVRIO_SERVICE_EXE, "/CONSOLE"}, Env, Root / "console.err", /*stdin*/ true);
  ASSERT_TRUE(console.WaitForLine("Ready. ", 60s)) << console.Output();
  // The schedule is an hour away, so no upload can exist before the request is written.
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K1.csv")) << "the hourly schedule has not come yet";
  WriteConfig({"runimmediate=1"});
  // One idle tick (5 s) reschedules to one second from then.
  ASSERT_TRUE(console.WaitForLine("Run completed.", 60s)) << console.Output();
  EXPECT_EQ(ReadWholeFile(FtpDir + "/K1.csv"), ExpectedBatch(items));
  // The run removes runimmediate=1 from the settings file, so the request does not start another
  // run.
  EXPECT_EQ(PlainSettings().find("runimmediate=1"), std::string::npos) << "the request is consumed";
  EXPECT_NE(console.Output().find("K1: OK processed=124"), std::string::npos);
  // A line "x" on stdin ends the console loop, which must exit 0 and print "Exited.".
  console.WriteStdin("x\n");
  EXPECT_EQ(console.Wait(30s), 0);
  EXPECT_NE(console.Output().find("Exited."), std::string::npos);
}

TEST_F(ServiceProcess, ServiceModeStopsOnSigterm) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "10"});
  // No FTP server is started; this test only brings the loop up and stops it.
  BaseConfig(sim.Port(), "127.0.0.1:21", "1.1=K1");
  ChildProcess svc;
  svc.Start({TAVRIO_SERVICE_EXE}, Env, Root / "svc.err");
  bool looping = false;
  // Polls up to 30 s (300 × 100 ms) for the loop entry, reading the log only once the Logs folder
  // exists.
  for (int i = 0; i < 300 && !looping; ++i) {
    std::this_thread::sleep_for(100ms);
    if (std::filesystem::exists(DataPath("Logs")))
      looping = Log().find("service entering execution loop") != std::string::npos;
  }
  ASSERT_TRUE(looping) << Log();
  // With scanscheduling=0 the settle pause is 0 seconds; the settle-pause test uses
  // scanscheduling=1 to get 120 seconds.
  EXPECT_NE(Log().find("Pausing 0 seconds to allow Prism to settle."), std::string::npos);
  svc.Signal(SIGTERM);
  // SIGTERM is a normal stop, so the service must exit with 0.
  EXPECT_EQ(svc.Wait(30s), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Service stopping..."), std::string::npos);
  EXPECT_NE(log.find("service shutting down"), std::string::npos);
}

TEST_F(ServiceProcess, InstallAndUninstallWriteAndRemoveTheUnit) {
  const std::string units = Root / "units";
  std::filesystem::create_directories(units);
  // Installing twice must succeed both times and log the registry message twice, rewriting the
  // unit and registry values without error.
  for (int round = 0; round < 2; ++round) {  // installed twice: values rewritten
    std::string out;
    ASSERT_EQ(Run({"install", "unitdir=" + units}, &out), 0) << out << ReadWholeFile(Root / "stderr.txt");
  }
  // The unit is written to the unitdir given on the command line, and its ExecStart holds the
  // quoted path of the executable under test.
  const std::string unit = ReadWholeFile(units + "/TavrioPrismConnector.service");
  EXPECT_NE(unit.find("ExecStart=\"" TAVRIO_SERVICE_EXE "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=Tavrio connector service for Retail Pro Prism."), std::string::npos);
  // The registry entries are kept in a registry.ini file under the sandbox root.
  const std::string registry = ReadWholeFile(Root / "registry.ini");
  EXPECT_NE(registry.find("ServiceDirectory="), std::string::npos) << registry;
  EXPECT_NE(registry.find("Description=Tavrio connector service for Retail Pro Prism."), std::string::npos);
  std::string log = Log();
  size_t count = 0;
  for (size_t p = 0; (p = log.find("Registry key for execution path was created.", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 2u);
  // "-UNINSTALL" is accepted here and "uninstall" in the unusable-folder test, so both spellings
  // are exercised.
  ASSERT_EQ(Run({"-UNINSTALL", "unitdir=" + units}), 0);
  EXPECT_FALSE(std::filesystem::exists(units + "/TavrioPrismConnector.service"));
  EXPECT_NE(Log().find("Service uninstalled."), std::string::npos);
}

// --- settings writers --------------------------------------------------------------------

TEST_F(ServiceProcess, ASettingSavedDuringARunIsNotRevertedByTheRun) {
  // A slow Prism keeps the run going for several seconds.
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "30000", "--delay-ms", "100"});
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "1.1=K1");
  WriteConfig({"useftptouploadfiles=0", "workstationname=BEFORE", "ftpdirectory=old"});
  // The value before the run; the run must save a different, non-empty lastquery at its end.
  const std::string queryBefore = SettingValue("lastquery");
  ChildProcess once;
  once.Start({TAVRIO_SERVICE_EXE, "once"}, Env, Root / "once.err");
  // Once reading has begun, the run has loaded its settings, and the writeconfig below happens
  // during the run.
  ASSERT_TRUE(WaitForLog("Starting read of on-hand quantities")) << Log();
  // One key is changed and one cleared; the run's own save at the end must keep both.
  WriteConfig({"workstationname=CHANGED", "ftpdirectory="});
  // A zero timeout returning -1 shows that the run was still going when the write completed, which
  // is what this test needs.
  ASSERT_EQ(once.Wait(0ms), -1) << "the run must still be going when the setting is saved";
  ASSERT_EQ(once.Wait(180s), 0) << once.Output();
  EXPECT_EQ(SettingValue("workstationname"), "CHANGED");
  // SettingValue gives "" for both an absent and an empty key, so either outcome counts as the key
  // staying cleared.
  EXPECT_EQ(SettingValue("ftpdirectory"), "") << "a key removed meanwhile stays removed";
  EXPECT_NE(SettingValue("lastquery"), queryBefore) << "the run still saves its own keys";
  EXPECT_NE(SettingValue("lastquery"), "");
}

TEST_F(ServiceProcess, TwoWriteconfigProcessesAtOnceBothKeepTheirKeys) {
  WriteConfig({"prismhostname=host", "workstationname=W"});
  const std::string folder = DataPath("");
  // Left by writers that died mid-save: old ones go at the next start, a fresh one (a
  // writer at work right now) stays.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  // One aged temp file and one aged writeconfig file, both of which the next writer must remove.
  for (const char* name : {"TavrioPrism.cfg.0123456789abcdef.tmp", "TavrioPrism.cfg.writeconfig"}) {
    std::ofstream(folder + name) << "x";
    std::filesystem::last_write_time(folder + name, old);
  }
  // A fresh temp file looks like a writer at work right now and must survive all 25 rounds.
  std::ofstream(folder + "TavrioPrism.cfg.fresh.tmp") << "x";
  // In each round two writers run at once on different keys. Both values must be in the file
  // afterwards, and the untouched prismhostname must keep its value.
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
    ChildProcess first, second;
    first.Start({TAVRIO_SERVICE_EXE, "writeconfig", "workstationname=" + a}, Env, Root / "w1.err");
    second.Start({TAVRIO_SERVICE_EXE, "writeconfig", "ftpdirectory=" + b}, Env, Root / "w2.err");
    ASSERT_EQ(first.Wait(60s), 0) << ReadWholeFile(Root / "w1.err");
    ASSERT_EQ(second.Wait(60s), 0) << ReadWholeFile(Root / "w2.err");
    EXPECT_EQ(SettingValue("workstationname"), a);
    EXPECT_EQ(SettingValue("ftpdirectory"), b);
    EXPECT_EQ(SettingValue("prismhostname"), "host");
  }
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // Collects every file whose name starts with "TavrioPrism.cfg", except the settings file
    // itself.
    if (name != "TavrioPrism.cfg" && name.rfind("TavrioPrism.cfg", 0) == 0) left.push_back(name);
  }
  // Sorted so the comparison does not depend on directory order. Only the fresh temp file and the
  // lock file may remain.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"TavrioPrism.cfg.fresh.tmp", "TavrioPrism.cfg.lock"}));
}

// --- stops ------------------------------------------------------------------------------

TEST_F(ServiceProcess, SigtermEndsARunWhosePageTricklesIn) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "50"});
  // The connector talks to the trickling front, which relays everything except inventory pages to
  // the simulator.
  TricklingPrism prism(sim.Port());
  BaseConfig(prism.Port(), "127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "1.1=K1");
  ChildProcess svc;
  svc.Start({TAVRIO_SERVICE_EXE}, Env, Root / "svc.err");
  ASSERT_TRUE(WaitForLog("service entering execution loop")) << Log();
  // The service is in its idle loop with an hour to wait, so this request is what starts the run.
  WriteConfig({"runimmediate=1"});  // the next idle tick starts a run
  // Waits up to 60 s for the first inventory request to reach the trickling server.
  for (int i = 0; i < 600 && !prism.Trickling(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(prism.Trickling()) << Log();
  // About four bytes of the page have arrived by now, so the stop lands inside a page read.
  std::this_thread::sleep_for(2s);  // well inside the page now
  svc.Signal(SIGTERM);
  // The page would go on for ever; the stop ends it (the bound is generous, not a figure).
  EXPECT_EQ(svc.Wait(60s), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Stop requested; ending the work in progress."), std::string::npos);
  EXPECT_NE(log.find("abandoned: a stop was requested"), std::string::npos);
  EXPECT_NE(log.find("Service stopped"), std::string::npos);
  // A stop inside a run still ends the service in a way that removes its pid file.
  EXPECT_FALSE(std::filesystem::exists(DataPath("TavrioPrismConnector.pid")));
}

TEST_F(ServiceProcess, SigtermDuringTheSettlePauseEndsTheService) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "10"});
  BaseConfig(sim.Port(), "127.0.0.1:21", "1.1=K1");
  // With scanscheduling=1 the service waits 120 s before its first work, which leaves time to
  // signal it during the pause.
  WriteConfig({"scanscheduling=1"});  // configured times: the 120-second settle pause
  ChildProcess svc;
  svc.Start({TAVRIO_SERVICE_EXE}, Env, Root / "svc.err");
  ASSERT_TRUE(WaitForLog("Pausing 120 seconds to allow Prism to settle.")) << Log();
  svc.Signal(SIGTERM);
  // The 60 s bound is below the 120 s pause, so a stop that waited out the pause would fail here.
  EXPECT_EQ(svc.Wait(60s), 0) << Log();  // long before the pause would have ended
  const std::string log = Log();
  EXPECT_NE(log.find("Settle pause ended by a stop request"), std::string::npos) << log;
  // Nothing after the pause may run once the stop ends it.
  EXPECT_EQ(log.find("Calling logic.Enable"), std::string::npos);
  EXPECT_NE(log.find("Service stopped"), std::string::npos);
}

TEST_F(ServiceProcess, TheRestartExitOfTheServiceLeavesNoPidFile) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "50"});
  // No FTP server is needed; the small batch leads to the restart exit before any upload.
  BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "1.1=K1");
  WriteConfig({"restartonmissingdata=True"});
  ChildProcess svc;
  svc.Start({TAVRIO_SERVICE_EXE}, Env, Root / "svc.err");
  ASSERT_TRUE(WaitForLog("service entering execution loop")) << Log();
  // The service writes its pid file while it runs; after the restart exit, the file must be gone.
  EXPECT_TRUE(std::filesystem::exists(DataPath("TavrioPrismConnector.pid")));
  WriteConfig({"runimmediate=1"});
  // A small batch ends the process for the service manager to start it again.
  EXPECT_EQ(svc.Wait(120s), 1) << Log();
  EXPECT_NE(Log().find("Database issues detected; restarting service in 10 seconds..."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(DataPath("TavrioPrismConnector.pid")))
      << "a pid file left behind names a stranger's process later";
}

// --- install into a data folder that cannot be made ---------------------------------------

TEST_F(ServiceProcess, InstallAndUninstallReportAnUnusableDataFolder) {
  const std::string units = Root / "units";
  std::filesystem::create_directories(units);
  // A data folder below a plain file cannot be created, root or not.
  std::ofstream(Root / "not-a-folder") << "x";
  Env["PROGRAMDATA"] = Root / "not-a-folder/data";
  const std::string unit = units + "/TavrioPrismConnector.service";
  std::string out;
  // Install must fail with exit 1 and must not write a unit for a connector that cannot start.
  EXPECT_EQ(Run({"install", "unitdir=" + units}, &out), 1) << out;
  EXPECT_NE(ReadWholeFile(Root / "stderr.txt").find("install: the connector cannot start here"), std::string::npos)
      << ReadWholeFile(Root / "stderr.txt");
  EXPECT_FALSE(std::filesystem::exists(unit)) << "nothing registered that cannot start";
  // A registration made earlier still goes when the connector cannot start.
  std::ofstream(unit) << "[Unit]\n";
  EXPECT_EQ(Run({"uninstall", "unitdir=" + units}, &out), 0) << out << ReadWholeFile(Root / "stderr.txt");
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_NE(ReadWholeFile(Root / "stderr.txt").find("uninstall: the connector cannot start"), std::string::npos);
  // A unit folder that cannot take the file is reported too.
  Env["PROGRAMDATA"] = Data;
  EXPECT_EQ(Run({"install", "unitdir=" + (Root / "not-a-folder")}, &out), 1) << out;
  EXPECT_NE(ReadWholeFile(Root / "stderr.txt").find("install: cannot create"), std::string::npos);
}

}  // namespace
