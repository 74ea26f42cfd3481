/*
 * Shows one store's inventory in a dialog, reading the query result into an editable table model
 * one page at a time. Execute runs the query under a wait message. It then reports a failed or
 * empty result, or passes the result to LoadDataIntoDataset, which loads the first page into a
 * TPreviewTable and shows the dialog modally. While the dialog is shown, a zero-interval timer
 * loads one more page per turn of the event loop, and the view may also pull pages through
 * canFetchMore and fetchMore. Escape closes the dialog only on release and only without Shift,
 * Control or Alt.
 */
#include "configurator/fTavrioPrismPreview.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

#include "configurator/core/uKwDialogs.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwLogging.h"

namespace tavrio {

// --- TPreviewTable -------------------------------------------------------------------------

TPreviewTable::TPreviewTable(std::unique_ptr<TTavrioDataset> AResult, QObject* AParent)
    : QAbstractTableModel(AParent), FReader(std::make_unique<TPreviewPageReader>(std::move(AResult))) {}

TPreviewTable::~TPreviewTable() = default;

// The model is flat: a valid parent has no child rows.
int TPreviewTable::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TPreviewTable::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(PreviewFieldNames.size());
}

QVariant TPreviewTable::data(const QModelIndex& AIndex, int ARole) const {
  // Indexes outside the loaded rows or the named columns give an empty value.
  if (!AIndex.isValid() || AIndex.row() >= rowCount() || AIndex.column() >= columnCount()) return {};
  if (ARole != Qt::DisplayRole && ARole != Qt::EditRole) return {};
  return QString::fromStdString(FRows[static_cast<size_t>(AIndex.row())][static_cast<size_t>(AIndex.column())]);
}

bool TPreviewTable::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  if (!AIndex.isValid() || ARole != Qt::EditRole || AIndex.row() >= rowCount()) return false;
  // The fields' text sizes, as the table's fields hold them.
  const int size = PreviewFieldSizes[static_cast<size_t>(AIndex.column())];
  // Typed text is cut to the column's size; with a size of 13, "1234567890123456" keeps its first
  // 13 characters.
  FRows[static_cast<size_t>(AIndex.row())][static_cast<size_t>(AIndex.column())] =
      AValue.toString().left(size).toStdString();
  emit dataChanged(AIndex, AIndex);
  return true;
}

QVariant TPreviewTable::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (ARole != Qt::DisplayRole) return {};
  if (AOrientation == Qt::Horizontal && ASection >= 0 && ASection < columnCount())
    return QString(PreviewFieldNames[static_cast<size_t>(ASection)]);
  // Row headers are 1-based: section 0 shows 1.
  if (AOrientation == Qt::Vertical) return ASection + 1;
  return {};
}

Qt::ItemFlags TPreviewTable::flags(const QModelIndex& AIndex) const {
  return AIndex.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags;
}

// Complete once the reader is at its end or a read has failed; after a failure no further page is
// tried.
bool TPreviewTable::Complete() const { return FReader->AtEnd() || !FFailed.empty(); }

bool TPreviewTable::canFetchMore(const QModelIndex& AParent) const { return !AParent.isValid() && !Complete(); }

void TPreviewTable::fetchMore(const QModelIndex& AParent) {
  if (!AParent.isValid()) LoadNextPage();
}

// Rows the reader put into the page before throwing are still appended. LoadingStopped is emitted
// once reading ends or fails. The return is false on failure or when the table was already
// complete.
bool TPreviewTable::LoadNextPage() {
  if (Complete()) return false;
  std::vector<TPreviewRow> page;
  bool ok = true;
  try {
    FReader->ReadPage(page);
  } catch (const std::exception& e) {
    LogExc(e, "LoadDataIntoDataset");
    FFailed = e.what();
    ok = false;
  }
  if (!page.empty()) {
    const int first = rowCount();
    // The last row is inclusive: with 100 rows loaded and a page of 50, rows 100 to 149 are
    // inserted.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.size()) - 1);
    for (auto& r : page) FRows.push_back(std::move(r));
    endInsertRows();
  }
  if (!ok || FReader->AtEnd()) emit LoadingStopped();
  return ok;
}

// --- TfrmPreview ---------------------------------------------------------------------------

TfrmPreview::TfrmPreview(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("frmPreview");
  setWindowTitle("Preview of Exported Items");
  resize(662, 588);
  auto* v = new QVBoxLayout(this);
  lblNote = new QLabel("*Of the columns shown, the UPC and AvailQty are transmitted.", this);
  lblNote->setObjectName("lblNote");
  v->addWidget(lblNote);
  DBGrid1 = new QTableView(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
  v->addWidget(DBGrid1, 1);
  lblLoading = new QLabel(this);
  lblLoading->setObjectName("lblLoading");
  lblLoading->hide();
  v->addWidget(lblLoading);
  // Keyboard events reach the window before its controls.
  DBGrid1->installEventFilter(this);
  FLoader.setInterval(0);
  connect(&FLoader, &QTimer::timeout, this, &TfrmPreview::LoadNextPage);
}

TfrmPreview::~TfrmPreview() { FLoader.stop(); }

void TfrmPreview::LoadDataIntoDataset(std::unique_ptr<TTavrioDataset> AResult) {
  const char* area = "LoadDataIntoDataset";
  LogEnter(3, area);
  try {
    auto* table = new TPreviewTable(std::move(AResult), this);
    // The first page is read before the table reaches the view, so a first-page error is thrown
    // while the view still holds its earlier model.
    table->LoadNextPage();
    if (!table->Failed().empty()) throw Exception(table->Failed());
    connect(table, &TPreviewTable::LoadingStopped, this, &TfrmPreview::ShowLoadingState);
    DBGrid1->setModel(table);  // DataSource1
    // The earlier model is deleted only after the view has switched to the new one.
    if (FTable) FTable->deleteLater();
    FTable = table;
    for (int c = 0; c < table->columnCount(); ++c)
      DBGrid1->setColumnWidth(c, DBGrid1->fontMetrics().horizontalAdvance(QString(PreviewFieldSizes[static_cast<size_t>(c)] + 2, '0')));
    ShowLoadingState();
  } catch (const std::exception& e) {
    LogExc(e, area);
    LogExit(3, area);
    throw;
  }
  LogExit(3, area);
}

// Shows the error with the count loaded so far, or the final count, or a running count. The first
// two stop the page timer.
void TfrmPreview::ShowLoadingState() {
  if (!FTable) return;
  if (!FTable->Failed().empty()) {
    lblLoading->setText(QString("Not every item could be loaded (%1 shown): %2")
                            .arg(FTable->rowCount())
                            .arg(QString::fromStdString(FTable->Failed())));
    lblLoading->show();
    FLoader.stop();
  } else if (FTable->Complete()) {
    lblLoading->setText(QString("%1 items").arg(FTable->rowCount()));
    lblLoading->show();
    FLoader.stop();
  } else {
    lblLoading->setText(QString("Loading... %1 items so far").arg(FTable->rowCount()));
    lblLoading->show();
  }
}

void TfrmPreview::LoadNextPage() {
  // The timer stops itself once there is no table or the table is complete.
  if (!FTable || FTable->Complete()) {
    FLoader.stop();
    return;
  }
  FTable->LoadNextPage();
  ShowLoadingState();
}

void TfrmPreview::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (QWidget* owner = parentWidget()) {
    const QRect r = owner->frameGeometry();
    // Centres the dialog on its owner's frame.
    move(r.center() - rect().center());
  }
  // One page per turn of the event loop: the window paints and answers in between.
  if (FTable && !FTable->Complete()) FLoader.start();
}

void TfrmPreview::done(int AResult) {
  // Stopping the timer here means no page is read after the dialog closes.
  FLoader.stop();
  QDialog::done(AResult);
}

void TfrmPreview::Execute(int ASbsNo, const std::string& ASbsSID, int AStoreNo, const std::string& AStoreSID) {
  const std::string area = "TfrmPreviewExecute";
  LogEnter(9, area);
  try {
    std::unique_ptr<TTavrioDataset> result;
    {
      TWaitMessage wait("Loading preview, please wait...");
      LogMsg(1, "Querying inventory for subsidiary " + std::to_string(ASbsNo) + " and store " + std::to_string(AStoreNo),
             LOG_INFO, "Execute");
      try {
        // result stays null when PrismAPI is null or the query throws; both cases give the same
        // failure message.
        if (PrismAPI) result = PrismAPI->QueryInventory(ASbsSID, AStoreSID, 0, "");
      } catch (const std::exception& e) {
        // A query that fails gives nothing usable: the user is told so.
        LogExc(e, "Execute");
        result.reset();
      }
    }
    // The title is set even when no dialog is shown.
    setWindowTitle(QString("Subsidiary %1   Store %2").arg(ASbsNo).arg(AStoreNo));
    if (!result) {
      ShowMessage("The query failed -- check the connection to Prism");
    } else if (result->PageRowCount() == 0) {
      ShowMessage("No inventory found for this store");
    } else {
      LoadDataIntoDataset(std::move(result));
      exec();
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

// Every Escape release counts as handled, but only a plain one closes the dialog. For example,
// Control+Escape is consumed and the dialog stays open.
bool TfrmPreview::FormKeyUp(QKeyEvent* AEvent) {
  if (AEvent->key() != Qt::Key_Escape) return false;
  const Qt::KeyboardModifiers mods = AEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (mods == Qt::NoModifier) close();
  return true;
}

bool TfrmPreview::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The filter watches the grid, so Escape pressed there follows the same release rule as on the
  // dialog itself.
  if (AEvent->type() == QEvent::KeyRelease && FormKeyUp(static_cast<QKeyEvent*>(AEvent))) return true;
  // The press of Escape belongs to FormKeyUp, not to the dialog's own cancel.
  if (AEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape) return true;
  return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmPreview::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) return;  // closed on release, and only without modifiers
  QDialog::keyPressEvent(AEvent);
}

void TfrmPreview::keyReleaseEvent(QKeyEvent* AEvent) {
  // Keys other than Escape go on to the dialog's own handling.
  if (!FormKeyUp(AEvent)) QDialog::keyReleaseEvent(AEvent);
}

}  // namespace tavrio
