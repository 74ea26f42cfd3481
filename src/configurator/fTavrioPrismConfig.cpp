#include "configurator/fTavrioPrismConfig.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "configurator/fTavrioHistoryPage.h"
#include "configurator/core/uKwDialogs.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioSettingsSchema.h"
#include "transfer/uKwSFTP.h"

namespace tavrio {

namespace {

const char* const DayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const TimeHint = "Enter the time as HH:MM am/pm";
const char* const SleepHint =
    "Enter the time period during which the connector should not run, such as during scheduled backups.  "
    "Enter the time as HH:MM am/pm";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
std::string Trimmed(const QLineEdit* e) { return Trim(S(e->text())); }

QLabel* Heading(const QString& AText, QWidget* AParent) {
  auto* l = new QLabel(AText, AParent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QLineEdit* Edit(const char* AName, QWidget* AParent) {
  auto* e = new QLineEdit(AParent);
  e->setObjectName(AName);
  return e;
}

// Masked with "*" rather than the platform's bullet.
void Mask(QLineEdit* e) {
  e->setEchoMode(QLineEdit::Password);
  e->setStyleSheet("lineedit-password-character: 42;");
}

QPushButton* Button(const char* AName, const QString& ACaption, QWidget* AParent) {
  auto* b = new QPushButton(ACaption, AParent);
  b->setObjectName(AName);
  return b;
}

// A check box whose caption stands before it, as a form row: the caption in column 0 of
// AGrid, the box in column 1 (the caption is the box's accessible name).
QCheckBox* CaptionFirstCheckBox(QGridLayout* AGrid, int ARow, const char* AName, const QString& ACaption,
                                QWidget* AParent) {
  auto* label = new QLabel(ACaption, AParent);
  auto* c = new QCheckBox(AParent);
  c->setObjectName(AName);
  c->setAccessibleName(ACaption);
  label->setBuddy(c);
  AGrid->addWidget(label, ARow, 0);
  AGrid->addWidget(c, ARow, 1, Qt::AlignLeft);
  return c;
}

QCheckBox* CheckBox(const char* AName, const QString& ACaption, QWidget* AParent) {
  auto* c = new QCheckBox(ACaption, AParent);
  c->setObjectName(AName);
  return c;
}

QSpinBox* Spin(const char* AName, int AMin, int AMax, int AValue, QWidget* AParent) {
  auto* s = new QSpinBox(AParent);
  s->setObjectName(AName);
  s->setRange(AMin, AMax);
  s->setValue(AValue);
  return s;
}

// The eye drawn beside a password box.
QPixmap EyePixmap() {
  QPixmap pm(22, 14);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1.4));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(1, 2, 20, 10));
  p.setBrush(QColor(40, 90, 160));
  p.drawEllipse(QRectF(7.5, 3.5, 7, 7));
  p.setBrush(Qt::black);
  p.drawEllipse(QRectF(9.5, 5.5, 3, 3));
  return pm;
}

TKwImage* EyeImage(const char* AName, QWidget* AParent) {
  auto* img = new TKwImage(AParent);
  img->setObjectName(AName);
  img->setPixmap(EyePixmap());
  img->setCursor(Qt::PointingHandCursor);
  img->setToolTip("Show or hide the password");
  return img;
}

void TogglePasswordMask(QLineEdit* e) {
  e->setEchoMode(e->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
}

// The hidden template's controls: name, kind, width; laid out left to right.
struct TTemplateColumn {
  const char* Name;
  int Width;
};
const TTemplateColumn ClientIDColumns[] = {{"lblSbsNo", 30},     {"lblSbsName", 121},   {"lblStoreNo", 30},
                                           {"lblStoreCode", 50}, {"lblStoreName", 114}, {"edtClientID", 104},
                                           {"btnPreview", 49}};
constexpr int TemplateLeft = 4;
constexpr int TemplateGap = 6;

// Place, width and (when set on it) colour of the template's control of the same name.
void CopyFromTemplate(QWidget* ATarget, const QWidget* ATemplate, const char* AName, bool AHeightToo) {
  const QWidget* t = ATemplate->findChild<QWidget*>(AName);
  if (!t) {
    LogErr(std::string("Template control missing: ") + AName, "TClientIDPanel");
    return;
  }
  const int h = AHeightToo ? t->height() : ATarget->sizeHint().height();
  ATarget->setGeometry(t->x(), t->y(), t->width(), h);
  if (t->testAttribute(Qt::WA_SetPalette)) ATarget->setPalette(t->palette());
}

}  // namespace

// --- TKwImage ----------------------------------------------------------------------------

void TKwImage::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(AEvent);
}

// --- TClientIDPanel ------------------------------------------------------------------------

TClientIDPanel::TClientIDPanel(TfrmTavrioConfig* AForm, const std::string& ASbsNo, const std::string& ASbsName,
                               const std::string& ASbsSID, const std::string& AStoreNo,
                               const std::string& AStoreCode, const std::string& AStoreName,
                               const std::string& AStoreSID, const std::string& AClientID)
    : TControlPanel(AForm->grdClientIDs), fSbsSID(ASbsSID), fStoreSID(AStoreSID) {
  const QWidget* tpl = AForm->pnlClientIDTemplate;
  auto label = [&](const char* AName, const std::string& AText, bool AHint) {
    auto* l = new QLabel(Q(AText), this);
    l->setObjectName(AName);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (AHint) l->setToolTip(Q(AText));
    CopyFromTemplate(l, tpl, AName, true);
    return l;
  };
  lblSbsNo = label("lblSbsNo", ASbsNo, false);
  lblSbsName = label("lblSbsName", ASbsName, true);
  lblStoreNo = label("lblStoreNo", AStoreNo, false);
  lblStoreCode = label("lblStoreCode", AStoreCode, false);
  lblStoreName = label("lblStoreName", AStoreName, true);
  edtClientID = new QLineEdit(Q(AClientID), this);
  edtClientID->setObjectName("edtClientID");
  edtClientID->setToolTip("Enter the client ID provided to you by Tavrio");
  CopyFromTemplate(edtClientID, tpl, "edtClientID", true);
  const auto* tplButton = tpl->findChild<QPushButton*>("btnPreview");
  btnPreview = new QPushButton(tplButton ? tplButton->text() : QString("Preview"), this);
  btnPreview->setObjectName("btnPreview");
  CopyFromTemplate(btnPreview, tpl, "btnPreview", true);
  QObject::connect(btnPreview, &QPushButton::clicked, AForm, [AForm, b = btnPreview] { AForm->PreviewClick(b); });
  resize(tpl->size());
}

TClientIDPanel::TClientIDPanel(TfrmTavrioConfig* AForm, const TStoreRowData& d)
    : TClientIDPanel(AForm, d.SbsNo, d.SbsName, d.SbsSID, d.StoreNo, d.StoreCode, d.StoreName, d.StoreSID,
                     d.ClientID) {}

// --- TfrmTavrioConfig: building the window -------------------------------------------------

TfrmTavrioConfig::TfrmTavrioConfig(QWidget* AParent) : QWidget(AParent) {
  BuildWindow();
  FormCreate();
}

TfrmTavrioConfig::~TfrmTavrioConfig() {
  // No exit checks while the children go.
  FValidating = true;
  for (QLineEdit* e : FTimeEdits) e->removeEventFilter(this);
}

void TfrmTavrioConfig::BuildWindow() {
  setObjectName("frmTavrioConfig");
  setWindowTitle("Tavrio Config");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(6);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  pgInventories = BuildInventoriesPage();
  pgFilters = BuildFiltersPage();
  pgTavrioEndpoints = BuildEndpointsPage();
  pgAdvanced = BuildAdvancedPage();
  pcMain->addTab(pgInventories, "Inventories");
  pcMain->addTab(pgFilters, "Filters");
  pcMain->addTab(pgTavrioEndpoints, "Tavrio End-Points");
  pcMain->addTab(pgAdvanced, "Advanced");
  pgHistory = new TfrmHistoryPage(RunHistoryFilePath(), pcMain);
  pcMain->addTab(pgHistory, "History");
  // The vendor page is kept but cannot be brought forward: the service does not act on it.
  pcMain->setTabVisible(pcMain->indexOf(pgFilters), false);
  root->addWidget(pcMain, 1);

  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setAlignment(Qt::AlignCenter);
  lblStatus->setMinimumHeight(lblStatus->fontMetrics().height() + 4);
  root->addWidget(lblStatus);

  auto* buttons = new QHBoxLayout;
  btnCheckService = Button("btnCheckService", "Check Service", this);
  btnSendLogs = Button("btnSendLogs", "Send Logs", this);
  btnSendLogs->hide();
  btnSave = Button("btnSave", "Save", this);
  btnCancel = Button("btnCancel", "Close", this);
  buttons->addWidget(btnCheckService);
  buttons->addStretch(1);
  buttons->addWidget(btnSendLogs);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);

  // Escape is the window's Close.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &TfrmTavrioConfig::btnCancelClick);

  connect(btnCheckService, &QPushButton::clicked, this, &TfrmTavrioConfig::btnCheckServiceClick);
  connect(btnSendLogs, &QPushButton::clicked, this, &TfrmTavrioConfig::btnSendLogsClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmTavrioConfig::btnSaveClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmTavrioConfig::btnCancelClick);

  resize(707, 682);
  setMinimumWidth(700);
  setMaximumWidth(870);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

QWidget* TfrmTavrioConfig::BuildInventoriesPage() {
  auto* page = new QWidget;
  page->setObjectName("pgInventories");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(5);

  // Prism connection.
  v->addWidget(Heading("Enter the credentials for the Retail Pro Prism", page));
  auto* conn = new QGridLayout;
  conn->setHorizontalSpacing(6);
  conn->setVerticalSpacing(4);
  edtPrismHost = Edit("edtPrismHost", page);
  edtPrismHost->setText("localhost");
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
  conn->addWidget(btnConnect, 1, 5, Qt::AlignRight);
  conn->setColumnStretch(1, 3);
  conn->setColumnStretch(3, 2);
  conn->setColumnStretch(5, 3);
  v->addLayout(conn);
  connect(btnConnect, &QPushButton::clicked, this, &TfrmTavrioConfig::btnConnectClick);

  // Stores and client IDs.
  v->addSpacing(4);
  v->addWidget(Heading("Enter the client ID that Tavrio issued for each store to be scanned", page));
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
  const int editHeight = QLineEdit().sizeHint().height();
  const int rowHeight = std::max(25, editHeight + 4);
  pnlClientIDTemplate->resize(555, rowHeight);
  int x = TemplateLeft;
  std::vector<int> columnLeft;
  for (const TTemplateColumn& c : ClientIDColumns) {
    QWidget* w = nullptr;
    int h = 0;
    int width = c.Width;
    if (std::string(c.Name) == "edtClientID") {
      auto* e = new QLineEdit("Client ID", pnlClientIDTemplate);
      w = e;
      h = editHeight;
    } else if (std::string(c.Name) == "btnPreview") {
      auto* b = new QPushButton("Preview", pnlClientIDTemplate);
      w = b;
      // Wide and tall enough for its caption in the window's font.
      width = std::max(c.Width, b->fontMetrics().horizontalAdvance("Preview") + 12);
      h = std::max(17, b->fontMetrics().height() + 6);
    } else {
      auto* l = new QLabel(pnlClientIDTemplate);
      w = l;
      h = l->fontMetrics().height() + 2;
    }
    w->setObjectName(c.Name);
    w->setGeometry(x, (rowHeight - h) / 2, width, h);
    columnLeft.push_back(x);
    x += width + TemplateGap;
  }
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
  const int sbsRight = columnLeft[2] - TemplateGap;
  const int storeRight = columnLeft[5] - TemplateGap;
  headerLabel("Subsidiary", columnLeft[0], 0, sbsRight - columnLeft[0], true);
  headerLabel("Store", columnLeft[2], 0, storeRight - columnLeft[2], true);
  headerLabel("Client ID", columnLeft[5], lineH, 104, true);
  headerLabel("Num", columnLeft[0], lineH, 30, false);
  headerLabel("Name", columnLeft[1], lineH, 121, false);
  headerLabel("Num", columnLeft[2], lineH, 30, false);
  headerLabel("Code", columnLeft[3], lineH, 50, false);
  headerLabel("Name", columnLeft[4], lineH, 114, false);
  v->addWidget(header);
  v->addWidget(grdClientIDs, 1);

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
  rbTimes->setChecked(true);
  rgLayout->addWidget(rbIntervals);
  rgLayout->addWidget(rbTimes);
  auto* rgGroup = new QButtonGroup(rgScheduling);
  rgGroup->addButton(rbIntervals, 0);
  rgGroup->addButton(rbTimes, 1);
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
  iv->setRowStretch(2, 1);

  // Seven day columns of six slots.
  pnlScheduleTimes = new QWidget(page);
  pnlScheduleTimes->setObjectName("pnlScheduleTimes");
  auto* days = new QGridLayout(pnlScheduleTimes);
  days->setContentsMargins(0, 0, 0, 0);
  days->setHorizontalSpacing(4);
  days->setVerticalSpacing(2);
  for (int d = 0; d < 7; ++d) {
    auto* dayLabel = new QLabel(DayNames[d], pnlScheduleTimes);
    dayLabel->setAlignment(Qt::AlignCenter);
    days->addWidget(dayLabel, 0, d);
    for (int k = 0; k < 6; ++k) {
      const std::string name = std::string("edt") + DayNames[d] + "Time" + std::to_string(k + 1);
      QLineEdit* e = Edit(name.c_str(), pnlScheduleTimes);
      e->setToolTip(TimeHint);
      e->setMinimumWidth(60);
      edtTimes[d][k] = e;
      days->addWidget(e, k + 1, d);
      FTimeEdits.push_back(e);
    }
  }
  FTimeEdits.push_back(edtSleepBegin);
  FTimeEdits.push_back(edtSleepEnd);
  for (QLineEdit* e : FTimeEdits) e->installEventFilter(this);

  area->addWidget(pnlInterval, 0, 0, Qt::AlignTop | Qt::AlignLeft);
  area->addWidget(pnlScheduleTimes, 0, 0, Qt::AlignTop);
  // Both sets share one area of the day columns' height, so switching does not move the page.
  auto* areaBox = new QWidget(page);
  areaBox->setObjectName("pnlScheduleArea");
  areaBox->setLayout(area);
  area->setContentsMargins(0, 0, 0, 0);
  areaBox->setMinimumHeight(pnlScheduleTimes->sizeHint().height());
  sched->addWidget(areaBox, 1);
  v->addLayout(sched);

  // Run Immediately, Push Last, last upload.
  auto* bottom = new QHBoxLayout;
  btnRunImmediate = Button("btnRunImmediate", "Run Immediately", page);
  btnRunImmediate->setToolTip(
      "Click this to set a flag in the configuration that tells the service to perform an extract as soon as "
      "possible.");
  btnPushLast = Button("btnPushLast", "Push Last", page);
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
  connect(btnRunImmediate, &QPushButton::clicked, this, &TfrmTavrioConfig::btnRunImmediateClick);
  connect(btnPushLast, &QPushButton::clicked, this, &TfrmTavrioConfig::btnPushLastClick);
  return page;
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
  connect(cbUseVendorFilters, &QCheckBox::clicked, this, &TfrmTavrioConfig::cbUseVendorFiltersClick);

  pnlVendorTemplate = new QFrame(page);
  pnlVendorTemplate->setObjectName("pnlVendorTemplate");
  pnlVendorTemplate->hide();
  const int lineH = pnlVendorTemplate->fontMetrics().height() + 2;
  const int rowH = std::max(25, lineH + 6);
  pnlVendorTemplate->resize(377, rowH);
  // Columns at least as wide as their bold headers.
  auto* header = new QWidget(page);
  header->setFixedHeight(lineH);
  QLabel* hdrCode = Heading("Vendor Code", header);
  QLabel* hdrName = Heading("Vendor Name", header);
  QLabel* hdrSel = Heading("Selected", header);
  const int codeW = std::max(81, hdrCode->sizeHint().width() + 4);
  const int nameW = std::max(206, hdrName->sizeHint().width() + 4);
  const int codeX = 4, nameX = codeX + codeW + 6, selX = nameX + nameW + 6;
  auto* tplCode = new QLabel(pnlVendorTemplate);
  tplCode->setObjectName("lblVendCode");
  tplCode->setGeometry(codeX, (rowH - lineH) / 2, codeW, lineH);
  auto* tplName = new QLabel(pnlVendorTemplate);
  tplName->setObjectName("lblVendName");
  tplName->setGeometry(nameX, (rowH - lineH) / 2, nameW, lineH);
  auto* tplSel = new QCheckBox(pnlVendorTemplate);
  tplSel->setObjectName("cbSelected");
  tplSel->setGeometry(selX + 16, (rowH - lineH) / 2, 20, lineH);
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
  static const char* const DigitNames[10] = {"Zero", "One", "Two",   "Three", "Four",
                                             "Five", "Six", "Seven", "Eight", "Nine"};
  int n = 0;
  auto addFilter = [&](const std::string& ACaption, const std::string& AName) {
    QPushButton* b = Button(("btnVendorFilter" + AName).c_str(), Q(ACaption), page);
    b->setToolTip("Vendors starting with...");
    b->setFixedSize(30, 24);
    SetMirrorColors(b, SilverColor(), SilverHotColor());
    connect(b, &QPushButton::clicked, this, [this, b] { btnVendorFilterZeroClick(b); });
    filters->addWidget(b, n / 6, n % 6);
    VendorFilterButtons.push_back(b);
    ++n;
  };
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
  ftp->setColumnMinimumWidth(0, 170);
  ftp->setColumnStretch(1, 1);
  ftp->setColumnStretch(3, 1);
  v->addLayout(ftp);
  connect(imgViewFTPPassword, &TKwImage::clicked, this, &TfrmTavrioConfig::imgViewFTPPasswordClick);
  connect(btnTestTavrioFTP, &QPushButton::clicked, this, &TfrmTavrioConfig::btnTestTavrioFTPClick);
  // FTPS is a kind of FTP: SFTP has no use for it.
  connect(cbSFTP, &QCheckBox::toggled, this, [this](bool AOn) {
    cbFTPS->setEnabled(!AOn);
    edtFTPSPinnedKey->setEnabled(!AOn);
  });

  v->addSpacing(14);
  v->addWidget(Heading("Email", page));
  auto* note = new QLabel(
      "Note that if \"Use Email to upload files\" is checked, the connector does not send notifications if FTP "
      "uploads fail.",
      page);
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
  spnLoggingLevel = Spin("spnLoggingLevel", 0, 9, 1, page);
  spnLoggingLevel->setFixedWidth(60);
  logging->addWidget(new QLabel("Logging level (verbosity, 1-9):", page), 0, 0);
  logging->addWidget(spnLoggingLevel, 0, 1, Qt::AlignLeft);
  cbDebug = CaptionFirstCheckBox(logging, 1, "cbDebug", "General debug:", page);
  cbDebugSMTP = CaptionFirstCheckBox(logging, 2, "cbDebugSMTP", "SMTP debug:", page);
  logging->setColumnMinimumWidth(0, 340);
  logging->setColumnStretch(2, 1);
  v->addLayout(logging);

  v->addSpacing(10);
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
  connect(btnTestOrvexFTP, &QPushButton::clicked, this, &TfrmTavrioConfig::btnTestOrvexFTPClick);
  connect(btnTransmitConfigurationToSupport, &QPushButton::clicked, this,
          &TfrmTavrioConfig::btnTransmitConfigurationToSupportClick);
  return page;
}

// --- Window creation -----------------------------------------------------------------------

void TfrmTavrioConfig::FormCreate() {
  const char* area = "FormCreate";
  LogEnter(9, area);
  TTavrioSettings& s = Settings();
  std::string step;
  try {
    step = "clearing flags";
    s.runimmediate = false;
    FilterChar.clear();
    CurrentFilterButton = nullptr;

    step = "Checking Chilkat installation";
    RegisterChilkatIfNeeded({".", ".\\Plugins", "C:\\Program Files (x86)\\Chilkat Software, Inc\\Chilkat 32-bit ActiveX"});

    step = "creating directories";
    CreateDirectories();

    step = "loading configuration";
    bool changed = false;
    LoadConfig(changed);

    step = "populating schedule controls";
    cbUseVendorFilters->setChecked(s.usevendorfilters);
    spnScanInterval->setValue(ScanIntervalToHours(s.scaninterval));
    SetSchedulingIndex(s.scanscheduling);
    rgSchedulingClick();
    ShowTimeInEdit(edtSleepBegin, s.sleepbegin);
    ShowTimeInEdit(edtSleepEnd, s.sleepend);
    for (int d = 0; d < 7; ++d)
      for (int k = 0; k < 6; ++k) ShowTimeInEdit(edtTimes[d][k], s.ScheduleTimes[d][k]);

    step = "populating logging and DB controls";
    spnLoggingLevel->setValue(GetGlobalLogLevel());
    for (const TBoundControl& b : BoundControls()) LoadControl(*FindSettingKey(b.Key), b.Control, s);
    ShowRunImmediateState();

    step = "checking scan interval";
    if (spnScanInterval->value() < 1) spnScanInterval->setValue(0);

    step = "showing last successful upload";
    lblLastSuccessfulUpload->setText(Q(LastUploadText(s.lastsuccessfulupload)));
    if (LastUploadOverdue(s.lastsuccessfulupload, Now())) {
      lblLastSuccessfulUpload->setAutoFillBackground(true);
      QPalette pal = lblLastSuccessfulUpload->palette();
      pal.setColor(QPalette::Window, QColor(255, 0, 0));
      lblLastSuccessfulUpload->setPalette(pal);
      QFont f = lblLastSuccessfulUpload->font();
      f.setBold(true);
      lblLastSuccessfulUpload->setFont(f);
    }
  } catch (const std::exception& E) {
    LogExc(E, std::string(area) + " while " + step);
  }
  // Store loading runs once the event loop has the window (after it is shown).
  QMetaObject::invokeMethod(this, &TfrmTavrioConfig::WMConfigInit, Qt::QueuedConnection);
  LogExit(9, area);
}

// --- Settings --------------------------------------------------------------------------------

void TfrmTavrioConfig::ShowTimeInEdit(QLineEdit* AEdit, double AValue) { AEdit->setText(Q(ShowTimeText(AValue))); }

double TfrmTavrioConfig::TimeFromEdit(QLineEdit* AEdit) const { return TimeFromText(S(AEdit->text())); }

int TfrmTavrioConfig::SchedulingIndex() const {
  if (rbIntervals->isChecked()) return 0;
  if (rbTimes->isChecked()) return 1;
  return -1;
}

void TfrmTavrioConfig::SetSchedulingIndex(int AIndex) {
  // As a radio group does: below -1 is none, above the last item is the last item.
  if (AIndex > 1) AIndex = 1;
  if (AIndex < 0) {
    auto* group = rbIntervals->group();
    if (group) group->setExclusive(false);
    rbIntervals->setChecked(false);
    rbTimes->setChecked(false);
    if (group) group->setExclusive(true);
    return;
  }
  (AIndex == 0 ? rbIntervals : rbTimes)->setChecked(true);
}

void TfrmTavrioConfig::rgSchedulingClick() {
  const bool intervals = SchedulingIndex() == 0;
  for (QWidget* w : std::initializer_list<QWidget*>{lblScanInterval, spnScanInterval, lblSleepRange1, edtSleepBegin,
                                                    lblSleepRange2, edtSleepEnd, pnlInterval})
    w->setVisible(intervals);
  pnlScheduleTimes->setVisible(!intervals);
}

std::vector<TClientIDPanel*> TfrmTavrioConfig::ClientIDPanels() const {
  std::vector<TClientIDPanel*> rows;
  for (int i = 0; i < grdClientIDs->PanelCount(); ++i)
    if (auto* p = qobject_cast<TClientIDPanel*>(grdClientIDs->GetPanel(i))) rows.push_back(p);
  return rows;
}

// The controls that edit one key each, in the order the window fills them; the key's row
// names the field. Edits are trimmed on Save, never on load.
std::vector<TfrmTavrioConfig::TBoundControl> TfrmTavrioConfig::BoundControls() const {
  return {{"prismhostname", edtPrismHost},
          {"prismportnum", spnPrismPort},
          {"prismusername", edtPrismUsername},
          {"prismpassword", edtPrismPassword},
          {"workstationname", edtWorkstationName},
          {"debug", cbDebug},
          {"debugsmtp", cbDebugSMTP},
          {"useftptouploadfiles", cbUseFTPToUploadFiles},
          {"ftphost", edtFTPHost},
          {"ftpusername", edtFTPUsername},
          {"ftppassword", edtFTPPassword},
          {"ftpdirectory", edtFTPDirectory},
          {"usesftp", cbSFTP},
          {"atomicupload", cbAtomicUpload},
          {"useftps", cbFTPS},
          {"ftpspinnedkey", edtFTPSPinnedKey},
          {"uploadretry", cbUploadRetry},
          {"useemailtouploadfiles", cbUseEmailToUploadFiles},
          {"uploademailaddr", edtUploadEmailAddr},
          {"smtphost", edtSMTPHost},
          {"smtpusername", edtSMTPUsername},
          {"smtppassword", edtSMTPPassword},
          {"smtpusetls", cbUseTLS},
          {"uploadfromaddr", edtUploadFromAddr},
          {"uploadfromname", edtUploadFromName},
          {"orvexftpusername", edtOrvexFTPUsername},
          {"orvexftppassword", edtOrvexFTPPassword},
          {"restartonmissingdata", cbRestartOnMissingData},
          {"notifyonstartup", cbNotifyOnStartup},
          {"notifyonsuccessfulupload", cbNotifyOnSuccessfulUpload},
          {"isolateclientids", cbIsolateClientIDs}};
}

void TfrmTavrioConfig::LoadControl(const TSettingKey& AKey, QWidget* AControl, const TTavrioSettings& s) {
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) e->setText(Q(s.*(AKey.Text)));
  if (auto* c = qobject_cast<QCheckBox*>(AControl)) c->setChecked(s.*(AKey.Flag));
  if (auto* n = qobject_cast<QSpinBox*>(AControl)) n->setValue(s.*(AKey.Int));
}

void TfrmTavrioConfig::SaveControl(const TSettingKey& AKey, QWidget* AControl, TTavrioSettings& s) {
  if (auto* e = qobject_cast<QLineEdit*>(AControl)) s.*(AKey.Text) = Trimmed(e);
  if (auto* c = qobject_cast<QCheckBox*>(AControl)) s.*(AKey.Flag) = c->isChecked();
  if (auto* n = qobject_cast<QSpinBox*>(AControl)) s.*(AKey.Int) = n->value();
}

// Two client IDs that would write one batch file cannot both be saved: the service would
// refuse them at every run.
void TfrmTavrioConfig::RefuseCollidingClientIDs(const TStringList& AClientIDs) {
  std::vector<std::string> ids;
  for (int i = 0; i < AClientIDs.Count(); ++i) ids.push_back(AClientIDs.ValueFromIndex(i));
  const std::vector<TBatchNameCollision> collisions = BatchNameCollisions(ids);
  if (collisions.empty()) return;
  std::string text = "Nothing was saved: each client ID needs a batch file name of its own.";
  for (const TBatchNameCollision& c : collisions) text += "\nClient IDs " + DescribeCollision(c) + ".";
  throw Exception(text);
}

void TfrmTavrioConfig::SaveSettings() {
  const char* area = "SaveSettings";
  LogEnter(9, area);
  TTavrioSettings& s = Settings();

  // 1. Store rows to client IDs.
  std::vector<TClientIDRow> rows;
  for (TClientIDPanel* p : ClientIDPanels())
    rows.push_back({S(p->lblSbsNo->text()), S(p->lblStoreNo->text()), S(p->edtClientID->text())});
  if (!FStoreListComplete)
    LogMsg(1, "The store grid does not hold a complete store list; stored client IDs of stores not shown are kept",
           LOG_INFO, area);
  TStringList clientIDs = s.ClientIDList;
  RowsToClientIDList(rows, FStoreListComplete, clientIDs);
  RefuseCollidingClientIDs(clientIDs);
  s.ClientIDList = clientIDs;

  // 2. Vendor page.
  s.usevendorfilters = cbUseVendorFilters->isChecked();
  SaveVendorSettings();

  // 3. Schedule.
  s.scanscheduling = SchedulingIndex();
  s.scaninterval = HoursToScanInterval(spnScanInterval->value());
  s.sleepbegin = TimeFromEdit(edtSleepBegin);
  s.sleepend = TimeFromEdit(edtSleepEnd);
  for (int d = 0; d < 7; ++d)
    for (int k = 0; k < 6; ++k) s.ScheduleTimes[d][k] = TimeFromEdit(edtTimes[d][k]);

  // 4. The configurator's own log takes the level at once.
  SetGlobalLogLevel(spnLoggingLevel->value());

  // 5. Connection, upload and support values.
  for (const TBoundControl& b : BoundControls()) SaveControl(*FindSettingKey(b.Key), b.Control, s);

  // 6. The file. The upload time and the last query time belong to the service: they stay
  // as it last saved them, not as this window loaded them.
  std::vector<std::string> keys;
  for (const std::string& key : ConfigKeyNames())
    if (key != "lastquery" && key != "lastsuccessfulupload") keys.push_back(key);
  SaveConfigKeys(keys);
  LogExit(9, area);
}

void TfrmTavrioConfig::ShowException(const std::exception& E, const std::string& AArea) {
  LogExc(E, AArea);
  MessageDlg(E.what(), mtError, mbOK);
}

void TfrmTavrioConfig::btnSaveClick() {
  Guarded("btnSaveClick", [this] { SaveSettings(); });
}

void TfrmTavrioConfig::btnCancelClick() { close(); }

void TfrmTavrioConfig::btnSendLogsClick() {}

void TfrmTavrioConfig::btnRunImmediateClick() {
  Guarded("btnRunImmediateClick", [this] {
    Settings().runimmediate = true;
    ShowRunImmediateState();
    SaveSettings();
    lblStatus->setText(MsgRunImmediateSet);
  });
}

void TfrmTavrioConfig::SetMirrorColors(QPushButton* AButton, const QColor& AMirror, const QColor& AHotToMirror) {
  AButton->setProperty("MirrorColor", AMirror);
  AButton->setProperty("HotToMirrorColor", AHotToMirror);
  AButton->setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid rgb(128, 128, 128); "
                                 "border-radius: 3px; padding: 3px 6px; }"
                                 "QPushButton:hover { background-color: %2; }"
                                 "QPushButton:pressed { border-style: inset; }")
                             .arg(AMirror.name(), AHotToMirror.name()));
}

QColor TfrmTavrioConfig::MirrorColor(const QPushButton* AButton) { return AButton->property("MirrorColor").value<QColor>(); }

QColor TfrmTavrioConfig::HotToMirrorColor(const QPushButton* AButton) {
  return AButton->property("HotToMirrorColor").value<QColor>();
}

void TfrmTavrioConfig::ShowRunImmediateState() {
  if (Settings().runimmediate) SetMirrorColors(btnRunImmediate, QColor(255, 0, 0), QColor(255, 0, 0));
  else SetMirrorColors(btnRunImmediate, SilverColor(), SilverHotColor());
  ProcessMessages();
  btnRunImmediate->setFixedHeight(btnPushLast->sizeHint().height());
}

void TfrmTavrioConfig::imgViewFTPPasswordClick() { TogglePasswordMask(edtFTPPassword); }

void TfrmTavrioConfig::imgViewSMTPPasswordClick() { TogglePasswordMask(edtSMTPPassword); }

// --- Time edits ----------------------------------------------------------------------------

bool TfrmTavrioConfig::ValidateTimeControl(QLineEdit* Sender) {
  const TTimeCheck check = ValidateTimeText(S(Sender->text()));
  if (check.Accepted) {
    Sender->setText(Q(check.Text));
    return true;
  }
  // The message box and the focus change it causes must not run the check again.
  FValidating = true;
  ShowMessage(check.Message());
  Sender->setFocus(Qt::OtherFocusReason);
  FValidating = false;
  return false;
}

bool TfrmTavrioConfig::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::FocusOut && !FValidating) {
    const auto reason = static_cast<QFocusEvent*>(AEvent)->reason();
    // Leaving the edit, not the window (a message box or another program taking over).
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (auto* e = qobject_cast<QLineEdit*>(AWatched))
        Guarded("ValidateTimeControl", [this, e] { ValidateTimeControl(e); });
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

// --- Stores ----------------------------------------------------------------------------------

void TfrmTavrioConfig::SetStoresState(TStoresState AState) {
  FStoresState = AState;
  FStoreListComplete = AState == ssComplete;
  const char* text = nullptr;
  switch (AState) {
    case ssNotConnected: text = MsgStoresNotLoaded; break;
    case ssNoStores: text = MsgStoresNone; break;
    case ssPartial: text = MsgStoresPartial; break;
    default: break;
  }
  lblStoresNotice->setText(text ? text : "");
  lblStoresNotice->setVisible(text != nullptr);
}

void TfrmTavrioConfig::LoadStores() {
  const char* area = "LoadStores";
  LogEnter(9, area);
  if (!PrismAPI) throw Exception("There is no Prism session");
  SetStoresState(ssPartial);
  auto stores = PrismAPI->QueryStores();
  if (!stores->First()) {
    SetStoresState(ssNoStores);
    ShowMessage(MsgNoStores);
    LogExit(9, area);
    return;
  }
  const TStringList& ids = Settings().ClientIDList;
  while (!stores->Eof()) {
    TStringList* row = stores->Current();
    if (!row) break;
    const TStoreRowData data = StoreRowFromPrism(*row, ids);
    LogMsg(5, "Store " + data.SbsNo + "." + data.StoreNo + " " + data.StoreName + " client ID '" + data.ClientID + "'",
           LOG_INFO, area);
    grdClientIDs->AddPanel(new TClientIDPanel(this, data));
    stores->Next();
  }
  SetStoresState(ssComplete);
  LogMsg(1, "Stores loaded: " + std::to_string(grdClientIDs->PanelCount()), LOG_INFO, area);
  LogExit(9, area);
}

void TfrmTavrioConfig::btnConnectClick() {
  Guarded("btnConnectClick", [this] {
    grdClientIDs->Clear();
    SetStoresState(ssNotConnected);
    TPrismConnectValues v{S(edtPrismHost->text()), spnPrismPort->value(), S(edtPrismUsername->text()),
                          S(edtPrismPassword->text()), S(edtWorkstationName->text())};
    const std::string missing = PrepareConnectValues(v);
    if (!missing.empty()) {
      ShowMessage(missing);
      return;
    }
    if (!ConnectToPrism(v.Host, v.Port, v.Username, v.Password, v.Workstation)) {
      ShowMessage(MsgConnectFailed);
      return;
    }
    try {
      LoadStores();
    } catch (...) {
      DisconnectFromPrism();
      throw;
    }
    DisconnectFromPrism();
  });
}

void TfrmTavrioConfig::WMConfigInit() {
  const std::string area = std::string("TfrmTavrioConfig") + "WMConfigInit";
  LogEnter(9, area);
  try {
    grdClientIDs->Clear();
    SetStoresState(ssNotConnected);
    // The values as typed: no default host and no port fallback here.
    const std::string host = Trimmed(edtPrismHost), user = Trimmed(edtPrismUsername),
                      password = Trimmed(edtPrismPassword), workstation = Trimmed(edtWorkstationName);
    const int port = spnPrismPort->value();

    bool connected = false;
    try {
      TWaitMessage wait(MsgWaitConnecting);
      pcMain->setCurrentWidget(pgInventories);
      connected = ConnectToPrism(host, port, user, password, workstation);
    } catch (const std::exception& E) {
      LogExc(E, area);
      ShowMessage(MsgStartupFailed);
    }
    if (!connected) {
      LogMsg(1, "No connection to Retail Pro Prism at start-up; the store grid stays empty", LOG_WARNING, area);
    } else {
      bool storesLoaded = false;
      try {
        TWaitMessage wait(MsgWaitLoadingStores);
        LoadStores();
        storesLoaded = true;
      } catch (const std::exception& E) {
        LogExc(E, area);
        ShowMessage(MsgStartupFailed);
      }
      if (storesLoaded && cbUseVendorFilters->isChecked()) {
        try {
          TWaitMessage wait(MsgWaitLoadingVendors);
          FilterChar.clear();
          const TStringList& vendors = Settings().VendorList;
          if (vendors.Count() > 0 && !vendors[0].empty()) {
            FilterChar = vendors[0].substr(0, 1);
            LoadVendors();
          }
        } catch (const std::exception& E) {
          LogExc(E, area);
          ShowMessage(MsgStartupFailed);
        }
      }
      DisconnectFromPrism();
    }
  } catch (const std::exception& E) {
    ShowException(E, area);
  }
  FConfigInitDone = true;
  LogExit(9, area);
  emit ConfigInitFinished();
}

}  // namespace tavrio
