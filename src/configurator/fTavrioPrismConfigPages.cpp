// TfrmTavrioConfig: the four pages of controls (Inventories, Filters, Tavrio End-Points,
// Advanced), laid out with their captions and connected to their handlers.
#include "configurator/fTavrioPrismConfig.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "configurator/fTavrioPrismConfigWidgets.h"

namespace tavrio {

using namespace cfgw;

namespace {

// Index 0 is Sunday, matching the first index of edtTimes and the object names edtSundayTime1 to
// edtSaturdayTime6.
const char* const DayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const TimeHint = "Enter the time as HH:MM am/pm";
const char* const SleepHint =
    "Enter the time period during which the connector should not run, such as during scheduled backups.  "
    "Enter the time as HH:MM am/pm";

// The hidden template's controls: name, kind, width; laid out left to right.
struct TTemplateColumn {
  // Becomes the template control's object name, so row panels can find the template control by it.
  const char* Name;
  // Starting width in pixels. Only btnPreview can grow past it.
  int Width;
};
// The order sets both the left-to-right layout and the columnLeft indices used by the headers: [2]
// is lblStoreNo and [5] is edtClientID. Reordering this list moves the header captions.
const TTemplateColumn ClientIDColumns[] = {{"lblSbsNo", 30},     {"lblSbsName", 121},   {"lblStoreNo", 30},
                                           {"lblStoreCode", 50}, {"lblStoreName", 114}, {"edtClientID", 104},
                                           {"btnPreview", 49}};
// Columns start at 4 px and each adds its width plus 6. With the base widths the lefts are 4, 40,
// 167, 203, 259, 379 and 489, so x ends at 544.
constexpr int TemplateLeft = 4;
constexpr int TemplateGap = 6;

}  // namespace

QWidget* TfrmTavrioConfig::BuildInventoriesPage() {
  auto* page = new QWidget;
  page->setObjectName("pgInventories");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(5);

  // The calls append to v in order, so this is the top-to-bottom order of the page.
  BuildPrismConnection(page, v);
  BuildStoreGrid(page, v);
  BuildSchedule(page, v);
  BuildInventoriesButtons(page, v);
  return page;
}

void TfrmTavrioConfig::BuildPrismConnection(QWidget* page, QVBoxLayout* v) {
  // Prism connection.
  v->addWidget(Heading("Enter the credentials for the Retail Pro Prism", page));
  // Two rows of six columns. Labels sit in the even columns and edits in the odd ones.
  auto* conn = new QGridLayout;
  conn->setHorizontalSpacing(6);
  conn->setVerticalSpacing(4);
  edtPrismHost = Edit("edtPrismHost", page);
  edtPrismHost->setText("localhost");
  // Range 0 to 65535, starting at 80.
  spnPrismPort = Spin("spnPrismPort", 0, 65535, 80, page);
  edtPrismUsername = Edit("edtPrismUsername", page);
  edtPrismPassword = Edit("edtPrismPassword", page);
  Mask(edtPrismPassword);
  edtWorkstationName = Edit("edtWorkstationName", page);
  btnConnect = Button("btnConnect", "Connect", page);
  conn->addWidget(new QLabel("Host:", page), 0, 0);
  conn->addWidget(edtPrismHost, 0, 1);
  conn->addWidget(new QLabel("Port: ", page), 0, 2);
  conn->addWidget(spnPrismPort, 0, 3);
  conn->addWidget(new QLabel("Workstation name:", page), 0, 4);
  conn->addWidget(edtWorkstationName, 0, 5);
  conn->addWidget(new QLabel("User name:", page), 1, 0);
  conn->addWidget(edtPrismUsername, 1, 1);
  conn->addWidget(new QLabel("Password:", page), 1, 2);
  conn->addWidget(edtPrismPassword, 1, 3);
  // The Connect button sits in the second row under the workstation edit, aligned to the right.
  conn->addWidget(btnConnect, 1, 5, Qt::AlignRight);
  // Only the edit columns stretch, in the ratio 3:2:3. The label columns keep their natural width.
  conn->setColumnStretch(1, 3);
  conn->setColumnStretch(3, 2);
  conn->setColumnStretch(5, 3);
  v->addLayout(conn);
  connect(btnConnect, &QPushButton::clicked, this, &TfrmTavrioConfig::btnConnectClick);
}

void TfrmTavrioConfig::BuildStoreGrid(QWidget* page, QVBoxLayout* v) {
  // Stores and client IDs.
  v->addSpacing(4);
  v->addWidget(Heading("Enter the client ID that Tavrio issued for each store to be scanned", page));
  // Stays hidden until the store loading has something to report. Shown in dark red and
  // word-wrapped.
  lblStoresNotice = new QLabel(page);
  lblStoresNotice->setObjectName("lblStoresNotice");
  lblStoresNotice->setWordWrap(true);
  lblStoresNotice->setStyleSheet("color: rgb(160, 0, 0);");
  lblStoresNotice->hide();
  v->addWidget(lblStoresNotice);

  // The row template the designer lays out; rows copy it, it is never shown.
  pnlClientIDTemplate = new QFrame(page);
  pnlClientIDTemplate->setObjectName("pnlClientIDTemplate");
  pnlClientIDTemplate->hide();
  // Measures a temporary QLineEdit so that the row follows the current style and font.
  const int editHeight = QLineEdit().sizeHint().height();
  // A row is at least 25 px high. An edit of 21 px gives 25, and one of 24 px gives 28.
  const int rowHeight = std::max(25, editHeight + 4);
  pnlClientIDTemplate->resize(555, rowHeight);
  int x = TemplateLeft;
  std::vector<int> columnLeft;
  for (const TTemplateColumn& c : ClientIDColumns) {
    QWidget* w = nullptr;
    int h = 0;
    int width = c.Width;
    // The control kind is chosen from the column name. Any name other than these two becomes a
    // label.
    if (std::string(c.Name) == "edtClientID") {
      auto* e = new QLineEdit("Client ID", pnlClientIDTemplate);
      w = e;
      h = editHeight;
    } else if (std::string(c.Name) == "btnPreview") {
      auto* b = new QPushButton("Preview", pnlClientIDTemplate);
      w = b;
      // Wide and tall enough for its caption in the window's font.
      width = std::max(c.Width, b->fontMetrics().horizontalAdvance("Preview") + 12);
      // At least 17 px high, otherwise the font height plus 6.
      h = std::max(17, b->fontMetrics().height() + 6);
    } else {
      auto* l = new QLabel(pnlClientIDTemplate);
      w = l;
      // Labels are one text line plus 2 px high.
      h = l->fontMetrics().height() + 2;
    }
    w->setObjectName(c.Name);
    // Centres each control in the row. A 17 px label in a 25 px row gets a top of 4.
    w->setGeometry(x, (rowHeight - h) / 2, width, h);
    // Keeps each column's left edge so the header labels can be placed over it.
    columnLeft.push_back(x);
    x += width + TemplateGap;
  }
  // The template stays 555 px wide unless the columns run past that. With the base widths x is
  // 544, so the width stays 555.
  pnlClientIDTemplate->resize(std::max(555, x), rowHeight);

  grdClientIDs = new TControlGrid(page);
  grdClientIDs->setObjectName("grdClientIDs");
  grdClientIDs->SetResizePanels(true);
  grdClientIDs->SetUniformPanelDimensions(true);

  // Column headers over the template's columns: group captions above, column captions below.
  auto* header = new QWidget(page);
  header->setObjectName("pnlClientIDHeader");
  const int lineH = header->fontMetrics().height() + 1;
  header->setFixedHeight(2 * lineH + 2);
  // Header labels are shifted by the grid's frame width so that they line up with the row controls
  // drawn inside that frame.
  const int offset = grdClientIDs->frameWidth();
  auto headerLabel = [&](const QString& AText, int ALeft, int ATop, int AWidth, bool ABold) {
    auto* l = new QLabel(AText, header);
    if (ABold) {
      QFont f = l->font();
      f.setBold(true);
      l->setFont(f);
    }
    l->setGeometry(offset + ALeft, ATop, AWidth, lineH);
    return l;
  };
  // The right edge of the subsidiary group is the store number's left minus the gap. With the base
  // widths this is 167 - 6 = 161, so "Subsidiary" spans 4 to 161 over Num and Name.
  const int sbsRight = columnLeft[2] - TemplateGap;
  // With the base widths this is 379 - 6 = 373, so "Store" spans 167 to 373 over Num, Code and
  // Name.
  const int storeRight = columnLeft[5] - TemplateGap;
  headerLabel("Subsidiary", columnLeft[0], 0, sbsRight - columnLeft[0], true);
  headerLabel("Store", columnLeft[2], 0, storeRight - columnLeft[2], true);
  // The second-line captions use the fixed base widths, not the measured ones.
  headerLabel("Client ID", columnLeft[5], lineH, 104, true);
  headerLabel("Num", columnLeft[0], lineH, 30, false);
  headerLabel("Name", columnLeft[1], lineH, 121, false);
  headerLabel("Num", columnLeft[2], lineH, 30, false);
  headerLabel("Code", columnLeft[3], lineH, 50, false);
  headerLabel("Name", columnLeft[4], lineH, 114, false);
  v->addWidget(header);
  // Stretch factor 1 gives the store grid the spare vertical space of the page.
  v->addWidget(grdClientIDs, 1);
}

void TfrmTavrioConfig::BuildSchedule(QWidget* page, QVBoxLayout* v) {
  // Schedule.
  v->addSpacing(4);
  v->addWidget(Heading("Then set the schedule for scanning your inventory", page));
  auto* sched = new QHBoxLayout;
  rgScheduling = new QGroupBox("Scheduling", page);
  rgScheduling->setObjectName("rgScheduling");
  rgScheduling->setToolTip("Select whether the connector should run at intervals or specific times during the week.");
  auto* rgLayout = new QHBoxLayout(rgScheduling);
  rbIntervals = new QRadioButton("Intervals", rgScheduling);
  rbIntervals->setObjectName("rbIntervals");
  rbTimes = new QRadioButton("Times", rgScheduling);
  rbTimes->setObjectName("rbTimes");
  // Times is checked by default. The button ids 0 and 1 match the SchedulingIndex meaning of
  // Intervals and Times.
  rbTimes->setChecked(true);
  rgLayout->addWidget(rbIntervals);
  rgLayout->addWidget(rbTimes);
  auto* rgGroup = new QButtonGroup(rgScheduling);
  rgGroup->addButton(rbIntervals, 0);
  rgGroup->addButton(rbTimes, 1);
  // idClicked fires on a user click but not on setChecked, so setting the radio buttons from code
  // does not run rgSchedulingClick.
  connect(rgGroup, &QButtonGroup::idClicked, this, [this](int) { rgSchedulingClick(); });
  sched->addWidget(rgScheduling, 0, Qt::AlignTop);

  auto* area = new QGridLayout;
  // Interval and sleep window.
  pnlInterval = new QWidget(page);
  pnlInterval->setObjectName("pnlInterval");
  auto* iv = new QGridLayout(pnlInterval);
  iv->setContentsMargins(4, 4, 4, 4);
  lblScanInterval = new QLabel("Interval, in hours:", pnlInterval);
  lblScanInterval->setObjectName("lblScanInterval");
  // Range 0 to ScanIntervalMaxHours, starting at 0.
  spnScanInterval = Spin("spnScanInterval", 0, ScanIntervalMaxHours, 0, pnlInterval);
  spnScanInterval->setToolTip(
      "Hours between scans. 0 means the service's default interval of 10 minutes (an interval below one "
      "minute is always run as that default).");
  lblSleepRange1 = new QLabel("Sleep between:", pnlInterval);
  lblSleepRange1->setObjectName("lblSleepRange1");
  edtSleepBegin = Edit("edtSleepBegin", pnlInterval);
  lblSleepRange2 = new QLabel("and", pnlInterval);
  lblSleepRange2->setObjectName("lblSleepRange2");
  edtSleepEnd = Edit("edtSleepEnd", pnlInterval);
  for (QLineEdit* e : {edtSleepBegin, edtSleepEnd}) {
    e->setToolTip(SleepHint);
    e->setFixedWidth(90);
  }
  spnScanInterval->setFixedWidth(60);
  iv->addWidget(lblScanInterval, 0, 0);
  iv->addWidget(spnScanInterval, 0, 1, Qt::AlignLeft);
  iv->addWidget(lblSleepRange1, 1, 0);
  iv->addWidget(edtSleepBegin, 1, 1);
  iv->addWidget(lblSleepRange2, 1, 2);
  iv->addWidget(edtSleepEnd, 1, 3);
  iv->setColumnStretch(4, 1);
  // An empty stretch column and row keep the interval controls packed at the top left.
  iv->setRowStretch(2, 1);

  // Seven day columns of six slots.
  pnlScheduleTimes = new QWidget(page);
  pnlScheduleTimes->setObjectName("pnlScheduleTimes");
  auto* days = new QGridLayout(pnlScheduleTimes);
  days->setContentsMargins(0, 0, 0, 0);
  days->setHorizontalSpacing(4);
  days->setVerticalSpacing(2);
  // Row 0 of each day column holds the day name, and slots 1 to 6 sit in rows 1 to 6 below it.
  for (int d = 0; d < 7; ++d) {
    auto* dayLabel = new QLabel(DayNames[d], pnlScheduleTimes);
    dayLabel->setAlignment(Qt::AlignCenter);
    days->addWidget(dayLabel, 0, d);
    for (int k = 0; k < 6; ++k) {
      // For example, d = 2 and k = 0 give "edtTuesdayTime1".
      const std::string name = std::string("edt") + DayNames[d] + "Time" + std::to_string(k + 1);
      QLineEdit* e = Edit(name.c_str(), pnlScheduleTimes);
      e->setToolTip(TimeHint);
      e->setMinimumWidth(60);
      edtTimes[d][k] = e;
      days->addWidget(e, k + 1, d);
      // FTimeEdits lists the 42 slots day by day, then the two sleep edits, for 44 in all.
      FTimeEdits.push_back(e);
    }
  }
  FTimeEdits.push_back(edtSleepBegin);
  FTimeEdits.push_back(edtSleepEnd);
  // Every time edit's events go through this window's eventFilter.
  for (QLineEdit* e : FTimeEdits) e->installEventFilter(this);

  area->addWidget(pnlInterval, 0, 0, Qt::AlignTop | Qt::AlignLeft);
  // Both panels go into the same grid cell (0, 0), so they overlap in one place.
  area->addWidget(pnlScheduleTimes, 0, 0, Qt::AlignTop);
  // Both sets share one area of the day columns' height, so switching does not move the page.
  auto* areaBox = new QWidget(page);
  areaBox->setObjectName("pnlScheduleArea");
  areaBox->setLayout(area);
  area->setContentsMargins(0, 0, 0, 0);
  // Measured only once all 42 slot edits are in the day grid.
  areaBox->setMinimumHeight(pnlScheduleTimes->sizeHint().height());
  sched->addWidget(areaBox, 1);
  v->addLayout(sched);
}

void TfrmTavrioConfig::BuildInventoriesButtons(QWidget* page, QVBoxLayout* v) {
  // Run Immediately, Push Last, last upload.
  auto* bottom = new QHBoxLayout;
  btnRunImmediate = Button("btnRunImmediate", "Run Immediately", page);
  btnRunImmediate->setToolTip(
      "Click this to set a flag in the configuration that tells the service to perform an extract as soon as "
      "possible.");
  btnPushLast = Button("btnPushLast", "Push Last", page);
  // Push Last uses the on-screen controls, as its handler shows.
  btnPushLast->setToolTip("Push last set of batch files up to Tavrio.  This is useful for testing the FTP connection.");
  bottom->addWidget(btnRunImmediate);
  bottom->addWidget(btnPushLast);
  bottom->addStretch(1);
  bottom->addWidget(new QLabel("Last successful upload:", page));
  lblLastSuccessfulUpload = new QLabel(page);
  lblLastSuccessfulUpload->setObjectName("lblLastSuccessfulUpload");
  lblLastSuccessfulUpload->setContentsMargins(4, 2, 4, 2);
  bottom->addWidget(lblLastSuccessfulUpload);
  v->addLayout(bottom);
  // Run Immediately and Push Last are connected here. The other Inventories buttons are connected
  // in their own builders.
  connect(btnRunImmediate, &QPushButton::clicked, this, &TfrmTavrioConfig::btnRunImmediateClick);
  connect(btnPushLast, &QPushButton::clicked, this, &TfrmTavrioConfig::btnPushLastClick);
}

QWidget* TfrmTavrioConfig::BuildFiltersPage() {
  auto* page = new QWidget;
  page->setObjectName("pgFilters");
  auto* v = new QVBoxLayout(page);
  cbUseVendorFilters = CheckBox("cbUseVendorFilters", "Use vendor filter", page);
  QFont bold = cbUseVendorFilters->font();
  bold.setBold(true);
  cbUseVendorFilters->setFont(bold);
  v->addWidget(cbUseVendorFilters);
  // clicked fires only on user clicks, so ticking the box from code does not reload the vendors.
  connect(cbUseVendorFilters, &QCheckBox::clicked, this, &TfrmTavrioConfig::cbUseVendorFiltersClick);

  pnlVendorTemplate = new QFrame(page);
  pnlVendorTemplate->setObjectName("pnlVendorTemplate");
  pnlVendorTemplate->hide();
  // A vendor row is one text line plus 2 px high, with a minimum row height of 25 px.
  const int lineH = pnlVendorTemplate->fontMetrics().height() + 2;
  const int rowH = std::max(25, lineH + 6);
  pnlVendorTemplate->resize(377, rowH);
  // Columns at least as wide as their bold headers.
  auto* header = new QWidget(page);
  header->setFixedHeight(lineH);
  QLabel* hdrCode = Heading("Vendor Code", header);
  QLabel* hdrName = Heading("Vendor Name", header);
  QLabel* hdrSel = Heading("Selected", header);
  // Columns are at least 81 px and 206 px wide, and wider when the bold header needs more.
  const int codeW = std::max(81, hdrCode->sizeHint().width() + 4);
  const int nameW = std::max(206, hdrName->sizeHint().width() + 4);
  // With the minimum widths, nameX = 4 + 81 + 6 = 91 and selX = 91 + 206 + 6 = 303.
  const int codeX = 4, nameX = codeX + codeW + 6, selX = nameX + nameW + 6;
  auto* tplCode = new QLabel(pnlVendorTemplate);
  tplCode->setObjectName("lblVendCode");
  tplCode->setGeometry(codeX, (rowH - lineH) / 2, codeW, lineH);
  auto* tplName = new QLabel(pnlVendorTemplate);
  tplName->setObjectName("lblVendName");
  tplName->setGeometry(nameX, (rowH - lineH) / 2, nameW, lineH);
  auto* tplSel = new QCheckBox(pnlVendorTemplate);
  tplSel->setObjectName("cbSelected");
  // The 20 px checkbox sits 16 px into the Selected column.
  tplSel->setGeometry(selX + 16, (rowH - lineH) / 2, 20, lineH);
  // The headers are shifted by a fixed 1 px, unlike the store header, which asks the grid for its
  // frame width.
  const int frame = 1;
  hdrCode->setGeometry(frame + codeX, 0, codeW, lineH);
  hdrName->setGeometry(frame + nameX, 0, nameW, lineH);
  hdrSel->setGeometry(frame + selX, 0, hdrSel->sizeHint().width() + 4, lineH);
  v->addWidget(header);

  auto* body = new QHBoxLayout;
  grdVendors = new TControlGrid(page);
  grdVendors->setObjectName("grdVendors");
  grdVendors->SetResizePanels(true);
  grdVendors->SetUniformPanelDimensions(true);
  grdVendors->setMinimumWidth(400);
  body->addWidget(grdVendors, 1);

  auto* side = new QVBoxLayout;
  btnSelectAllVendors = Button("btnSelectAllVendors", "Select All", page);
  btnSelectAllVendors->setToolTip("Tick every vendor in the list");
  btnUnselectAllVendors = Button("btnUnselectAllVendors", "Unselect All", page);
  btnUnselectAllVendors->setToolTip("Untick every vendor in the list");
  side->addWidget(btnSelectAllVendors);
  side->addWidget(btnUnselectAllVendors);
  auto* filters = new QGridLayout;
  filters->setSpacing(2);
  // The digit names become object names such as btnVendorFilterZero, while the captions stay "0"
  // to "9".
  static const char* const DigitNames[10] = {"Zero", "One", "Two",   "Three", "Four",
                                             "Five", "Six", "Seven", "Eight", "Nine"};
  int n = 0;
  // Buttons fill a six-column grid in creation order. For example, "G" is n = 6 and goes to row 1,
  // column 0, and "0" is n = 26 and goes to row 4, column 2.
  auto addFilter = [&](const std::string& ACaption, const std::string& AName) {
    QPushButton* b = Button(("btnVendorFilter" + AName).c_str(), Q(ACaption), page);
    b->setToolTip("Vendors starting with...");
    b->setFixedSize(30, 24);
    SetMirrorColors(b, SilverColor(), SilverHotColor());
    // Capturing b lets the one shared handler know which button was clicked.
    connect(b, &QPushButton::clicked, this, [this, b] { btnVendorFilterZeroClick(b); });
    filters->addWidget(b, n / 6, n % 6);
    VendorFilterButtons.push_back(b);
    ++n;
  };
  // Letters come first, then digits, so VendorFilterButtons follows the order A to Z, then 0 to 9.
  for (char c = 'A'; c <= 'Z'; ++c) addFilter(std::string(1, c), std::string(1, c));
  for (int d = 0; d < 10; ++d) addFilter(std::to_string(d), DigitNames[d]);
  side->addLayout(filters);
  side->addStretch(1);
  body->addLayout(side);
  v->addLayout(body, 1);
  connect(btnSelectAllVendors, &QPushButton::clicked, this, &TfrmTavrioConfig::btnSelectAllVendorsClick);
  connect(btnUnselectAllVendors, &QPushButton::clicked, this, &TfrmTavrioConfig::btnUnselectAllVendorsClick);
  return page;
}

QWidget* TfrmTavrioConfig::BuildEndpointsPage() {
  auto* page = new QWidget;
  page->setObjectName("pgTavrioEndpoints");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(12, 10, 12, 10);

  v->addWidget(Heading("FTP / SFTP", page));
  cbUseFTPToUploadFiles = CheckBox("cbUseFTPToUploadFiles", "Use FTP to upload files", page);
  v->addWidget(cbUseFTPToUploadFiles);
  auto* ftp = new QGridLayout;
  edtFTPHost = Edit("edtFTPHost", page);
  cbSFTP = CheckBox("cbSFTP", "SFTP", page);
  edtFTPUsername = Edit("edtFTPUsername", page);
  edtFTPPassword = Edit("edtFTPPassword", page);
  Mask(edtFTPPassword);
  imgViewFTPPassword = EyeImage("imgViewFTPPassword", page);
  edtFTPDirectory = Edit("edtFTPDirectory", page);
  Mask(edtFTPDirectory);
  cbAtomicUpload = CheckBox("cbAtomicUpload", "Upload under a temporary name, then rename", page);
  cbAtomicUpload->setToolTip(
      "Each file goes up as .<name>.part and replaces the old one only when complete. "
      "Clear this for a server that cannot rename files.");
  cbFTPS = CheckBox("cbFTPS", "Use TLS (FTPS)", page);
  cbFTPS->setToolTip("Encrypt the FTP login and the files (explicit TLS). The server's certificate is checked.");
  edtFTPSPinnedKey = Edit("edtFTPSPinnedKey", page);
  edtFTPSPinnedKey->setPlaceholderText("sha256//... (only for a server with a self-signed certificate)");
  edtFTPSPinnedKey->setToolTip("The server's key as \"Test FTP\" shows it. When set, the server is known by this key "
                               "instead of its certificate.");
  btnTestTavrioFTP = Button("btnTestTavrioFTP", "Test FTP", page);
  ftp->addWidget(new QLabel("Tavrio FTP server:", page), 0, 0);
  ftp->addWidget(edtFTPHost, 0, 1);
  auto* protocol = new QHBoxLayout;
  protocol->addWidget(cbSFTP);
  protocol->addWidget(cbFTPS);
  // SFTP and FTPS sit side by side in the third column of the host row.
  ftp->addLayout(protocol, 0, 2);
  ftp->addWidget(new QLabel("Username:", page), 1, 0);
  ftp->addWidget(edtFTPUsername, 1, 1);
  ftp->addWidget(new QLabel("Password:", page), 2, 0);
  ftp->addWidget(edtFTPPassword, 2, 1);
  ftp->addWidget(imgViewFTPPassword, 2, 2);
  ftp->addWidget(new QLabel("Directory:", page), 3, 0);
  ftp->addWidget(edtFTPDirectory, 3, 1);
  ftp->addWidget(new QLabel("Pinned server key (FTPS):", page), 4, 0);
  ftp->addWidget(edtFTPSPinnedKey, 4, 1);
  ftp->addWidget(cbAtomicUpload, 5, 1);
  cbUploadRetry = CheckBox("cbUploadRetry", "Retry failed uploads until the next run", page);
  ftp->addWidget(cbUploadRetry, 6, 1);
  ftp->addWidget(btnTestTavrioFTP, 7, 1, Qt::AlignLeft);
  // The label column is at least 170 px wide. The empty column 3 stretches with the edits and
  // takes the spare width.
  ftp->setColumnMinimumWidth(0, 170);
  ftp->setColumnStretch(1, 1);
  ftp->setColumnStretch(3, 1);
  v->addLayout(ftp);
  connect(imgViewFTPPassword, &TKwImage::clicked, this, &TfrmTavrioConfig::imgViewFTPPasswordClick);
  connect(btnTestTavrioFTP, &QPushButton::clicked, this, &TfrmTavrioConfig::btnTestTavrioFTPClick);
  // FTPS is a kind of FTP: SFTP has no use for it.
  connect(cbSFTP, &QCheckBox::toggled, this, [this](bool AOn) {
    // toggled also fires when SFTP is set from code, so loaded settings disable FTPS too. Only the
    // enabled state changes; an FTPS tick is left as it is.
    cbFTPS->setEnabled(!AOn);
    edtFTPSPinnedKey->setEnabled(!AOn);
  });

  v->addSpacing(14);
  v->addWidget(Heading("Email", page));
  auto* note = new QLabel(
      "Note that if \"Use Email to upload files\" is checked, the connector does not send notifications if FTP "
      "uploads fail.",
      page);
  // The note is word-wrapped and shown in italics.
  note->setObjectName("lblEmailNote");
  note->setWordWrap(true);
  QFont italic = note->font();
  italic.setItalic(true);
  note->setFont(italic);
  v->addWidget(note);
  cbUseEmailToUploadFiles = CheckBox("cbUseEmailToUploadFiles", "Use Email to upload files", page);
  v->addWidget(cbUseEmailToUploadFiles);
  auto* mail = new QGridLayout;
  edtSMTPHost = Edit("edtSMTPHost", page);
  cbUseTLS = CheckBox("cbUseTLS", "Use SSL/TLS", page);
  edtSMTPUsername = Edit("edtSMTPUsername", page);
  edtSMTPPassword = Edit("edtSMTPPassword", page);
  Mask(edtSMTPPassword);
  imgViewSMTPPassword = EyeImage("imgViewSMTPPassword", page);
  edtUploadFromAddr = Edit("edtUploadFromAddr", page);
  edtUploadFromName = Edit("edtUploadFromName", page);
  edtUploadEmailAddr = Edit("edtUploadEmailAddr", page);
  // The batch files go to this address when e-mail upload is on.
  edtUploadEmailAddr->setToolTip("The listing service's address that takes batch files by e-mail.");
  btnTestTavrioEmail = Button("btnTestTavrioEmail", "Test Email", page);
  mail->addWidget(new QLabel("Retailer's SMTP server:", page), 0, 0);
  mail->addWidget(edtSMTPHost, 0, 1);
  mail->addWidget(cbUseTLS, 0, 2);
  mail->addWidget(new QLabel("Username:", page), 1, 0);
  mail->addWidget(edtSMTPUsername, 1, 1);
  mail->addWidget(new QLabel("Password:", page), 2, 0);
  mail->addWidget(edtSMTPPassword, 2, 1);
  mail->addWidget(imgViewSMTPPassword, 2, 2);
  mail->addWidget(new QLabel("Sent from email address:", page), 3, 0);
  mail->addWidget(edtUploadFromAddr, 3, 1);
  mail->addWidget(new QLabel("Sent from name:", page), 4, 0);
  mail->addWidget(edtUploadFromName, 4, 1);
  mail->addWidget(new QLabel("Send batch files to address:", page), 5, 0);
  mail->addWidget(edtUploadEmailAddr, 5, 1);
  mail->addWidget(btnTestTavrioEmail, 6, 1, Qt::AlignLeft);
  // The same 170 px label column as the FTP grid keeps the two blocks aligned.
  mail->setColumnMinimumWidth(0, 170);
  mail->setColumnStretch(1, 1);
  mail->setColumnStretch(3, 1);
  v->addLayout(mail);
  v->addStretch(1);
  connect(imgViewSMTPPassword, &TKwImage::clicked, this, &TfrmTavrioConfig::imgViewSMTPPasswordClick);
  connect(btnTestTavrioEmail, &QPushButton::clicked, this, &TfrmTavrioConfig::btnTestTavrioEmailClick);
  return page;
}

QWidget* TfrmTavrioConfig::BuildAdvancedPage() {
  auto* page = new QWidget;
  page->setObjectName("pgAdvanced");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(12, 10, 12, 10);

  v->addWidget(Heading("Logging", page));
  auto* logging = new QGridLayout;
  // Range 0 to 9, starting at 1.
  spnLoggingLevel = Spin("spnLoggingLevel", 0, 9, 1, page);
  spnLoggingLevel->setFixedWidth(60);
  logging->addWidget(new QLabel("Logging level (verbosity, 1-9):", page), 0, 0);
  logging->addWidget(spnLoggingLevel, 0, 1, Qt::AlignLeft);
  // The debug checkboxes take rows 1 and 2 of the logging grid, under the level spin.
  cbDebug = CaptionFirstCheckBox(logging, 1, "cbDebug", "General debug:", page);
  cbDebugSMTP = CaptionFirstCheckBox(logging, 2, "cbDebugSMTP", "SMTP debug:", page);
  // A 340 px first column lines these captions up with the support flags below, which use the same
  // width.
  logging->setColumnMinimumWidth(0, 340);
  logging->setColumnStretch(2, 1);
  v->addLayout(logging);

  v->addSpacing(10);
  // A plain label, unlike the bold headings used for the other sections.
  v->addWidget(new QLabel("Orvex Software server:", page));
  auto* support = new QGridLayout;
  edtOrvexFTPUsername = Edit("edtOrvexFTPUsername", page);
  edtOrvexFTPPassword = Edit("edtOrvexFTPPassword", page);
  Mask(edtOrvexFTPPassword);
  btnTestOrvexFTP = Button("btnTestOrvexFTP", "Test connection", page);
  support->addWidget(new QLabel("Username:", page), 0, 0);
  support->addWidget(edtOrvexFTPUsername, 0, 1);
  support->addWidget(new QLabel("Password:", page), 1, 0);
  support->addWidget(edtOrvexFTPPassword, 1, 1);
  support->addWidget(btnTestOrvexFTP, 1, 2);
  support->setColumnMinimumWidth(0, 90);
  support->setColumnStretch(1, 1);
  support->setColumnStretch(3, 1);
  v->addLayout(support);

  v->addSpacing(10);
  v->addWidget(Heading("Support flags", page));
  auto* flags = new QGridLayout;
  cbRestartOnMissingData = CaptionFirstCheckBox(flags, 0, "cbRestartOnMissingData",
                                                "Restart service when database issues are detected:", page);
  cbNotifyOnStartup = CaptionFirstCheckBox(flags, 1, "cbNotifyOnStartup",
                                           "Send a notification to support when service restarts:", page);
  cbNotifyOnSuccessfulUpload = CaptionFirstCheckBox(flags, 2, "cbNotifyOnSuccessfulUpload",
                                                    "Send a notification when upload completes:", page);
  // Row 3 of the flags grid, after the three notification and restart flags.
  cbIsolateClientIDs = CaptionFirstCheckBox(flags, 3, "cbIsolateClientIDs",
                                            "Go on with the other client IDs when one fails", page);
  flags->setColumnMinimumWidth(0, 340);
  flags->setColumnStretch(2, 1);
  v->addLayout(flags);

  v->addSpacing(10);
  v->addWidget(Heading("Tests", page));
  auto* tests = new QHBoxLayout;
  btnTestOrvexServices = Button("btnTestOrvexServices", "Test connection to Orvex services", page);
  btnTransmitConfigurationToSupport =
      Button("btnTransmitConfigurationToSupport", "Transmit Configuration to Support", page);
  btnTransmitConfigurationToSupport->setToolTip("Zip up and transmit configuration to support via FTP");
  tests->addWidget(btnTestOrvexServices);
  tests->addWidget(btnTransmitConfigurationToSupport);
  tests->addStretch(1);
  v->addLayout(tests);
  v->addStretch(1);
  connect(btnTestOrvexServices, &QPushButton::clicked, this, &TfrmTavrioConfig::btnTestOrvexServicesClick);
  // The support FTP test is connected here with the other Advanced buttons, after the page is laid
  // out.
  connect(btnTestOrvexFTP, &QPushButton::clicked, this, &TfrmTavrioConfig::btnTestOrvexFTPClick);
  connect(btnTransmitConfigurationToSupport, &QPushButton::clicked, this,
          &TfrmTavrioConfig::btnTransmitConfigurationToSupportClick);
  return page;
}


}  // namespace tavrio
