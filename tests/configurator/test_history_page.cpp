// The configurator's History page in the real window on the offscreen platform, against a
// run history file: newest first, failures marked with their reasons, the client-ID
// filter, the chart's last 30 days, refreshing when the service writes (an append, a
// compaction's rename), and what it says about missing and damaged files. Saves a
// screenshot of the page.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ConfigTestEnv.h"
#include "configurator/fTavrioHistoryPage.h"
#include "configurator/fTavrioPrismConfig.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;
using tavrio::test::TConfigTestEnv;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 40 days of runs every 6 hours for three stores. K2's item count drops in the last four
// days; K3's upload failed now and then; a few runs were started by Run Immediately.
std::vector<TRunRecord> Runs(TDateTime ANowUTC) {
  std::vector<TRunRecord> out;
  for (int i = 160; i >= 1; --i) {
    const TDateTime runStart = ANowUTC - i * 0.25 - 0.01;
    TDateTime t = runStart;
    for (int s = 0; s < 3; ++s) {
      TRunRecord r;
      r.RunStart = runStart;
      r.ClientID = "K" + std::to_string(s + 1);
      r.Stores = "1:" + std::to_string(s + 1);
      r.Processed = (s == 0 ? 5200 : s == 1 ? 4100 : 2600) + (i * 37 % 90);
      if (s == 1 && i <= 16) r.Processed = 1150 + i * 3;
      r.Skipped = 12 + s;
      r.Zero = 300 + s * 20;
      r.Start = t;
      const double secs = 14 + s * 6 + (i * 13 % 9);
      r.End = t = t + secs / 86400;
      r.FileName = r.ClientID + ".csv";
      r.FileSize = r.Processed * 15;
      r.Route = "ftp";
      r.Trigger = i % 23 == 0 ? TRunTrigger::Immediate : TRunTrigger::Scheduled;
      r.Succeeded = !(s == 2 && (i == 2 || i == 30 || i == 31 || i == 150));
      if (!r.Succeeded) r.Reason = "the batch file was not uploaded (see the log)";
      out.push_back(r);
    }
  }
  return out;
}

std::string FileOf(const std::vector<TRunRecord>& ARecords) {
  std::string s = RunHistoryHeader() + "\n";
  for (const auto& r : ARecords) s += FormatRunRecord(r) + "\n";
  return s;
}

}  // namespace

class TestHistoryPage : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConfigTestEnv> Env;
  std::unique_ptr<TfrmTavrioConfig> Window;
  TDateTime NowUTC = 0;

  TfrmHistoryPage& Open() {
    // No Prism: the window opens and says so; the History page does not need one.
    TTavrioSettings& s = Settings();
    s.prismhostname = "127.0.0.1";
    s.prismportnum = tavrio::test::ClosedLoopbackPort();
    Env->SaveRecordAndReset();
    Window = std::make_unique<TfrmTavrioConfig>();
    Window->resize(860, 760);
    Window->show();
    if (!QTest::qWaitFor([&] { return Window->ConfigInitDone(); }, 30000)) qFatal("start-up loading did not run");
    Window->pcMain->setCurrentWidget(Window->pgHistory);
    QApplication::processEvents();
    return *Window->pgHistory;
  }

  void Write(const std::string& ABytes) { std::ofstream(RunHistoryFilePath(), std::ios::binary) << ABytes; }

 private slots:
  void init() {
    Env = std::make_unique<TConfigTestEnv>();
    NowUTC = LocalToUTC(Now());
  }
  void cleanup() {
    Window.reset();
    Env.reset();
  }

  void showsRunsNewestFirstWithFailuresAndTheFilter() {
    const auto runs = Runs(NowUTC);
    // One damaged line among them: the rest is shown, and the page says what was not read.
    std::string bytes = FileOf(runs);
    bytes.insert(bytes.find('\n') + 1, "{\"clientid\":\"K9\",\"start\":\n");
    Write(bytes);
    TfrmHistoryPage& page = Open();
    QCOMPARE(Window->pcMain->tabText(Window->pcMain->indexOf(&page)), QString("History"));
    THistoryTableModel& m = *page.Model;
    QCOMPARE(m.rowCount(), static_cast<int>(runs.size()));
    QVERIFY(page.lblHistoryState->text().contains("1 line is not a readable record"));
    QVERIFY(page.lblHistoryState->text().contains(QString("%1 runs could be read").arg(runs.size())));

    // Newest first.
    for (int row = 1; row < m.rowCount(); ++row) QVERIFY(m.Rows()[row - 1].End >= m.Rows()[row].End);
    QCOMPARE(m.data(m.index(0, THistoryTableModel::colClientID)).toString(), QString("K3"));
    QCOMPARE(m.data(m.index(0, THistoryTableModel::colRows)).toLongLong(), runs.back().Processed);
    QCOMPARE(m.data(m.index(0, THistoryTableModel::colEnded)).toString(),
             Q(FormatDateTime("yyyy-mm-dd hh:nn:ss", UTCToLocal(runs.back().End))));

    // Failures are marked and say why.
    int failed = 0;
    for (int row = 0; row < m.rowCount(); ++row) {
      const bool ok = m.Rows()[row].Succeeded;
      QCOMPARE(m.data(m.index(row, THistoryTableModel::colOutcome)).toString(), ok ? QString("OK") : QString("FAILED"));
      QCOMPARE(m.data(m.index(row, THistoryTableModel::colReason), Qt::BackgroundRole).isValid(), !ok);
      if (!ok) {
        ++failed;
        QCOMPARE(m.data(m.index(row, THistoryTableModel::colReason)).toString(),
                 QString("the batch file was not uploaded (see the log)"));
      }
    }
    QCOMPARE(failed, 4);

    // The filter lists every client ID and keeps only the chosen one's runs.
    QCOMPARE(page.cbClientFilter->count(), 4);
    page.cbClientFilter->setCurrentText("K2");
    QCOMPARE(m.rowCount(), 160);
    for (const auto& r : m.Rows()) QCOMPARE(Q(r.ClientID), QString("K2"));
    // The chart: K2's runs of the last 30 days, whose last four days stand out.
    const THistoryChartData& chart = page.Chart->Data();
    QCOMPARE(static_cast<int>(chart.Series.size()), 1);
    QCOMPARE(static_cast<int>(chart.Series[0].Points.size()), 119);
    QCOMPARE(chart.Series[0].Points.back().Rows, static_cast<double>(1153));
    QVERIFY(chart.MaxRows >= 4100);

    page.cbClientFilter->setCurrentIndex(0);
    QCOMPARE(m.rowCount(), static_cast<int>(runs.size()));
    QCOMPARE(static_cast<int>(page.Chart->Data().Series.size()), 3);
    QCOMPARE(page.Chart->Data().Failures, 3);  // the one 150 runs ago is older than 30 days

    const QPixmap shot = Window->grab();
    QVERIFY(!shot.isNull());
    const std::string dir = TAVRIO_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    QVERIFY(shot.save(Q(dir + "/config-history.png")));
  }

  void refreshesWhenTheServiceWrites() {
    auto runs = Runs(NowUTC);
    runs.resize(30);
    Write(FileOf(runs));
    TfrmHistoryPage& page = Open();
    QCOMPARE(page.Model->rowCount(), 30);
    page.cbClientFilter->setCurrentText("K1");
    QCOMPARE(page.Model->rowCount(), 10);

    // The service appends a record: the page shows it, the filter stays.
    TRunRecord r = runs.back();
    r.ClientID = "K1";
    r.Start = NowUTC - 1.0 / 1440;
    r.End = NowUTC;
    r.Processed = 777;
    r.Succeeded = false;
    r.Reason = "Prism could not be reached; the run was skipped";
    TRunHistoryWriter writer(RunHistoryFilePath());
    QVERIFY(writer.Append(r));
    QTRY_COMPARE_WITH_TIMEOUT(page.Model->rowCount(), 11, 15000);
    QCOMPARE(page.cbClientFilter->currentText(), QString("K1"));
    QCOMPARE(page.Model->data(page.Model->index(0, THistoryTableModel::colReason)).toString(),
             QString("Prism could not be reached; the run was skipped"));

    // A compaction replaces the file by rename: the page follows the new file.
    runs.resize(9);
    const std::string tmp = RunHistoryFilePath() + ".new";
    std::ofstream(tmp, std::ios::binary) << FileOf(runs);
    std::filesystem::rename(tmp, RunHistoryFilePath());
    QTRY_COMPARE_WITH_TIMEOUT(page.Model->rowCount(), 3, 15000);
    QVERIFY(writer.Append(r));
    QTRY_COMPARE_WITH_TIMEOUT(page.Model->rowCount(), 4, 15000);
  }

  void saysWhatItCouldNotRead() {
    struct Case {
      const char* name;
      std::string bytes;  // "<missing>" / "<folder>"
      const char* says;
      bool red;
    };
    const std::string one = FormatRunRecord(Runs(NowUTC).back()) + "\n";
    const std::vector<Case> cases = {
        {"missing", "<missing>", "No run has been recorded yet.", false},
        {"empty", "", "The run history is empty.", true},
        {"newer version", "{\"format\":\"TavrioPrismRunHistory\",\"version\":5}\n" + one, "newer version", true},
        {"not readable", "<folder>", "cannot be read", true},
        {"cut off", RunHistoryHeader() + "\n" + one + one.substr(0, 60), "the last record is incomplete", false},
    };
    for (const auto& c : cases) {
      std::filesystem::remove_all(RunHistoryFilePath());
      if (c.bytes == "<folder>") {
        std::filesystem::create_directories(RunHistoryFilePath());
      } else if (c.bytes != "<missing>") {
        Write(c.bytes);
      }
      TfrmHistoryPage& page = Open();
      const QString text = page.lblHistoryState->text();
      QVERIFY2(text.contains(c.says), qPrintable(QString(c.name) + ": " + text));
      QVERIFY2(page.lblHistoryState->styleSheet().contains("200, 30, 30") == c.red, c.name);
      QCOMPARE(page.Model->rowCount(), std::string(c.name) == "cut off" ? 1 : 0);
      Window.reset();
    }
  }
};

QTEST_MAIN(TestHistoryPage)
#include "test_history_page.moc"
