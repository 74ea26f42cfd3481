// The real configurator window on the offscreen platform, against prism-sim: start-up
// loading, client IDs to the settings file, Connect, Run Immediately, the schedule editor,
// Close, failures of Prism and of the settings file, and a screenshot of each page.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "ConfigTestEnv.h"
#include "configurator/fTavrioPrismConfig.h"
#include "prism-sim/PrismSimProcess.h"
#include "prism/uTavrioPrismAPI.h"

using namespace tavrio;
using tavrio::test::TConfigTestEnv;
using tavrio::test::TPrismSimProcess;

namespace {

// Two subsidiaries; stores 3 and 12 of subsidiary 1 (listed 3 before 12), an inactive store
// and one numbered 254, which the stores query leaves out.
const char* const StoresFixture = R"({
  "subsidiaries": [{"sid": "501", "number": 1, "name": "Main"}, {"sid": "502", "number": 2, "name": "North"}],
  "stores": [
    {"sid": "6012", "store_number": 12, "store_code": "012", "store_name": "Market", "subsidiary_sid": "501"},
    {"sid": "6003", "store_number": 3, "store_code": "003", "store_name": "Harbour", "subsidiary_sid": "501"},
    {"sid": "6004", "store_number": 4, "store_code": "004", "store_name": "Closed", "subsidiary_sid": "501", "active": false},
    {"sid": "6254", "store_number": 254, "store_code": "254", "store_name": "Warehouse", "subsidiary_sid": "501"},
    {"sid": "6021", "store_number": 1, "store_code": "001", "store_name": "Uptown", "subsidiary_sid": "502"}
  ]})";

// Turns a std::string into a QString so it can be compared with Qt values.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The folder comes from the build's TAVRIO_SCREENSHOT_DIR and is created if missing on every call,
// so Grab can save into it straight away.
std::string ScreenshotDir() {
  const std::string dir = TAVRIO_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

// Each test function, and each data row, gets a fresh environment from init; cleanup destroys the
// window, then the simulator, then the environment, the reverse of the order they are set up in.
class TestConfigWindow : public QObject {
  Q_OBJECT

 private:
  // The test environment: it owns the recording dialogs, the settings file whose path and values
  // the tests read back, and the log.
  std::unique_ptr<TConfigTestEnv> Env;
  // The server simulator, started only by tests that need a reachable server.
  std::unique_ptr<TPrismSimProcess> Sim;
  std::unique_ptr<TfrmTavrioConfig> Window;

  // The recording dialogs owned by the environment, where the message and wait boxes the window
  // raises are read back.
  TKwRecordingDialogs& Rec() { return *Env->Dialogs; }

  // Settings of the Prism connection in the record: the simulator, or a port nobody serves.
  void PointAtSim() { tavrio::test::PointPrismSettingsAt(Sim->Port(), "CONFIGTEST"); }
  // Points the record at a closed loopback port so any connection fails, with a username and
  // password filled in so the failure comes from the connection and not from the blank-value
  // checks.
  void PointNowhere() {
    TTavrioSettings& s = Settings();
    s.prismhostname = "127.0.0.1";
    s.prismportnum = tavrio::test::ClosedLoopbackPort();
    s.prismusername = "sysadmin";
    s.prismpassword = "sysadmin";
  }
  void StartSim(std::vector<std::string> args = {}) {
    // Starts a simulator serving StoresFixture, with extra arguments that select faults or delays.
    Sim = std::make_unique<TPrismSimProcess>(std::move(args), StoresFixture);
  }

  // Creates and shows the window, and waits for its start-up store loading.
  TfrmTavrioConfig& Open() {
    // The window reads the settings the test wrote before this call; start-up loading is waited
    // for up to 30 seconds and aborts the whole run if it never finishes, since every later check
    // depends on it.
    Window = std::make_unique<TfrmTavrioConfig>();
    Window->show();
    if (!QTest::qWaitForWindowActive(Window.get())) qWarning("window not active");
    if (!QTest::qWaitFor([&] { return Window->ConfigInitDone(); }, 30000)) qFatal("start-up loading did not run");
    return *Window;
  }

  // Lists the rows in grid order as "subsidiary.store" keys taken from the labels, the same key
  // form the client-ID entries use.
  static std::vector<std::string> RowKeys(const TfrmTavrioConfig& w) {
    std::vector<std::string> keys;
    for (TClientIDPanel* p : w.ClientIDPanels())
      keys.push_back(p->lblSbsNo->text().toStdString() + "." + p->lblStoreNo->text().toStdString());
    return keys;
  }
  // Finds the first row whose labels give the key, or returns nullptr when none does.
  static TClientIDPanel* RowOf(const TfrmTavrioConfig& w, const std::string& key) {
    for (TClientIDPanel* p : w.ClientIDPanels())
      if (p->lblSbsNo->text().toStdString() + "." + p->lblStoreNo->text().toStdString() == key) return p;
    return nullptr;
  }
  // Counts the login requests the simulator received; start-up and each Connect each log in once.
  int AuthRequests() const {
    int n = 0;
    for (const std::string& line : Sim->RequestLines())
      if (line.rfind("GET /v1/rest/auth?", 0) == 0) ++n;
    return n;
  }

  // Moves the focus out of AEdit (its exit check runs).
  void Leave(QLineEdit* AEdit, QWidget* ANext) {
    // The focus is put on the edit first and awaited, so the move to ANext is a real focus-out
    // that runs the exit check; processEvents then delivers the focus events and any message box
    // the check raises.
    AEdit->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(AEdit->hasFocus());
    ANext->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
  }

  // Shows the page, lets it lay out and paint, grabs the whole window and saves it as
  // config-<name>.png; a null grab or failed save fails the test.
  void Grab(QWidget* APage, const char* AName) {
    Window->pcMain->setCurrentWidget(APage);
    QApplication::processEvents();
    const QPixmap shot = Window->grab();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(Q(ScreenshotDir() + "/config-" + AName + ".png")));
  }

 private slots:
  void init() { Env = std::make_unique<TConfigTestEnv>(); }

  void cleanup() {
    Window.reset();
    Sim.reset();
    Env.reset();
  }

  void startupListsTheSimulatorsStores() {
    StartSim();
    PointAtSim();
    Settings().ClientIDList.SetDelimitedText("1.3=K12|2.1=Z9|7.7=GONE");
    // Writes the record set up above to the settings file before the window is opened, so the
    // window loads it from there.
    Env->SaveRecordAndReset();
    // Look at the window while each wait box stands.
    std::vector<std::string> visibleWhileWaiting;
    // Called as each record is made: at the moment a wait box appears it notes which page the
    // window shows.
    Rec().OnRecord = [&](const TKwRecordingDialogs::TRecord& r) {
      if (r.Kind == TKwRecordingDialogs::rkWaitShown && Window)
        visibleWhileWaiting.push_back(Window->pcMain->currentWidget()->objectName().toStdString());
    };
    // Built without Open so the Advanced page can be chosen before show, letting the first wait
    // box see it.
    Window = std::make_unique<TfrmTavrioConfig>();
    Window->pcMain->setCurrentWidget(Window->pgAdvanced);
    Window->show();
    QTRY_VERIFY_WITH_TIMEOUT(Window->ConfigInitDone(), 30000);
    TfrmTavrioConfig& w = *Window;

    // Rows are ordered by subsidiary and store number although the fixture lists store 12 before
    // 3; the inactive store, store 254 and the stored "7.7" entry give no row.
    QCOMPARE(RowKeys(w), (std::vector<std::string>{"1.3", "1.12", "2.1"}));
    TClientIDPanel* r13 = RowOf(w, "1.3");
    QCOMPARE(r13->lblSbsName->text(), QString("Main"));
    QCOMPARE(r13->lblStoreCode->text(), QString("003"));
    QCOMPARE(r13->lblStoreName->text(), QString("Harbour"));
    QCOMPARE(r13->lblStoreName->toolTip(), QString("Harbour"));
    QCOMPARE(r13->edtClientID->text(), QString("K12"));
    QCOMPARE(r13->fSbsSID, std::string("501"));
    QCOMPARE(r13->fStoreSID, std::string("6003"));
    QCOMPARE(r13->btnPreview->text(), QString("Preview"));
    QCOMPARE(RowOf(w, "2.1")->edtClientID->text(), QString("Z9"));
    QCOMPARE(RowOf(w, "1.12")->edtClientID->text(), QString(""));
    QCOMPARE(r13->edtClientID->toolTip(), QString("Enter the client ID provided to you by Tavrio"));

    // Rows copy the template's columns.
    const QWidget* tpl = w.pnlClientIDTemplate->findChild<QWidget*>("edtClientID");
    QCOMPARE(r13->edtClientID->x(), tpl->x());
    QCOMPARE(r13->edtClientID->width(), tpl->width());
    QVERIFY(!w.pnlClientIDTemplate->isVisible());
    QCOMPARE(w.grdClientIDs->GetPanel(0)->width(), w.grdClientIDs->ClientWidth());

    QCOMPARE(Rec().WaitBoxes(), (std::vector<std::string>{"Connecting to database, please wait...",
                                                          "Loading stores, please wait..."}));
    QCOMPARE(Rec().OpenWaitBoxes(), 0);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    QCOMPARE(visibleWhileWaiting.front(), std::string("pgAdvanced"));  // before it brings Inventories forward
    QCOMPARE(w.pcMain->currentWidget(), w.pgInventories);
    QVERIFY(!w.lblStoresNotice->isVisible());
    // StoreListComplete is what lets a later Save replace the stored client IDs instead of merging
    // with them.
    QVERIFY(w.StoreListComplete());
    QVERIFY(PrismAPI == nullptr);  // disconnected again
    bool seated = false, stood = false;
    // Scans the simulator's request log for a sit request naming the workstation and a stand
    // request.
    for (const std::string& line : Sim->RequestLines()) {
      seated |= line.rfind("GET /v1/rest/sit?ws=CONFIGTEST", 0) == 0;
      stood |= line.rfind("GET /v1/rest/stand", 0) == 0;
    }
    QVERIFY(seated);
    QVERIFY(stood);
  }

  void typedClientIDsAreSavedAsEntries() {
    StartSim();
    PointAtSim();
    Settings().ClientIDList.SetDelimitedText("1.12=OLD|7.7=GONE");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);

    // keyClicks types real keystrokes, so the blanks reach the edit and must be trimmed by Save.
    RowOf(w, "1.3")->edtClientID->clear();
    QTest::keyClicks(RowOf(w, "1.3")->edtClientID, " K12 ");
    RowOf(w, "1.12")->edtClientID->setText("K12");
    RowOf(w, "2.1")->edtClientID->setText("   ");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);

    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    // Two stores with the same client ID, the blank row left out, the store Prism no longer
    // lists dropped.
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12|1.12=K12"));
    // What the service reads back.
    ResetSettings();
    bool changed = false;
    QVERIFY(LoadConfig(changed));
    QCOMPARE(Settings().ClientIDList.Items(), (std::vector<std::string>{"1.3=K12", "1.12=K12"}));
  }

  // Client IDs that would write one batch file: Save refuses, names both IDs and the file,
  // and the file keeps what it held.
  void saveRefusesClientIDsThatShareAFileName() {
    StartSim();
    PointAtSim();
    Settings().ClientIDList.SetDelimitedText("1.3=K12");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // The message in the next check says both IDs give the file K12.csv, so Save refuses them
    // together.
    RowOf(w, "1.3")->edtClientID->setText("K\"12");
    RowOf(w, "1.12")->edtClientID->setText("k;12");
    w.edtFTPHost->setText("edited.example");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Rec().Messages().size(), size_t(1));
    QCOMPARE(Rec().Records.back().Type, mtError);
    const std::string message = Rec().Messages()[0];
    QVERIFY2(message.find("\"K\"12\" and \"k;12\" both give the file K12.csv") != std::string::npos, message.c_str());
    // Nothing was written: both the client IDs and the edited FTP host in the file are as before.
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12"));
    QVERIFY(Env->FileValues()["ftphost"] != "edited.example");

    // Told apart, the same Save goes through.
    Rec().Clear();
    RowOf(w, "1.12")->edtClientID->setText("K13");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    // The entry holding a quote is written quoted, with the inner quote doubled.
    QCOMPARE(Env->FileValues()["clientids"], std::string("\"1.3=K\"\"12\"|1.12=K13"));
  }

  // The two flags added later: "Go on with the other client IDs" on Advanced, "Retry failed
  // uploads" on the end-points page; each written only when it differs from a missing key.
  void isolateAndRetryBoxesAreSaved() {
    // Both boxes start at the values a missing key gives, so the first Save writes neither key;
    // after flipping them they are written as "1" and "0" and read back by LoadConfig.
    PointNowhere();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QVERIFY(!w.cbIsolateClientIDs->isChecked());
    QVERIFY(w.cbUploadRetry->isChecked());
    QCOMPARE(w.cbIsolateClientIDs->accessibleName(), QString("Go on with the other client IDs when one fails"));
    QCOMPARE(w.cbUploadRetry->text(), QString("Retry failed uploads until the next run"));
    QVERIFY(w.pgAdvanced->isAncestorOf(w.cbIsolateClientIDs));
    QVERIFY(w.pgTavrioEndpoints->isAncestorOf(w.cbUploadRetry));
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues().count("isolateclientids"), size_t(0));
    QCOMPARE(Env->FileValues().count("uploadretry"), size_t(0));
    w.cbIsolateClientIDs->setChecked(true);
    w.cbUploadRetry->setChecked(false);
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["isolateclientids"], std::string("1"));
    QCOMPARE(Env->FileValues()["uploadretry"], std::string("0"));
    ResetSettings();
    bool changed = false;
    QVERIFY(LoadConfig(changed));
    QVERIFY(Settings().isolateclientids);
    QVERIFY(!Settings().uploadretry);
  }

  void connectTwiceLeavesOneSetOfRows() {
    StartSim();
    PointAtSim();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);
    // Start-up logged in once and each Connect logs in again, hence 3 after two clicks.
    QCOMPARE(AuthRequests(), 1);
    RowOf(w, "1.3")->edtClientID->setText("TYPED");  // not saved: Connect reloads from the record
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(AuthRequests(), 3);
    // Each Connect clears the grid and reloads it, so the rows are not added twice and the typed
    // client ID is replaced by the stored one, which is empty.
    QCOMPARE(RowKeys(w), (std::vector<std::string>{"1.3", "1.12", "2.1"}));
    QCOMPARE(RowOf(w, "1.3")->edtClientID->text(), QString(""));
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    // Tops follow the AddPanel spacing from a cleared grid.
    const int h = w.grdClientIDs->GetPanel(0)->height();
    QCOMPARE(w.grdClientIDs->GetPanel(0)->y(), 1);
    // The third row's top is 1 + 2 * (h + 2), each row's height plus the gap of 2 after a cleared
    // grid.
    QCOMPARE(w.grdClientIDs->GetPanel(2)->y(), 1 + 2 * (h + 2));
    QVERIFY(PrismAPI == nullptr);
  }

  void connectWithAnEmptyHostUsesLocalhost() {
    StartSim();
    PointAtSim();
    Settings().prismhostname = "";
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // Start-up passes the empty host as it is and gets nothing.
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);
    QCOMPARE(w.edtPrismHost->text(), QString(""));
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);
  }

  void connectChecksItsValues() {
    StartSim();
    PointAtSim();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);

    w.edtPrismUsername->setText("  ");
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Enter Prism username"});
    // The grid is emptied before the values are checked, so a refused Connect leaves no rows.
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);  // cleared before the check

    w.edtPrismUsername->setText("sysadmin");
    w.edtPrismPassword->setText("");
    Rec().Clear();
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{"Enter Prism password"});

    w.edtPrismPassword->setText("wrong");
    Rec().Clear();
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    // With the wrong password the login fails, the notice label appears and the global connection
    // is gone again.
    QCOMPARE(Rec().Messages(), std::vector<std::string>{MsgConnectFailed});
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);
    QVERIFY(w.lblStoresNotice->isVisible());
    QVERIFY(PrismAPI == nullptr);

    // The window is still usable: the right password lists the stores again.
    w.edtPrismPassword->setText(" sysadmin ");
    Rec().Clear();
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);
    QVERIFY(!w.lblStoresNotice->isVisible());
  }

  void runImmediatelyWritesTheFlagAndTurnsRed() {
    PointNowhere();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // Before the click the button shows grey with a pale hot colour; MirrorColor and
    // HotToMirrorColor read these two colours.
    QCOMPARE(TfrmTavrioConfig::MirrorColor(w.btnRunImmediate), QColor(192, 192, 192));
    QCOMPARE(TfrmTavrioConfig::HotToMirrorColor(w.btnRunImmediate), QColor(244, 248, 255));
    w.edtFTPHost->setText("changed.example");  // saved along with the flag
    // The click saves the whole form together with the flag, which is why the edited FTP host also
    // reaches the file.
    QTest::mouseClick(w.btnRunImmediate, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["runimmediate"], std::string("1"));
    QCOMPARE(Env->FileValues()["ftphost"], std::string("changed.example"));
    QCOMPARE(TfrmTavrioConfig::MirrorColor(w.btnRunImmediate), QColor(255, 0, 0));
    QCOMPARE(TfrmTavrioConfig::HotToMirrorColor(w.btnRunImmediate), QColor(255, 0, 0));
    QCOMPARE(w.lblStatus->text(), QString("\"Run Immediately\" set"));
    QCOMPARE(w.btnRunImmediate->height(), w.btnPushLast->height());
    // Pressed again (the service may have cleared the flag in the file meanwhile).
    Settings().runimmediate = false;
    SaveConfig();
    QCOMPARE(Env->FileValues().count("runimmediate"), size_t(1));
    QCOMPARE(Env->FileValues()["runimmediate"], std::string("0"));
    QTest::mouseClick(w.btnRunImmediate, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["runimmediate"], std::string("1"));
    QCOMPARE(w.lblStatus->text(), QString("\"Run Immediately\" set"));

    // A file that already asks for a run opens with the red button.
    Window.reset();
    ResetSettings();
    TfrmTavrioConfig& again = Open();
    QCOMPARE(TfrmTavrioConfig::MirrorColor(again.btnRunImmediate), QColor(255, 0, 0));
  }

  // The same conversion as the rules test, seen through the spin box and the saved file; interval
  // mode is chosen so the spin box is the control in use.
  void intervalShownAndSaved_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("saved");
    QTest::newRow("ten-minute default") << 600000 << 0 << "0";
    QTest::newRow("one and a half hours") << 5400000 << 1 << "3600000";
    QTest::newRow("nine hours") << 32400000 << 9 << "32400000";
  }
  void intervalShownAndSaved() {
    QFETCH(int, stored);
    QFETCH(int, shown);
    QFETCH(QString, saved);
    PointNowhere();
    Settings().scaninterval = stored;
    Settings().scanscheduling = 0;
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.spnScanInterval->value(), shown);
    QVERIFY(w.spnScanInterval->toolTip().contains("0 means"));
    // The tooltip explains what 0 means and names the 10 minutes.
    QVERIFY(w.spnScanInterval->toolTip().contains("10 minutes"));
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Q(Env->FileValues()["scaninterval"]), saved);
  }

  void scheduleTimesShownAndSaved() {
    PointNowhere();
    TTavrioSettings& s = Settings();
    // ScheduleTimes is indexed [day][slot], day 0 Sunday to 6 Saturday and slot 0-based, while
    // edit names and file keys count slots from 1, so [6][5] is edtSaturdayTime6 and [1][1] is
    // mondaytime2.
    s.ScheduleTimes[0][0] = (19 * 60 + 5) / 1440.0;  // Sunday slot 1
    s.ScheduleTimes[6][5] = 0.5;                      // Saturday slot 6
    s.ScheduleTimes[3][2] = 0;                        // Wednesday slot 3: midnight
    s.sleepbegin = (22 * 60) / 1440.0;
    s.sleepend = (5 * 60 + 30) / 1440.0;
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.edtTimes[0][0]->objectName(), QString("edtSundayTime1"));
    QCOMPARE(w.edtTimes[6][5]->objectName(), QString("edtSaturdayTime6"));
    QCOMPARE(w.edtTimes[0][0]->text(), QString("07:05 PM"));
    QCOMPARE(w.edtTimes[6][5]->text(), QString("12:00 PM"));
    QCOMPARE(w.edtTimes[3][2]->text(), QString("12:00 AM"));
    // A slot with no time set shows an empty edit, while the midnight slot shows "12:00 AM".
    QCOMPARE(w.edtTimes[1][0]->text(), QString(""));
    QCOMPARE(w.edtSleepBegin->text(), QString("10:00 PM"));
    QCOMPARE(w.edtSleepEnd->text(), QString("05:30 AM"));
    QCOMPARE(w.edtTimes[2][4]->toolTip(), QString("Enter the time as HH:MM am/pm"));

    w.edtTimes[0][0]->clear();         // slot emptied: key not written
    w.edtTimes[1][1]->setText("00:00");
    // Leaving the edit runs the exit check, which rewrites "00:00" to its canonical text before
    // Save reads it.
    Leave(w.edtTimes[1][1], w.edtTimes[1][2]);
    QCOMPARE(w.edtTimes[1][1]->text(), QString("12:00 AM"));
    w.edtTimes[5][3]->setText("13:30");
    Leave(w.edtTimes[5][3], w.edtTimes[5][4]);
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    auto file = Env->FileValues();
    // An emptied slot is not written and is -1 in the record; midnight is written and is 0.
    QCOMPARE(file.count("sundaytime1"), size_t(0));
    QCOMPARE(Q(file["mondaytime2"]), QString("12:00 AM"));  // midnight, not an empty slot
    QCOMPARE(Q(file["fridaytime4"]), QString("01:30 PM"));
    QCOMPARE(Q(file["saturdaytime6"]), QString("12:00 PM"));
    QCOMPARE(Q(file["wednesdaytime3"]), QString("12:00 AM"));
    QCOMPARE(Q(file["sleepbegin"]), QString("10:00 PM"));
    QCOMPARE(Q(file["sleepend"]), QString("05:30 AM"));
    QCOMPARE(Settings().ScheduleTimes[0][0], -1.0);
    QCOMPARE(Settings().ScheduleTimes[1][1], 0.0);
  }

  void schedulingShowsOneSetOfControls() {
    PointNowhere();
    Settings().scanscheduling = 0;
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // Interval mode shows the spin box and sleep edits and hides the slot panel; choosing rbTimes
    // swaps them.
    QVERIFY(w.rbIntervals->isChecked());
    QVERIFY(w.spnScanInterval->isVisible());
    QVERIFY(w.edtSleepBegin->isVisible());
    QVERIFY(w.lblSleepRange2->isVisible());
    QVERIFY(!w.pnlScheduleTimes->isVisible());
    Grab(w.pgInventories, "inventories-intervals");
    QTest::mouseClick(w.rbTimes, Qt::LeftButton);
    QVERIFY(w.pnlScheduleTimes->isVisible());
    QVERIFY(!w.spnScanInterval->isVisible());
    QVERIFY(!w.edtSleepEnd->isVisible());
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["scanscheduling"], std::string("1"));
  }

  // The exit check of the slot edits, and (a mend) of the sleep edits.
  void timeEditsCheckTheirText_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");    // the edit's text afterwards
    QTest::addColumn<QString>("message");  // empty when accepted
    // A rejected text stays in the edit as typed, while the message quotes its tidied form; the
    // sleep edits use the same check as the slots.
    const QString slot = "edtMondayTime1";
    QTest::newRow("9:05pm") << slot << "9:05pm" << "09:05 PM" << "";
    QTest::newRow("9:05 p.m.") << slot << "9:05 p.m." << "9:05 p.m." << "Invalid date time entered: \"09:05 P.M.\"";
    QTest::newRow("blanks before am") << slot << "10:30     am" << "10:30 AM" << "";
    QTest::newRow("1330") << slot << "1330" << "1330" << "Invalid date time entered: \"1330\"";
    QTest::newRow("13:30") << slot << "13:30" << "01:30 PM" << "";
    QTest::newRow("23:59") << slot << "23:59" << "11:59 PM" << "";
    QTest::newRow("24:00") << slot << "24:00" << "12:00 PM" << "";
    QTest::newRow("25:00") << slot << "25:00" << "25:00" << "Invalid date time entered: \"13:00 PM\"";
    QTest::newRow("00:00") << slot << "00:00" << "12:00 AM" << "";
    QTest::newRow("12:30") << slot << "12:30" << "12:30 AM" << "";
    QTest::newRow("3:5") << slot << "3:5" << "3:5" << "Invalid date time entered: \"03:5\"";
    QTest::newRow("20:00 AM") << slot << "20:00 AM" << "08:00 AM" << "";
    QTest::newRow("cleared") << slot << "" << "" << "";
    QTest::newRow("sleep typo") << "edtSleepBegin" << "10:3o pm" << "10:3o pm"
                                << "Invalid date time entered: \"10:3O PM\"";
    QTest::newRow("sleep 22:15") << "edtSleepEnd" << "22:15" << "10:15 PM" << "";
  }
  void timeEditsCheckTheirText() {
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    PointNowhere();
    // The mode is chosen so the edit under test is visible: the sleep edits belong to interval
    // mode 0, the slots to mode 1.
    Settings().scanscheduling = edit.startsWith("edtSleep") ? 0 : 1;
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    auto* e = w.findChild<QLineEdit*>(edit);
    QVERIFY(e);
    // The focus goes to the other sleep edit or to an unrelated slot, which must keep it when the
    // text is accepted.
    QLineEdit* next = edit.startsWith("edtSleep") ? (e == w.edtSleepBegin ? w.edtSleepEnd : w.edtSleepBegin)
                                                  : w.edtTimes[4][4];
    e->setText(typed);
    Rec().Clear();
    Leave(e, next);
    QCOMPARE(e->text(), shown);
    if (message.isEmpty()) {
      QCOMPARE(Rec().Messages(), std::vector<std::string>{});
      QVERIFY(next->hasFocus());
    } else {
      QCOMPARE(Rec().Messages(), std::vector<std::string>{message.toStdString()});
      // After a rejection the focus returns to the edit, which may take an event-loop pass, hence
      // the retried check.
      QTRY_VERIFY(e->hasFocus());  // the focus goes back to the edit
    }
  }

  // Every bound control is set with padded text; Save must trim each value and write every key,
  // and the log level takes effect at once.
  void saveWritesEveryBoundControl() {
    PointNowhere();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // Loaded from the initial values and the deployment defaults.
    QCOMPARE(w.edtFTPHost->text(), QString("upload.deploy.example"));
    QCOMPARE(w.edtFTPPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(w.edtFTPDirectory->echoMode(), QLineEdit::Password);
    QCOMPARE(w.edtPrismPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(w.edtOrvexFTPPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(w.spnLoggingLevel->value(), 9);
    QVERIFY(w.cbAtomicUpload->isChecked());

    w.edtPrismHost->setText("  prism.local ");
    w.spnPrismPort->setValue(8080);
    w.edtPrismUsername->setText(" admin ");
    w.edtPrismPassword->setText(" secret ");
    w.edtWorkstationName->setText(" WS1 ");
    w.edtFTPHost->setText(" ftp.example ");
    w.edtFTPUsername->setText(" fu ");
    w.edtFTPPassword->setText(" fp ");
    w.edtFTPDirectory->setText(" /in ");
    w.cbSFTP->setChecked(true);
    w.cbUseFTPToUploadFiles->setChecked(false);
    w.cbAtomicUpload->setChecked(false);
    w.edtSMTPHost->setText(" smtp.example ");
    w.edtSMTPUsername->setText(" su ");
    w.edtSMTPPassword->setText(" sp ");
    w.cbUseTLS->setChecked(true);
    w.edtUploadFromAddr->setText(" a@b.example ");
    w.edtUploadFromName->setText(" Shop ");
    w.edtOrvexFTPUsername->setText(" ou ");
    w.edtOrvexFTPPassword->setText(" op ");
    w.cbDebug->setChecked(true);
    w.cbDebugSMTP->setChecked(true);
    w.cbRestartOnMissingData->setChecked(true);
    w.cbNotifyOnStartup->setChecked(true);
    w.spnLoggingLevel->setValue(4);
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(GetGlobalLogLevel(), 4);

    auto f = Env->FileValues();
    // Booleans are written in two forms by key, "True"/"False" for some and "1"/"0" for others;
    // usevendorfilters and upcpadlength are written although no control here was changed.
    const std::map<std::string, std::string> expected = {
        {"prismhostname", "prism.local"}, {"prismportnum", "8080"},  {"prismusername", "admin"},
        {"prismpassword", "secret"},      {"workstationname", "WS1"}, {"ftphost", "ftp.example"},
        {"ftpusername", "fu"},            {"ftppassword", "fp"},      {"ftpdirectory", "/in"},
        {"usesftp", "True"},              {"useftptouploadfiles", "0"}, {"smtphost", "smtp.example"},
        {"atomicupload", "0"},
        {"smtpusername", "su"},           {"smtppassword", "sp"},     {"smtpusetls", "1"},
        {"uploadfromaddr", "a@b.example"}, {"uploadfromname", "Shop"}, {"orvexftpusername", "ou"},
        {"orvexftppassword", "op"},       {"debug", "1"},             {"debugsmtp", "1"},
        {"restartonmissingdata", "True"}, {"notifyonstartup", "True"}, {"loglevel", "4"},
        {"usevendorfilters", "False"},    {"upcpadlength", "12"},
    };
    for (const auto& [key, value] : expected) {
      QVERIFY2(f.count(key), key.c_str());
      QCOMPARE(Q(f[key]), Q(value));
    }
  }

  void passwordEyesToggleTheMask() {
    PointNowhere();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    w.pcMain->setCurrentWidget(w.pgTavrioEndpoints);
    // Each eye toggles only its own edit's mask, and a second click puts it back.
    QTest::mouseClick(w.imgViewFTPPassword, Qt::LeftButton);
    QCOMPARE(w.edtFTPPassword->echoMode(), QLineEdit::Normal);
    QCOMPARE(w.edtSMTPPassword->echoMode(), QLineEdit::Password);
    QTest::mouseClick(w.imgViewFTPPassword, Qt::LeftButton);
    QCOMPARE(w.edtFTPPassword->echoMode(), QLineEdit::Password);
    QTest::mouseClick(w.imgViewSMTPPassword, Qt::LeftButton);
    QCOMPARE(w.edtSMTPPassword->echoMode(), QLineEdit::Normal);
  }

  void closeLeavesTheFileUntouched() {
    PointNowhere();
    Settings().ClientIDList.SetDelimitedText("1.3=K12");
    Env->SaveRecordAndReset();
    const std::string before = tavrio::test::ReadAll(Env->ConfigPath());
    // The modification time is compared as well as the content, so even rewriting the same text
    // would fail the test.
    const auto stamp = std::filesystem::last_write_time(Env->ConfigPath());
    TfrmTavrioConfig& w = Open();
    w.edtFTPHost->setText("edited.example");
    w.spnScanInterval->setValue(5);
    w.edtTimes[2][2]->setText("09:00 AM");
    // The Close button leaves all three edits unsaved and shows no question.
    QTest::mouseClick(w.btnCancel, Qt::LeftButton);
    QTRY_VERIFY(!w.isVisible());
    QCOMPARE(tavrio::test::ReadAll(Env->ConfigPath()), before);
    QVERIFY(std::filesystem::last_write_time(Env->ConfigPath()) == stamp);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
  }

  void escapeClosesWithoutSaving() {
    PointNowhere();
    Env->SaveRecordAndReset();
    const std::string before = tavrio::test::ReadAll(Env->ConfigPath());
    TfrmTavrioConfig& w = Open();
    w.edtFTPHost->setText("edited.example");
    // Escape closes the window like Close, without saving.
    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_VERIFY(!w.isVisible());
    QCOMPARE(tavrio::test::ReadAll(Env->ConfigPath()), before);
  }

  void prismDownLeavesTheWindowUsable() {
    PointNowhere();
    Settings().ClientIDList.SetDelimitedText("1.3=K12|2.1=Z9");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);
    // Only the connecting wait box appears; loading the stores never starts.
    QCOMPARE(Rec().WaitBoxes(), std::vector<std::string>{"Connecting to database, please wait..."});
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});  // start-up shows no box...
    QVERIFY(w.lblStoresNotice->isVisible());                 // ...the window says it instead
    QCOMPARE(w.lblStoresNotice->text(), QString(MsgStoresNotLoaded));
    QVERIFY(w.isEnabled());
    Grab(w.pgInventories, "inventories-no-prism");

    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{MsgConnectFailed});
    // Saving with no store list keeps the stored client IDs (the service goes on uploading).
    w.edtFTPHost->setText("edited.example");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    // With no store list the stored client IDs are kept while the other edits are saved.
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12|2.1=Z9"));
    QCOMPARE(Env->FileValues()["ftphost"], std::string("edited.example"));
    const std::string log = Env->LogText();
    QVERIFY(log.find("No connection to Retail Pro Prism at start-up") != std::string::npos);
  }

  void prismGarbageShowsTheMessage_data() {
    QTest::addColumn<QString>("fault");
    // Each fault is passed to the simulator together with the argument "1".
    QTest::newRow("malformed page") << "--malformed-page";
    QTest::newRow("error page") << "--error-page";
    QTest::newRow("dropped page") << "--drop-page";
  }
  void prismGarbageShowsTheMessage() {
    QFETCH(QString, fault);
    StartSim({fault.toStdString(), "1"});
    PointAtSim();
    Settings().ClientIDList.SetDelimitedText("1.3=K12");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // A reply the window cannot use raises the start-up failure message, unlike an unreachable
    // server, and the wait boxes are still all closed.
    QCOMPARE(Rec().Messages(), std::vector<std::string>{MsgStartupFailed});
    QCOMPARE(Rec().OpenWaitBoxes(), 0);
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);
    QVERIFY(w.lblStoresNotice->isVisible());
    QVERIFY(PrismAPI == nullptr);  // disconnected after the failed load
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12"));
    // Connect shows the failure in an error box and leaves the window usable.
    Rec().Clear();
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    QCOMPARE(Rec().Messages().size(), size_t(1));
    QCOMPARE(Rec().Records[0].Type, mtError);
    QVERIFY(PrismAPI == nullptr);
  }

  void slowPrismStillLoads() {
    // The simulator's replies are slowed; loading must still finish within Open's 30-second wait.
    StartSim({"--delay-ms", "300"});
    PointAtSim();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
  }

  void noStoresInPrism() {
    // A fixture with one subsidiary and no stores: start-up says so in a message box and the
    // notice label, and Save keeps the stored IDs.
    Sim = std::make_unique<TPrismSimProcess>(std::vector<std::string>{},
                                             R"({"subsidiaries": [{"sid": "1", "number": 1, "name": "Main"}]})");
    PointAtSim();
    Settings().ClientIDList.SetDelimitedText("1.3=K12");
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(Rec().Messages(),
             std::vector<std::string>{"No stores defined in Retail Pro Prism database -- please configure Prism"});
    QCOMPARE(w.lblStoresNotice->text(), QString(MsgStoresNone));
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["clientids"], std::string("1.3=K12"));
  }

  void unwritableSettingsFileShowsTheError() {
    PointNowhere();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    // The settings file's name taken by a folder: the new file cannot replace it.
    std::filesystem::remove(Env->ConfigPath());
    // The settings file's path becomes a folder holding another folder, so Save cannot write the
    // file there.
    std::filesystem::create_directories(Env->ConfigPath() + "/blocker");
    w.edtFTPHost->setText("edited.example");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Rec().Messages().size(), size_t(1));
    QCOMPARE(Rec().Records.back().Type, mtError);
    QVERIFY(Rec().Messages()[0].find("TavrioPrism.cfg") != std::string::npos);
    // The edits stay on screen and in memory; nothing claims success.
    QCOMPARE(w.edtFTPHost->text(), QString("edited.example"));
    // The failed Save keeps the edits in the controls and in the record.
    QCOMPARE(Settings().ftphost, std::string("edited.example"));
    Rec().Clear();
    // Run Immediately saves too, so it fails with one message of its own and sets no status text.
    QTest::mouseClick(w.btnRunImmediate, Qt::LeftButton);
    QCOMPARE(Rec().Messages().size(), size_t(1));
    QCOMPARE(w.lblStatus->text(), QString(""));
    const std::string log = Env->LogText();
    QVERIFY(log.find("btnSaveClick") != std::string::npos);
  }

  // A missing or empty file leaves the record at its initial values; a file that reads as
  // lines but holds garbage loads by the settings rules (missing keys empty or at their
  // defaults). Either way the window opens and shows the record.
  void badSettingsFilesOpenTheWindow_data() {
    // present says whether the file is written before Open; initial says whether the window shows
    // the initial values instead of those read from the file.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("initial");
    QTest::newRow("missing") << QByteArray() << false << true;
    QTest::newRow("empty") << QByteArray() << true << true;
    QTest::newRow("garbage") << QByteArray("\x01\xff\x00\x93garbage\r\n==\xa5\xa5", 14) << true << false;
    // The bad values are passed through ScrambleConfigBytes before being written.
    QTest::newRow("bad values") << QByteArray::fromStdString(ScrambleConfigBytes(
        "scanscheduling=7\r\nscaninterval=abc\r\nsundaytime1=99:99\r\nprismportnum=x\r\n"
        "lastsuccessfulupload=zz\r\nclientids=K12\r\n")) << true << false;
  }
  void badSettingsFilesOpenTheWindow() {
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(bool, initial);
    if (present) tavrio::test::WriteAll(Env->ConfigPath(), content.toStdString());
    TfrmTavrioConfig& w = Open();
    QVERIFY(w.isVisible());
    // Only host and workstation tell the cases apart; the other controls show the same values
    // whether the file was missing, empty or unreadable.
    QCOMPARE(w.edtPrismHost->text(), QString(initial ? "localhost" : ""));
    QCOMPARE(w.edtWorkstationName->text(), QString(initial ? "TavrioConnector" : ""));
    QCOMPARE(w.spnPrismPort->value(), 80);
    QCOMPARE(w.spnScanInterval->value(), 0);
    QCOMPARE(w.edtTimes[0][0]->text(), QString(""));
    QCOMPARE(w.edtSleepBegin->text(), QString("12:00 AM"));
    QCOMPARE(w.edtFTPHost->text(), QString("upload.deploy.example"));
    QVERIFY(w.rbTimes->isChecked());  // scanscheduling 7 reads as the last item
    QCOMPARE(w.grdClientIDs->PanelCount(), 0);
    QCOMPARE(Rec().Messages(), std::vector<std::string>{});
    // Saving writes a readable file again.
    w.edtPrismHost->setText("prism.local");
    QTest::mouseClick(w.btnSave, Qt::LeftButton);
    QCOMPARE(Env->FileValues()["prismhostname"], std::string("prism.local"));
    // Saving writes a readable file, and the times mode shown is written as "1".
    QCOMPARE(Env->FileValues()["scanscheduling"], std::string("1"));
  }

  void lastSuccessfulUploadColour() {
    const TDateTime now = EncodeDateTime({2024, 3, 10, 14, 0, 0, 0});
    // Fixes the clock so the age of the last upload is known exactly.
    SetClock([now] { return now; });
    PointNowhere();
    // Two days and one second old: the label is bold on a red filled background.
    Settings().lastsuccessfulupload = now - 2 - 1.0 / 86400;
    Env->SaveRecordAndReset();
    {
      TfrmTavrioConfig& w = Open();
      QCOMPARE(w.lblLastSuccessfulUpload->text(), QString("03-08-2024 13:59:59"));
      QVERIFY(w.lblLastSuccessfulUpload->font().bold());
      QVERIFY(w.lblLastSuccessfulUpload->autoFillBackground());
      QCOMPARE(w.lblLastSuccessfulUpload->palette().color(QPalette::Window), QColor(255, 0, 0));
    }
    Window.reset();
    ResetSettings();
    PointNowhere();
    // One day old: the label is neither bold nor filled.
    Settings().lastsuccessfulupload = now - 1;
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.lblLastSuccessfulUpload->text(), QString("03-09-2024 14:00:00"));
    QVERIFY(!w.lblLastSuccessfulUpload->font().bold());
    QVERIFY(!w.lblLastSuccessfulUpload->autoFillBackground());
  }

  void windowLayoutAndCaptions() {
    PointNowhere();
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.windowTitle(), QString("Tavrio Config"));
    // The window opens at its set size and may be resized only between widths 700 and 870.
    QCOMPARE(w.size(), QSize(707, 682));
    QCOMPARE(w.minimumWidth(), 700);
    QCOMPARE(w.maximumWidth(), 870);
    QCOMPARE(w.pcMain->count(), 5);
    const QStringList tabs = {"Inventories", "Filters", "Tavrio End-Points", "Advanced", "History"};
    for (int i = 0; i < 5; ++i) QCOMPARE(w.pcMain->tabText(i), tabs[i]);
    // The Filters tab exists but is hidden, as is the send-logs button.
    QVERIFY(!w.pcMain->isTabVisible(1));
    QVERIFY(w.pcMain->isTabVisible(0) && w.pcMain->isTabVisible(2) && w.pcMain->isTabVisible(3) &&
            w.pcMain->isTabVisible(4));
    QCOMPARE(w.btnCheckService->text(), QString("Check Service"));
    QCOMPARE(w.btnSave->text(), QString("Save"));
    QCOMPARE(w.btnCancel->text(), QString("Close"));
    QVERIFY(!w.btnSendLogs->isVisible());
    QCOMPARE(w.spnPrismPort->maximum(), 65535);
    QCOMPARE(w.spnScanInterval->maximum(), 9);
    QCOMPARE(w.spnLoggingLevel->maximum(), 9);
    QCOMPARE(w.VendorFilterButtons.size(), size_t(36));
    QVERIFY(w.findChild<QPushButton*>("btnVendorFilterZero"));
    QVERIFY(w.findChild<QPushButton*>("btnVendorFilterZ"));
    QCOMPARE(w.pnlClientIDTemplate->width(), 555);
    QCOMPARE(w.pnlVendorTemplate->width(), 377);
    // Wider than the largest width allowed is held at it.
    w.resize(1000, 682);
    // A resize beyond the largest width is held at 870 once the event is handled.
    QTRY_COMPARE(w.width(), 870);
  }

  // Grabs the four pages other than History with stores and slot times filled in, then checks each
  // saved image is the window's size times the device pixel ratio.
  void screenshotsOfEachPage() {
    StartSim();
    PointAtSim();
    Settings().ClientIDList.SetDelimitedText("1.3=K12|1.12=K12");
    Settings().ScheduleTimes[1][0] = 6 / 24.0;
    Settings().ScheduleTimes[1][1] = 18 / 24.0;
    Settings().ScheduleTimes[3][0] = 6 / 24.0;
    Settings().ScheduleTimes[5][0] = 6 / 24.0;
    Env->SaveRecordAndReset();
    TfrmTavrioConfig& w = Open();
    QCOMPARE(w.grdClientIDs->PanelCount(), 3);
    Grab(w.pgInventories, "inventories");
    Grab(w.pgFilters, "filters");
    Grab(w.pgTavrioEndpoints, "endpoints");
    Grab(w.pgAdvanced, "advanced");
    for (const char* name : {"inventories", "filters", "endpoints", "advanced"}) {
      const QImage img(Q(ScreenshotDir() + "/config-" + name + ".png"));
      QCOMPARE(img.size(), w.size() * w.devicePixelRatio());
      // Not blank: the page has drawn more than one colour.
      QSet<QRgb> colours;
      // Every 7th pixel in both directions is sampled; more than 5 distinct colours counts as a
      // drawn page.
      for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7) colours.insert(img.pixel(x, y));
      QVERIFY2(colours.size() > 5, name);
    }
  }
};

// Creates the application and runs every private slot, with init and cleanup around each.
QTEST_MAIN(TestConfigWindow)
#include "test_config_window.moc"
