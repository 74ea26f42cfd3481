// The configurator's window on Windows (run under wine on the offscreen platform, driven by
// tests/wine against the Linux peers): the settings file in the system's ProgramData folder,
// Prism and settings-file failures, the service dialog against the real service in the
// service manager, the support package, and screenshots of the pages.
//
// The peers come from the environment the driver sets: TAVRIO_TEST_PRISM_PORT (prism-sim),
// TAVRIO_TEST_SUPPORT_FTP_PORT (an FTP server taking "orvex"/"orvex-secret"),
// TAVRIO_TEST_SCREENSHOT_DIR. A function whose peer is not given is skipped.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "ConfigTestEnv.h"
#include "configurator/core/uTavrioActionView.h"
#include "configurator/core/uTavrioConfigRules.h"
#include "configurator/core/uTavrioSupportActions.h"
#include "configurator/fTavrioCheckService.h"
#include "configurator/fTavrioHistoryPage.h"
#include "configurator/fTavrioPrismConfig.h"
#include "configurator/uKwAppFont.h"
#include "platform/win32/wide.h"
#include "shared/uTavrioServiceDefs.h"

using namespace tavrio;
using tavrio::test::TConfigTestEnv;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

int EnvPort(const char* AName) {
  const char* v = std::getenv(AName);
  return v && *v ? std::atoi(v) : 0;
}

// The system's ProgramData folder, asked of the shell directly.
std::string KnownProgramData() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) out = platform::win32::Narrow(path);
  CoTaskMemFree(path);
  return out;
}

// The support actions' progress window: its steps, in order.
class TRecordingProgress : public TProgressSink {
 public:
  explicit TRecordingProgress(std::vector<std::string>& ALog) : FLog(ALog) {}
  void SetTitle(const std::string& ATitle) override { FLog.push_back("title:" + ATitle); }
  void SetMax(int AMax) override { FLog.push_back("max:" + std::to_string(AMax)); }
  void UpdateGauge(const std::string& AStatus) override { FLog.push_back("gauge:" + AStatus); }
  void Show() override { FLog.push_back("show"); }

 private:
  std::vector<std::string>& FLog;
};

// The recording view of the support actions: what they show, in order.
class TRecordingView : public TActionView {
 public:
  std::vector<std::string> Messages, Errors, Progress;
  void ShowMessage(const std::string& AText) override { Messages.push_back(AText); }
  void ShowError(const std::string& AText) override { Errors.push_back(AText); }
  void SetStatus(const std::string&) override {}
  void BeginWait(const std::string&) override {}
  void EndWait() override {}
  std::unique_ptr<TProgressSink> NewProgress() override { return std::make_unique<TRecordingProgress>(Progress); }
};

}  // namespace

class TestConfiguratorWindows : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConfigTestEnv> Env;
  std::unique_ptr<TfrmTavrioConfig> Window;

  TKwRecordingDialogs& Rec() { return *Env->Dialogs; }

  void PointAtPrism(int APort) { tavrio::test::PointPrismSettingsAt(APort, "CONFIGTEST"); }

  TfrmTavrioConfig& Open() {
    Window = std::make_unique<TfrmTavrioConfig>();
    Window->show();
    if (!QTest::qWaitFor([&] { return Window->ConfigInitDone(); }, 60000)) qFatal("start-up loading did not run");
    return *Window;
  }

  static std::vector<std::string> RowKeys(const TfrmTavrioConfig& w) {
    std::vector<std::string> keys;
    for (TClientIDPanel* p : w.ClientIDPanels())
      keys.push_back(p->lblSbsNo->text().toStdString() + "." + p->lblStoreNo->text().toStdString());
    return keys;
  }
  static TClientIDPanel* RowOf(const TfrmTavrioConfig& w, const std::string& key) {
    for (TClientIDPanel* p : w.ClientIDPanels())
      if (p->lblSbsNo->text().toStdString() + "." + p->lblStoreNo->text().toStdString() == key) return p;
    return nullptr;
  }

 private slots:
  void init() {
    // The data folder is the machine's: start each function without the previous one's files.
    std::error_code ec;
    std::filesystem::remove_all(platform::win32::Widen(KnownProgramData() + "\\OrvexSoftware\\TavrioPrism"), ec);
    Env = std::make_unique<TConfigTestEnv>();
  }
  void cleanup() {
    Window.reset();
    Env.reset();
  }

  // The window lists the simulator's stores and saves into the system's ProgramData folder,
  // whatever PROGRAMDATA says.
  void settingsLiveInTheProgramDataFolder() {
    const int port = EnvPort("TAVRIO_TEST_PRISM_PORT");
    if (!port) QSKIP("no prism-sim given");
    const std::string known = KnownProgramData();
    QVERIFY(!known.empty());
    QVERIFY(Env->ProgramData != known);  // the environment names another folder
    QCOMPARE(Q(ConfigFilePath()).toLower(), Q(known + "\\OrvexSoftware\\TavrioPrism\\TavrioPrism.cfg").toLower());
    PointAtPrism(port);
    Settings().ClientIDList.SetDelimitedText("1.3=K12");
    Env->SaveRecordAndReset();
    QVERIFY(!std::filesystem::exists(Env->ProgramData + "/OrvexSoftware"));

    TfrmTavrioConfig& w = Open();
    QCOMPARE(RowKeys(w), (std::vector<std::string>{"1.3", "1.12", "2.1"}));
    QCOMPARE(RowOf(w, "1.3")->lblStoreName->text(), QString("Harbour"));
    QCOMPARE(RowOf(w, "1.3")->edtClientID->text(), QString("K12"));
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    RowOf(w, "2.1")->edtClientID->setText("Z9");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12|2.1=Z9"));
    QCOMPARE(Env->FileValues()["prismportnum"], std::to_string(port));
  }

  // Prism down: the same notice and message as on Linux, and saving still works.
  void prismDownShowsTheMessages() {
    PointAtPrism(tavrio::test::ClosedLoopbackPort());
    Settings().ClientIDList.SetDelimitedText("1.3=K12|2.1=Z9");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    QVERIFY(w.lblStoresNotice->isVisible());
    QCOMPARE(w.lblStoresNotice->text(), QString(MsgStoresNotLoaded));
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{MsgConnectFailed});
    w.edtFTPHost->setText("edited.example");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12|2.1=Z9"));
    QCOMPARE(Env->FileValues()["ftphost"], std::string("edited.example"));
  }

  // A settings file that cannot be replaced: the error names the file; nothing claims success.
  void unwritableSettingsFileShowsTheError() {
    PointAtPrism(tavrio::test::ClosedLoopbackPort());
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    std::filesystem::remove(platform::win32::Widen(Env->ConfigPath()));
    std::filesystem::create_directories(platform::win32::Widen(Env->ConfigPath() + "\\blocker"));
    w.edtFTPHost->setText("edited.example");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Rec().Messages().size(), size_t(1));
    QCOMPARE(Rec().Records.back().Type, mtError);
    QVERIFY2(Rec().Messages()[0].find("TavrioPrism.cfg") != std::string::npos, Rec().Messages()[0].c_str());
    QCOMPARE(w.edtFTPHost->text(), QString("edited.example"));
  }

  // A service the service manager does not know: the state reads UNKNOWN, no action offered.
  void serviceDialogForAMissingService() {
    TfrmCheckService dlg;
    dlg.SetServiceName(std::string(TavrioServiceName) + "Missing");
    dlg.show();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), Q(dlg.ServiceName()) + ": UNKNOWN", 10000);
    QVERIFY(!dlg.btnAction->isVisible());
    QCOMPARE(dlg.ActionTag(), 0);
  }

  // The installed service, running (the driver registered it and the service manager started
  // it): stopped and started again from the dialog, then stopped.
  void serviceDialogStopsAndStartsTheService() {
    if (!std::getenv("TAVRIO_TEST_SERVICE_INSTALLED")) QSKIP("the service is not installed here");
    TfrmCheckService dlg;
    dlg.SetServiceName(TavrioServiceName);
    dlg.show();
    const QString name = Q(TavrioServiceName);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Running", 30000);
    QCOMPARE(dlg.btnAction->text(), QString("Stop"));
    dlg.btnAction->click();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Stopped", 70000);
    QCOMPARE(dlg.btnAction->text(), QString("Start"));
    dlg.btnAction->click();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Running", 30000);
    dlg.btnAction->click();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Stopped", 70000);
  }

  // The support package: made in TEMP and uploaded (the driver reads the zip on its side).
  void supportPackageIsZippedAndUploaded() {
    const int port = EnvPort("TAVRIO_TEST_SUPPORT_FTP_PORT");
    if (!port) QSKIP("no support FTP server given");
    TTavrioSettings& s = Settings();
    s.prismpassword = "prism-secret";
    s.ftppassword = "ftp-secret";
    s.orvexftpusername = "orvex";
    s.orvexftppassword = "orvex-secret";
    s.ClientIDList.Add("1.3=K12");
    SaveConfig();
    tavrio::test::WriteAll(Env->DeployFile, "installationid=INST7\nsupporthost=127.0.0.1\n");
    LoadDeployment(Env->DeployFile);
    SupportFTPPort = port;
    // The report files are looked for in the current folder.
    const std::filesystem::path reports = std::filesystem::path(Env->Root) / "reports";
    std::filesystem::create_directories(reports);
    tavrio::test::WriteAll((reports / "TavrioEnvironment.txt").string(), "environment report");
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(reports);
    TRecordingView view;
    const bool sent = btnTransmitConfigurationToSupportClick(view);
    std::filesystem::current_path(old);
    QVERIFY2(sent, view.Errors.empty() ? "" : view.Errors[0].c_str());
    QCOMPARE(view.Messages, std::vector<std::string>{"Configuration uploaded to Orvex Support"});
    QCOMPARE(view.Progress.back(), std::string("gauge:Transmitting reports and configuration"));
    QVERIFY(std::filesystem::exists(platform::win32::Widen(SupportPackagePath())));
  }

  // The program's start-up font step: afterwards the default font, and so every line edit's,
  // is a face the font database has rather than its fallback for a missing one.
  void defaultFontIsAnInstalledFace() {
    UseAvailableDefaultFont();
    QLineEdit edit("K12");
    QCOMPARE(QFontInfo(QApplication::font()).family(), QApplication::font().family());
    QCOMPARE(QFontInfo(edit.font()).family(), QApplication::font().family());
    QVERIFY(edit.palette().color(QPalette::Text) != edit.palette().color(QPalette::Base));
  }

  // Each page with the simulator's stores loaded, as PNG files for a person to look at.
  void screenshotsOfEachPage() {
    const int port = EnvPort("TAVRIO_TEST_PRISM_PORT");
    const char* dir = std::getenv("TAVRIO_TEST_SCREENSHOT_DIR");
    if (!port || !dir) QSKIP("no prism-sim or screenshot folder given");
    UseAvailableDefaultFont();
    PointAtPrism(port);
    Settings().ClientIDList.SetDelimitedText("1.3=K12|1.12=K12");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);
    const std::vector<std::pair<QWidget*, const char*>> pages = {
        {w.pgInventories, "inventories"}, {w.pgTavrioEndpoints, "endpoints"}, {w.pgAdvanced, "advanced"},
        {w.pgHistory, "history"}};
    for (const auto& [page, name] : pages) {
      w.pcMain->setCurrentWidget(page);
      QTest::qWait(300);
      const QPixmap shot = w.grab();
      QVERIFY(!shot.isNull());
      QVERIFY(shot.save(QString("%1/config-windows-%2.png").arg(dir, name)));
    }
  }
};

QTEST_MAIN(TestConfiguratorWindows)
#include "test_configurator_windows.moc"
