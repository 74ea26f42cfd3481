// The action windows and the main window's action buttons with QTest on the offscreen
// platform: the preview against prism-sim (all pages, caption, Escape), the service
// dialog with a real TavrioPrismService, the vendor page, Test FTP / Push Last against
// pyftpdlib and the support test against an in-test HTTP server.
#include <httplib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <signal.h>
#include <thread>

#include "ChildProcess.h"
#include "ConfigTestEnv.h"
#include "TlsPeers.h"
#include "configurator/core/uKwWinServicesUtils.h"
#include "configurator/core/uTavrioActionView.h"
#include "configurator/fTavrioCheckService.h"
#include "configurator/core/uTavrioSupportActions.h"
#include "configurator/fTavrioPrismConfig.h"
#include "configurator/fTavrioPrismPreview.h"
#include "configurator/fTavrioPrismVendorPanel.h"
#include "platform/service_control.h"
#include "prism-sim/PrismSimProcess.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioServiceDefs.h"
#include "shared/uTavrioServicePidFile.h"

using namespace tavrio;
using tavrio::test::TConfigTestEnv;
using tavrio::test::TPrismSimProcess;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One subsidiary with store 1 holding 1500 items (two pages), store 2 holding none, and
// vendors whose codes start with A, B and 7.
std::string Fixture() {
  // Store sid "11" is store 1 and sid "12" is store 2; only sid "11" gets quantities below, so
  // store 2 has no items.
  std::string j = R"({"subsidiaries":[{"sid":"1","number":1,"name":"Main"}],)"
                  R"("stores":[{"sid":"11","store_number":1,"store_code":"001","store_name":"Full","subsidiary_sid":"1"},)"
                  R"({"sid":"12","store_number":2,"store_code":"002","store_name":"Empty","subsidiary_sid":"1"}],)"
                  R"("vendors":[{"vend_code":"ACME","vend_name":"Acme"},{"vend_code":"ALPHA","vend_name":"Alpha"},)"
                  R"({"vend_code":"BETA","vend_name":"Beta"},{"vend_code":"7SEAS","vend_name":"Seven Seas"}],"items":[)";
  // Item 0 carries quantity 10 plus ordered and outgoing quantities. Each other item gets i % 5
  // plus 0.26, so item 1 gets 1.26 and item 5 gets 0.26.
  for (int i = 0; i < 1500; ++i) {
    if (i) j += ",";
    const std::string q = i == 0 ? R"("quantity":10,"so_ordered_quantity":3,"to_outgoing_ordered_quantity":9)"
                                 : R"("quantity":)" + std::to_string(i % 5) + ".26";
    // Item i gets sid 100+i and upc 500000+i, so the first row's upc is "500000".
    j += R"({"sid":")" + std::to_string(100 + i) + R"(","upc":")" + std::to_string(500000 + i) +
         R"(","qtys":[{"subsidiary_sid":"1","store_sid":"11",)" + q + "}]}";
  }
  return j + "]}";
}

}  // namespace

class TestActionsUI : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConfigTestEnv> Env;
  std::unique_ptr<TPrismSimProcess> Sim;
  std::unique_ptr<TfrmTavrioConfig> Window;

  TKwRecordingDialogs& Rec() { return *Env->Dialogs; }

  void PointAtSim() { tavrio::test::PointPrismSettingsAt(Sim->Port(), "ACTIONSUI"); }
  TfrmTavrioConfig& Open() {
    Window = std::make_unique<TfrmTavrioConfig>();
    Window->show();
    // Start-up loading runs after show. The test waits up to 30 s for it and aborts outright when
    // it does not finish.
    if (!QTest::qWaitFor([&] { return Window->ConfigInitDone(); }, 30000)) qFatal("start-up loading did not run");
    return *Window;
  }
  // Finds a store's row by the number shown in its label; returns nullptr when no row shows that
  // number.
  TClientIDPanel* Row(int AStoreNo) {
    for (TClientIDPanel* p : Window->ClientIDPanels())
      if (p->lblStoreNo->text().toInt() == AStoreNo) return p;
    return nullptr;
  }

 private slots:
  void init() {
    Env = std::make_unique<TConfigTestEnv>();
    tavrio::ActionConnectTimeoutMs = 5000;
    tavrio::ActionReplyTimeoutMs = 5000;
  }
  // The window goes before the simulator it talks to. A service left running by a test is killed
  // through its pid file before the environment's folders go.
  void cleanup() {
    Window.reset();
    Sim.reset();
    if (const long pid = platform::LivePidFromFile(ServicePidFilePath(TavrioServiceName))) ::kill(pid, SIGKILL);
    ServiceProgramPath.clear();
    Env.reset();
  }

  void previewShowsEveryPageAndClosesOnEscapeOnly() {
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{}, Fixture());
    PointAtSim();
    Env->SaveRecordAndReset();
    Open();
    TClientIDPanel* row = Row(1);
    QVERIFY(row);
    bool checked = false;
    // The preview is modal and click() blocks until it closes. The checks therefore run from a
    // zero-delay timer queued before the click, which fires inside the modal loop.
    QTimer::singleShot(0, [&] {
      auto* preview = qobject_cast<TfrmPreview*>(QApplication::activeModalWidget());
      QVERIFY(preview);
      QCOMPARE(preview->windowTitle(), QString("Subsidiary 1   Store 1"));
      QVERIFY(preview->Table());
      // The rest of the store arrives page by page while the window is up.
      QTRY_COMPARE_WITH_TIMEOUT(preview->Table()->rowCount(), 1500, 30000);
      QVERIFY(preview->Table()->Complete());
      QCOMPARE(preview->lblLoading->text(), QString("1500 items"));
      const TPreviewRow& first = preview->Table()->Row(0);
      QCOMPARE(first, (TPreviewRow{"500000", "10.0", "3.0", "9.0", "12.0", "0.0"}));
      // Item 1's quantity of 1.26 is shown rounded to one decimal.
      QCOMPARE(preview->Table()->Row(1)[1], std::string("1.3"));
      QCOMPARE(preview->Table()->headerData(3, Qt::Horizontal).toString(), QString("TRANSFERED"));
      // Shift+Escape must leave the preview open; only a plain Escape closes it.
      QTest::keyClick(preview->DBGrid1, Qt::Key_Escape, Qt::ShiftModifier);
      QApplication::processEvents();
      QVERIFY(preview->isVisible());
      QTest::keyClick(preview->DBGrid1, Qt::Key_Escape);
      checked = true;
    });
    row->btnPreview->click();  // returns when the preview closes
    // checked is set only on the lambda's last line, so it proves no check inside the timer failed
    // and returned early.
    QVERIFY(checked);
    QVERIFY(!PrismAPI);  // disconnected after the preview
    QCOMPARE(Rec().WaitBoxes().back(), std::string("Loading preview, please wait..."));
    QVERIFY(Rec().Messages().empty());
  }

  void previewMessages() {
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{}, Fixture());
    PointAtSim();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // Store 2 has no quantities in the fixture, so the preview shows a message instead of a
    // window.
    Row(2)->btnPreview->click();  // no items: a message, no window
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"No inventory found for this store"});
    Rec().Clear();
    w.edtPrismUsername->setText("  ");
    Row(1)->btnPreview->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Enter Prism username"});
    Rec().Clear();
    w.edtPrismUsername->setText("sysadmin");
    w.edtPrismPassword->setText("");
    Row(1)->btnPreview->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Enter Prism password"});
    Rec().Clear();
    w.edtPrismPassword->setText("wrong");
    Row(1)->btnPreview->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{
                                   "Unable to connect to RPS and obtain a seat.\nCheck the credentials and workstation name."});
    Rec().Clear();
    // Prism fails during the query.
    w.edtPrismPassword->setText("sysadmin");
    // The first simulator is stopped before the second starts. The new one listens on its own
    // port, so the port box is updated to match.
    Sim.reset();
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{"--error-page", "1"}, Fixture());
    w.spnPrismPort->setValue(Sim->Port());
    Row(1)->btnPreview->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"The query failed -- check the connection to Prism"});
    QVERIFY(!PrismAPI);
  }

  void checkServiceFollowsARealService() {
    if (platform::SystemdRuns()) QSKIP("systemd runs here: the service manager route is taken");
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{}, Fixture());
    PointAtSim();
    Settings().scanscheduling = 0;
    Settings().scaninterval = 3600000;
    SaveConfig();
    ServiceProgramPath = TAVRIO_SERVICE_EXE;
    TfrmCheckService dlg;
    QCOMPARE(dlg.windowTitle(), QString("frmCheckService"));
    QCOMPARE(dlg.lblStatus->text(), QString("Requesting service status from Windows..."));
    dlg.SetServiceName(TavrioServiceName);
    dlg.show();
    const QString name = Q(TavrioServiceName);
    // The status is polled, so each state change is awaited with a timeout instead of being
    // compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Stopped", 10000);
    QVERIFY(dlg.btnAction->isVisible());
    QCOMPARE(dlg.btnAction->text(), QString("Start"));
    // As the button texts show, tag 1 goes with Start, 2 with Stop and 0 with no action.
    QCOMPARE(dlg.ActionTag(), 1);
    dlg.btnAction->click();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Running", 30000);
    QCOMPARE(dlg.btnAction->text(), QString("Stop"));
    QCOMPARE(dlg.ActionTag(), 2);
    dlg.btnAction->click();
    // Stopping the service gets the longest wait, 70 s.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Stopped", 70000);
    QCOMPARE(dlg.btnAction->text(), QString("Start"));
    // A completed stop leaves no pid file behind.
    QVERIFY(!std::filesystem::exists(ServicePidFilePath(TavrioServiceName)));
    // A pending state polls until the state settles.
    dlg.ShowServiceState(platform::ServiceStartPending);
    QCOMPARE(dlg.lblStatus->text(), name + ": Start pending");
    QVERIFY(!dlg.btnAction->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), name + ": Stopped", 10000);
  }

  void checkServiceUnknownKeepsTheButtonHidden() {
    // A program path that does not exist leaves the service state UNKNOWN.
    ServiceProgramPath = Env->Root + "/not-installed";
    TfrmCheckService dlg;
    dlg.SetServiceName(TavrioServiceName);
    dlg.show();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.lblStatus->text(), Q(TavrioServiceName) + ": UNKNOWN", 10000);
    QVERIFY(!dlg.btnAction->isVisible());
    QCOMPARE(dlg.btnAction->text(), QString("Action"));
    QCOMPARE(dlg.ActionTag(), 0);
    dlg.btnAction->click();  // tag 0: nothing
    QCOMPARE(dlg.lblStatus->text(), Q(TavrioServiceName) + ": UNKNOWN");
  }

  void vendorPageLoadsFiltersAndSaves() {
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{}, Fixture());
    PointAtSim();
    Settings().usevendorfilters = true;
    // The stored list has ALPHA selected and ZED unselected; ZED is not among the simulator's
    // vendors.
    Settings().VendorList.SetDelimitedText("ALPHA=TRUE|ZED=FALSE");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // Start-up loading: filter character from the first stored entry.
    QCOMPARE(w.FilterChar, std::string("A"));
    TVendorGridRows grid(&w);
    QCOMPARE(grid.Count(), 2);
    QCOMPARE(grid.Row(0).VendCode, std::string("ACME"));
    QVERIFY(!grid.Row(0).Selected);
    QCOMPARE(grid.Row(1).VendCode, std::string("ALPHA"));
    QVERIFY(grid.Row(1).Selected);
    QCOMPARE(grid.Panel(1)->cbSelected->toolTip(), QString("Check to select this vendor"));
    QCOMPARE(grid.Panel(1)->lblVendName->toolTip(), QString("Alpha"));

    QPushButton* seven = nullptr;
    QPushButton* b = nullptr;
    for (QPushButton* f : w.VendorFilterButtons) {
      if (f->text() == "7") seven = f;
      if (f->text() == "B") b = f;
    }
    QVERIFY(seven && b);
    // ACME's tick has to survive the switch to other letters, as the saved list below shows.
    grid.Panel(0)->cbSelected->setChecked(true);  // tick ACME, then load another letter
    seven->click();
    QCOMPARE(w.FilterChar, std::string("7"));
    // The pressed filter button turns red, and turns back to silver once another letter is
    // pressed.
    QCOMPARE(TfrmTavrioConfig::MirrorColor(seven), QColor(255, 0, 0));
    QCOMPARE(grid.Count(), 1);
    QCOMPARE(grid.Row(0).VendCode, std::string("7SEAS"));
    b->click();
    QCOMPARE(TfrmTavrioConfig::MirrorColor(seven), TfrmTavrioConfig::SilverColor());
    QCOMPARE(grid.Row(0).VendCode, std::string("BETA"));
    w.btnSelectAllVendors->click();
    QVERIFY(grid.Row(0).Selected);
    w.btnUnselectAllVendors->click();
    QVERIFY(!grid.Row(0).Selected);
    w.btnSelectAllVendors->click();
    w.btnSaveClick();
    const auto values = Env->FileValues();
    // Vendors ticked on any letter's page are saved together; ZED, stored unselected and never
    // shown, is not written.
    QCOMPARE(values.at("vendors"), std::string("ACME=TRUE|ALPHA=True|BETA=TRUE"));
    QCOMPARE(values.at("usevendorfilters"), std::string("True"));
    QVERIFY(Rec().Messages().empty());
  }

  void endpointButtonsReachTheirPeers() {
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{}, Fixture());
    PointAtSim();
    Env->SaveRecordAndReset();
    const std::string ftpDir = Env->Root + "/ftp";
    std::filesystem::create_directories(ftpDir);
    tavrio::test::FtpServer ftp(ftpDir, "tavrio", "secret");
    TfrmTavrioConfig& w = Open();
    // The host field carries the test server's port after a colon.
    w.edtFTPHost->setText(Q("127.0.0.1:" + std::to_string(ftp.Port())));
    w.edtFTPUsername->setText("tavrio");
    w.edtFTPPassword->setText("secret");
    w.edtFTPDirectory->setText("");
    w.cbSFTP->setChecked(false);
    w.btnTestTavrioFTP->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Success"});
    Rec().Clear();

    // Push Last with the client ID typed on screen, not saved.
    Row(1)->edtClientID->setText("K 12");
    std::ofstream(BatchFolder() + "/K12.csv", std::ios::binary) << "000000500000,0\r\n";
    w.cbUseFTPToUploadFiles->setChecked(true);
    w.btnPushLast->click();
    QCOMPARE(w.lblStatus->text(), QString("Transmission complete."));
    // With an empty FTP directory, the file lands in the server's root folder under its own name.
    QCOMPARE(tavrio::test::ReadAll(ftpDir + "/K12.csv"), std::string("000000500000,0\r\n"));
    QVERIFY(Rec().Messages().empty());

    // The support server test.
    httplib::Server http;
    http.Get("/areyouthere", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // The server binds to a free port first, and the loop below holds the test until the listening
    // thread is running.
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread t([&] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tavrio::test::WriteAll(Env->DeployFile, "supporthost=127.0.0.1\nsupportport=" + std::to_string(port) + "\n");
    LoadDeployment(Env->DeployFile);
    w.btnTestOrvexServices->click();
    // The server is stopped right after the click, and the status line is checked only afterwards.
    http.stop();
    t.join();
    // The status line shows the response's status line, followed by the elapsed seconds in
    // parentheses.
    QVERIFY2(w.lblStatus->text().startsWith("HTTP/1.1 200 OK  ("), qPrintable(w.lblStatus->text()));
    QVERIFY(w.lblStatus->text().endsWith(" secs)"));

    // The support FTP account's test, with the account as typed.
    Rec().Clear();
    tavrio::SupportFTPPort = ftp.Port();
    w.edtOrvexFTPUsername->setText("tavrio");
    w.edtOrvexFTPPassword->setText("secret");
    w.btnTestOrvexFTP->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Connected to the Orvex Support FTP server"});
  }

  void tlsAndEmailControlsWorkAndSave() {
    // The test is skipped with the reason given when no FTPS server can be started here.
    if (const std::string why = tavrio::test::VsftpdServer::SkipReason(); !why.empty()) QSKIP(why.c_str());
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{}, Fixture());
    PointAtSim();
    Env->SaveRecordAndReset();
    // The servers' certificates come from the tests' own CA.
    std::ofstream(Env->DeployFile, std::ios::app) << "tlscafile=" << tavrio::test::TestCerts::Get().CA() << "\n";
    LoadDeployment(Env->DeployFile);
    const std::string ftpDir = Env->Root + "/ftps";
    const std::string mailbox = Env->Root + "/mailbox";
    std::filesystem::create_directories(ftpDir);
    std::filesystem::create_directories(mailbox);
    auto ftps = tavrio::test::StartFtpsServer(ftpDir, "valid");
    tavrio::test::SmtpServer smtp(mailbox, "valid");
    TfrmTavrioConfig& w = Open();

    // "Use TLS (FTPS)" goes with FTP only.
    w.cbSFTP->setChecked(true);
    // The FTPS box is enabled only while SFTP is unticked.
    QVERIFY(!w.cbFTPS->isEnabled());
    w.cbSFTP->setChecked(false);
    QVERIFY(w.cbFTPS->isEnabled());
    w.edtFTPHost->setText(Q("127.0.0.1:" + std::to_string(ftps->Port())));
    w.edtFTPUsername->setText(Q(ftps->User()));
    w.edtFTPPassword->setText(Q(ftps->Password()));
    w.edtFTPDirectory->setText("");
    w.cbFTPS->setChecked(true);
    w.btnTestTavrioFTP->click();
    QCOMPARE(Rec().Messages().size(), size_t(1));
    // A successful FTPS test reports "Success" and then the server's key as a "sha256//" pin.
    QVERIFY2(Rec().Messages()[0].rfind("Success\nServer key: sha256//", 0) == 0, Rec().Messages()[0].c_str());
    Rec().Clear();

    w.cbUseEmailToUploadFiles->setChecked(true);
    w.edtSMTPHost->setText(Q("127.0.0.1:" + std::to_string(smtp.Port())));
    w.edtSMTPUsername->setText(tavrio::test::SmtpServer::User);
    w.edtSMTPPassword->setText(tavrio::test::SmtpServer::Password);
    w.cbUseTLS->setChecked(false);
    w.edtUploadFromAddr->setText("store@retailer.example");
    w.edtUploadFromName->setText("Corner Store");
    // The address is typed with blanks around it; the saved value below has none.
    w.edtUploadEmailAddr->setText(" upload@listing.example ");
    w.btnTestTavrioEmail->click();
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Success\nThe server said: 250 2.0.0 Message 1 accepted"});
    QVERIFY(std::filesystem::exists(mailbox + "/msg-1.eml"));
    Rec().Clear();

    // Typed with surrounding blanks and saved trimmed, as the check below shows.
    w.edtFTPSPinnedKey->setText(" sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= ");
    w.cbNotifyOnSuccessfulUpload->setChecked(true);
    w.btnSave->click();
    auto saved = Env->FileValues();
    QCOMPARE(saved["useftps"], std::string("1"));
    QCOMPARE(saved["ftpspinnedkey"], std::string("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    QCOMPARE(saved["useemailtouploadfiles"], std::string("1"));
    QCOMPARE(saved["uploademailaddr"], std::string("upload@listing.example"));
    QCOMPARE(saved["notifyonsuccessfulupload"], std::string("1"));
    QCOMPARE(saved["smtppassword"], std::string(tavrio::test::SmtpServer::Password));
    // The file on disk is scrambled: no password in it as it stands.
    QVERIFY(tavrio::test::ReadAll(Env->ConfigPath()).find(tavrio::test::SmtpServer::Password) == std::string::npos);
  }
};

// QTEST_MAIN creates the QApplication and runs each private slot as a test, with init before it
// and cleanup after it.
QTEST_MAIN(TestActionsUI)
#include "test_actions_ui.moc"
