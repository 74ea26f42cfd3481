/*
 * Shows the service's run history as a filtered table and a hand-painted two-plot chart, and keeps
 * both current while the history file changes. Reload reads the file into FHistory through
 * LoadRunHistory and refills the client-ID combo from it. ShowFiltered then passes the chosen ID
 * to the table model, which filters through FilterHistory, and to the chart, which builds from
 * BuildHistoryChart. Watcher signals restart a 200 ms single-shot timer, and a 3 s poll timer also
 * fires; both reach FileMayHaveChanged, which reloads only when the file's size or time moved on
 * or the last read was incomplete.
 */
#include "configurator/fTavrioHistoryPage.h"

#include <QBrush>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio {

namespace {

// Every text taken from the history records goes through this; QString::fromStdString reads the
// bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Record times are kept in UTC; the table shows them in local time to the second.
QString LocalText(TDateTime AUTC) { return Q(FormatDateTime("yyyy-mm-dd hh:nn:ss", UTCToLocal(AUTC))); }

// Under a minute keeps one decimal, so 42.37 gives "42.4 s". From 60 on, the seconds are rounded
// and split into minutes and two-digit seconds, so 125.6 rounds to 126 and shows as "2:06 min".
QString DurationText(double ASeconds) {
  if (ASeconds < 60) return QString::number(ASeconds, 'f', 1) + " s";
  const int s = static_cast<int>(std::lround(ASeconds));
  return QString("%1:%2 min").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// Used for the FAILED text, the chart's failure crosses and the failure legend; it is kept out of
// the series palette so a cross never blends into a line.
const QColor FailureColor(200, 30, 30);

// Distinct colours for the client IDs' series (the failure red is not among them).
QColor SeriesColor(size_t AIndex) {
  // Nine colours; the index wraps, so the tenth series (index 9) reuses the first colour.
  static const QColor colors[] = {QColor(31, 119, 180), QColor(44, 160, 44),  QColor(255, 127, 14),
                                  QColor(148, 103, 189), QColor(23, 190, 207), QColor(140, 86, 75),
                                  QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34)};
  return colors[AIndex % (sizeof colors / sizeof colors[0])];
}

// Axis label for a plot's maximum: 2,500,000 gives "2.5M", 25,000 gives "25k" and 9,999 stays
// "9999", which keeps the label within the axis width measured for "00000k".
QString CompactNumber(double AValue) {
  if (AValue >= 1e6) return QString::number(AValue / 1e6, 'f', 1) + "M";
  if (AValue >= 1e4) return QString::number(AValue / 1e3, 'f', 0) + "k";
  return QString::number(AValue, 'f', 0);
}

}  // namespace

// --- table model ----------------------------------------------------------------------------

void THistoryTableModel::SetRecords(const std::vector<TRunRecord>& ARecords, const std::string& AClientID) {
  // The reset pair around the swap tells attached views that every row may have changed; without
  // it, a view could index FRows with stale row numbers.
  beginResetModel();
  FRows = FilterHistory(ARecords, AClientID);
  endResetModel();
}

// A flat table: only the invalid root has rows, so a view never finds children under a row.
int THistoryTableModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int THistoryTableModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : colCount; }

// Only horizontal display headers have text; the page hides the vertical header anyway.
QVariant THistoryTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  // The names follow TColumn's order, so Reason is fourth here. Any change to the enum needs this
  // array reordered to match.
  static const char* names[colCount] = {"Ended",    "Client ID", "Outcome", "Reason", "Rows sent", "Skipped", "Zero qty",
                                        "Rejected", "Duration",  "File",    "Size",   "Route",     "Run"};
  return ASection >= 0 && ASection < colCount ? QVariant(names[ASection]) : QVariant();
}

QVariant THistoryTableModel::data(const QModelIndex& AIndex, int ARole) const {
  // Rejects a row past the end, for example when a view asks after FRows has shrunk.
  if (!AIndex.isValid() || AIndex.row() >= static_cast<int>(FRows.size())) return {};
  const TRunRecord& r = FRows[static_cast<size_t>(AIndex.row())];
  const int col = AIndex.column();
  if (ARole == Qt::DisplayRole) {
    switch (col) {
      case colEnded: return LocalText(r.End);
      case colClientID: return Q(r.ClientID);
      case colOutcome: return r.Succeeded ? QString("OK") : QString("FAILED");
      case colRows: return QVariant::fromValue<qlonglong>(r.Processed);
      case colSkipped: return QVariant::fromValue<qlonglong>(r.Skipped);
      case colZero: return QVariant::fromValue<qlonglong>(r.Zero);
      // A negative Rejected count is shown as an empty cell instead of a number; File size below
      // is treated the same way.
      case colRejected: return r.Rejected >= 0 ? QVariant::fromValue<qlonglong>(r.Rejected) : QVariant(QString());
      case colDuration: return DurationText(r.Seconds());
      case colFile: return Q(r.FileName);
      case colSize: return r.FileSize >= 0 ? QVariant::fromValue<qlonglong>(r.FileSize) : QVariant(QString());
      case colRoute: return Q(r.Route);
      case colTrigger: return QString(RunTriggerText(r.Trigger));
      case colReason: return Q(r.Reason);
      default: return {};
    }
  }
  // The reason is the tooltip of every cell in the row, because the Reason column is narrow and
  // the table does not wrap text.
  if (ARole == Qt::ToolTipRole && !r.Reason.empty()) return Q(r.Reason);
  // A failed row gets a light red background in every column; only its Outcome cell also gets red
  // text.
  if (ARole == Qt::BackgroundRole && !r.Succeeded) return QBrush(QColor(255, 228, 228));
  if (ARole == Qt::ForegroundRole && !r.Succeeded && col == colOutcome) return QBrush(FailureColor);
  // The count, size and duration columns are right-aligned; the text columns keep the default
  // alignment.
  if (ARole == Qt::TextAlignmentRole && (col == colRows || col == colSkipped || col == colZero ||
                                         col == colRejected || col == colSize || col == colDuration))
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// --- chart ------------------------------------------------------------------------------------

THistoryChart::THistoryChart(QWidget* AParent) : QWidget(AParent) {
  // The palette's window colour is white and auto-fill is on, so paintEvent draws on white without
  // clearing first.
  setObjectName("chtHistory");
  setMinimumHeight(200);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

// SetData takes the data by value and moves it in; update() only schedules the repaint.
void THistoryChart::SetData(THistoryChartData AData) {
  FData = std::move(AData);
  update();
}

void THistoryChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics fm = p.fontMetrics();
  const int lineH = fm.height();
  // The drawing area keeps an 8 px margin at the left and right and 4 px at the top and bottom.
  // The title line comes first, then the two plots, then the date line.
  const QRect all = rect().adjusted(8, 4, -8, -4);
  p.setPen(Qt::black);
  p.drawText(QRect(all.left(), all.top(), all.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
             QString("Rows sent and run time per batch, last %1 days").arg(HistoryChartDays));
  // With no data, only the title and a centred notice are drawn, so nothing below has to handle an
  // empty series list.
  if (FData.Empty()) {
    p.setPen(Qt::darkGray);
    p.drawText(all, Qt::AlignCenter, QString("No runs in the last %1 days").arg(HistoryChartDays));
    return;
  }

  // Legend on the title line, from the right: the failure mark, then the client IDs.
  int x = all.right();
  // Entries are laid out from right to left, with x moving leftwards. The text goes first, then a
  // 9 px box that starts 14 px left of the text, then a 12 px gap before the next entry.
  auto legend = [&](const QString& AText, const QColor& AColor, bool ACross) {
    const int w = fm.horizontalAdvance(AText);
    x -= w;
    p.setPen(Qt::black);
    p.drawText(QRect(x, all.top(), w, lineH), Qt::AlignVCenter, AText);
    x -= 14;
    const QRect box(x, all.top() + lineH / 2 - 4, 9, 9);
    if (ACross) {
      p.setPen(QPen(AColor, 2));
      p.drawLine(box.topLeft(), box.bottomRight());
      p.drawLine(box.topRight(), box.bottomLeft());
    } else {
      p.fillRect(box, AColor);
    }
    x -= 12;
  };
  legend(QString("failed (%1)").arg(FData.Failures), FailureColor, true);
  // At most six client IDs get a legend entry, though every series is still plotted. The loop
  // counts down, so series 0 ends up leftmost. With 8 series the leftmost entry reads "+2 more".
  const size_t shown = std::min<size_t>(FData.Series.size(), 6);
  for (size_t i = shown; i-- > 0;) legend(Q(FData.Series[i].ClientID), SeriesColor(i), false);
  if (shown < FData.Series.size()) legend(QString("+%1 more").arg(FData.Series.size() - shown), Qt::gray, false);

  // Two plots over one time axis: rows sent above, run time below.
  const int axisW = fm.horizontalAdvance("00000k") + 6;
  const int top = all.top() + lineH + 6;
  const int bottom = all.bottom() - lineH - 4;
  const int gap = 10;
  // The rows plot takes three fifths of the height between the title line and the date line, after
  // the 10 px gap. For example, 200 px gives (200-10)*3/5 = 114 px for rows and 200-113-10 = 77 px
  // for run time.
  const int rowsH = (bottom - top - gap) * 3 / 5;
  const QRect rowsArea(all.left() + axisW, top, all.width() - axisW, rowsH);
  const QRect secsArea(all.left() + axisW, rowsArea.bottom() + gap, all.width() - axisW, bottom - rowsArea.bottom() - gap);
  // The span is kept above zero, so equal From and To cannot cause a division by zero in xOf.
  const double span = std::max(FData.To - FData.From, 1e-9);
  // Both plot areas share the same left edge and width, so mapping by rowsArea also places points
  // in secsArea.
  auto xOf = [&](TDateTime t) { return rowsArea.left() + (t - FData.From) / span * rowsArea.width(); };

  // Draws grid lines every 5 days back from To, counting d in days as the title does, then the
  // frame, and then the max and 0 labels in the axis column to the left.
  auto frame = [&](const QRect& AArea, double AMax) {
    p.setPen(QColor(225, 225, 225));
    for (int d = 0; d <= HistoryChartDays; d += 5) {
      const int gx = static_cast<int>(xOf(FData.To - d));
      p.drawLine(gx, AArea.top(), gx, AArea.bottom());
    }
    p.drawLine(AArea.left(), AArea.top(), AArea.right(), AArea.top());
    p.setPen(Qt::darkGray);
    p.drawRect(AArea);
    p.drawText(QRect(all.left(), AArea.top() - 2, axisW - 4, lineH), Qt::AlignRight | Qt::AlignTop, CompactNumber(AMax));
    p.drawText(QRect(all.left(), AArea.bottom() - lineH + 2, axisW - 4, lineH), Qt::AlignRight | Qt::AlignBottom, "0");
  };
  // Each plot's name, over its lines.
  auto title = [&](const QRect& AArea, const QString& ATitle) {
    // A mostly opaque white box keeps each plot name readable over the lines; this is why the
    // titles are painted after both plots.
    const QRect box(AArea.left() + 4, AArea.top() + 2, fm.horizontalAdvance(ATitle) + 8, lineH);
    p.fillRect(box, QColor(255, 255, 255, 220));
    p.setPen(Qt::darkGray);
    p.drawText(box, Qt::AlignCenter, ATitle);
  };
  // A maximum below 1 is raised to 1, so the scaling never divides by zero and an all-zero series
  // lies on the base line.
  const double maxRows = std::max(FData.MaxRows, 1.0);
  const double maxSecs = std::max(FData.MaxSeconds, 1.0);
  frame(rowsArea, maxRows);
  frame(secsArea, maxSecs);

  // Date labels under the time axis.
  p.setPen(Qt::darkGray);
  for (int d = 0; d <= HistoryChartDays; d += 5) {
    const int gx = static_cast<int>(xOf(FData.To - d));
    const QString label = Q(FormatDateTime("mm-dd", FData.To - d));
    const int w = fm.horizontalAdvance(label);
    // Each label is centred under its grid line but clamped between the plot's left edge and the
    // right margin, so the outermost labels stay inside the widget.
    const int lx = std::clamp(gx - w / 2, rowsArea.left(), all.right() - w);
    p.drawText(QRect(lx, bottom + 2, w, lineH), Qt::AlignCenter, label);
  }

  // The value is picked by a generic lambda, so one body draws both plots. A value equal to AMax
  // lands at bottom - (height - 4), which is 3 px below the area's top edge.
  auto plot = [&](const QRect& AArea, double AMax, auto AValueOf) {
    for (size_t i = 0; i < FData.Series.size(); ++i) {
      const auto& pts = FData.Series[i].Points;
      const QColor c = SeriesColor(i);
      QPainterPath path;
      std::vector<QPointF> at;
      at.reserve(pts.size());
      for (const auto& pt : pts) {
        const QPointF q(xOf(pt.Time), AArea.bottom() - AValueOf(pt) / AMax * (AArea.height() - 4));
        at.push_back(q);
        // The first point starts the path with moveTo; a lineTo on an empty QPainterPath would
        // begin at the origin.
        if (path.elementCount() == 0)
          path.moveTo(q);
        else
          path.lineTo(q);
      }
      p.setPen(QPen(c, 1.6));
      // The dots of the previous series leave the brush set to that series' colour; clearing it
      // here keeps drawPath from filling the polyline.
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
      // A failed run always gets a red cross. A successful run gets a dot only when its series has
      // at most 120 points, so dense series stay plain lines.
      for (size_t k = 0; k < pts.size(); ++k) {
        if (pts[k].Failed) {
          p.setPen(QPen(FailureColor, 2.2));
          p.drawLine(at[k] + QPointF(-4, -4), at[k] + QPointF(4, 4));
          p.drawLine(at[k] + QPointF(4, -4), at[k] + QPointF(-4, 4));
        } else if (pts.size() <= 120) {
          p.setPen(Qt::NoPen);
          p.setBrush(c);
          p.drawEllipse(at[k], 2.5, 2.5);
        }
      }
    }
  };
  plot(rowsArea, maxRows, [](const THistoryChartPoint& pt) { return pt.Rows; });
  plot(secsArea, maxSecs, [](const THistoryChartPoint& pt) { return pt.Seconds; });
  // The titles are drawn after both plots so their boxes cover the lines beneath them.
  title(rowsArea, "Rows sent");
  title(secsArea, "Run time (seconds)");
}

// --- page ----------------------------------------------------------------------------------

TfrmHistoryPage::TfrmHistoryPage(std::string AHistoryPath, QWidget* AParent)
    : QWidget(AParent), FPath(std::move(AHistoryPath)) {
  // The table gets 3 parts of the spare height to the chart's 2, and the file is read once before
  // the poll timer starts.
  setObjectName("pgHistory");
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* label = new QLabel("Client ID:", this);
  cbClientFilter = new QComboBox(this);
  cbClientFilter->setObjectName("cbClientFilter");
  // "All client IDs" is 14 characters long, so the combo never shrinks below its first entry.
  cbClientFilter->setMinimumContentsLength(14);
  label->setBuddy(cbClientFilter);
  top->addWidget(label);
  top->addWidget(cbClientFilter);
  top->addStretch(1);
  root->addLayout(top);

  lblHistoryState = new QLabel(this);
  lblHistoryState->setObjectName("lblHistoryState");
  lblHistoryState->setWordWrap(true);
  root->addWidget(lblHistoryState);

  Chart = new THistoryChart(this);
  root->addWidget(Chart, 2);

  Model = new THistoryTableModel(this);
  tvHistory = new QTableView(this);
  tvHistory->setObjectName("tvHistory");
  tvHistory->setModel(Model);
  tvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvHistory->verticalHeader()->setVisible(false);
  tvHistory->verticalHeader()->setDefaultSectionSize(tvHistory->fontMetrics().height() + 6);
  // The last column, Run, takes any spare width.
  tvHistory->horizontalHeader()->setStretchLastSection(true);
  tvHistory->setWordWrap(false);
  // Fixed widths: measuring thousands of rows for their contents would cost every reload.
  const QFontMetrics fm = tvHistory->fontMetrics();
  const int pad = 16;
  tvHistory->setColumnWidth(THistoryTableModel::colEnded, fm.horizontalAdvance("0000-00-00 00:00:00") + pad);
  tvHistory->setColumnWidth(THistoryTableModel::colClientID, fm.horizontalAdvance("CLIENTID00") + pad);
  tvHistory->setColumnWidth(THistoryTableModel::colOutcome, fm.horizontalAdvance("FAILED") + pad);
  for (int c : {THistoryTableModel::colRows, THistoryTableModel::colSkipped, THistoryTableModel::colZero,
                THistoryTableModel::colRejected, THistoryTableModel::colDuration, THistoryTableModel::colRoute,
                THistoryTableModel::colTrigger})
    tvHistory->setColumnWidth(c, fm.horizontalAdvance("0000000 00") + pad / 2);
  tvHistory->setColumnWidth(THistoryTableModel::colSize, fm.horizontalAdvance("000000000") + pad);
  tvHistory->setColumnWidth(THistoryTableModel::colReason, fm.horizontalAdvance("0") * 30);
  root->addWidget(tvHistory, 3);

  FWatcher = new QFileSystemWatcher(this);
  FSettle = new QTimer(this);
  FSettle->setSingleShot(true);
  FSettle->setInterval(200);
  FPoll = new QTimer(this);
  FPoll->setInterval(3000);
  // Both watcher signals only restart FSettle, so writes that arrive within 200 ms of each other
  // end in a single FileMayHaveChanged.
  connect(FWatcher, &QFileSystemWatcher::fileChanged, this, [this] { FSettle->start(); });
  connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { FSettle->start(); });
  connect(FSettle, &QTimer::timeout, this, &TfrmHistoryPage::FileMayHaveChanged);
  connect(FPoll, &QTimer::timeout, this, &TfrmHistoryPage::FileMayHaveChanged);
  connect(cbClientFilter, &QComboBox::currentIndexChanged, this, &TfrmHistoryPage::FilterChanged);
  // Reload runs before the poll starts, so FSeenSize and FSeenTime already describe the loaded
  // file and the first poll reloads only if the file has moved on.
  Reload();
  FPoll->start();
}

// Adds a watch only for a path that exists and is not already watched. The method runs after every
// reload and every unchanged check, so a file that is created or replaced later gets watched at
// the next check.
void TfrmHistoryPage::WatchFile() {
  const QString file = Q(FPath);
  const QString folder = QFileInfo(file).absolutePath();
  // Compaction replaces the file: the watch on the old one ends, the folder's stays.
  if (QFileInfo::exists(folder) && !FWatcher->directories().contains(folder)) FWatcher->addPath(folder);
  if (QFileInfo::exists(file) && !FWatcher->files().contains(file)) FWatcher->addPath(file);
}

// A missing file gives size -1 and a null time, the same values Reload stores, so a file that
// stays missing is never read again. When the last load reported IncompleteTail, the file is
// reloaded even if its size and time match.
void TfrmHistoryPage::FileMayHaveChanged() {
  const QFileInfo info(Q(FPath));
  const qint64 size = info.exists() ? info.size() : -1;
  const QDateTime time = info.exists() ? info.lastModified() : QDateTime();
  if (size == FSeenSize && time == FSeenTime && !FHistory.IncompleteTail) {
    WatchFile();
    return;
  }
  Reload();
}

void TfrmHistoryPage::Reload() {
  const QFileInfo info(Q(FPath));
  // Size and time are taken before the read, so a write during LoadRunHistory leaves them stale
  // and the next check reloads again.
  FSeenSize = info.exists() ? info.size() : -1;
  FSeenTime = info.exists() ? info.lastModified() : QDateTime();
  FHistory = LoadRunHistory(FPath);
  ++FReloads;
  // A problem on a history that is otherwise OK is logged at level 9; in any other state it is
  // logged at level 1.
  if (!FHistory.Problem.empty())
    LogMsg(FHistory.State == TRunHistory::hsOk ? 9 : 1, "History page: " + FHistory.Problem, LOG_INFO, "History");

  // The filter: every client ID of the history; the one chosen stays chosen.
  const QString chosen = cbClientFilter->currentIndex() > 0 ? cbClientFilter->currentText() : QString();
  {
    // Signals stay blocked while the combo is refilled, so clear() and setCurrentIndex do not call
    // FilterChanged; ShowFiltered runs once, further down.
    const QSignalBlocker block(cbClientFilter);
    cbClientFilter->clear();
    cbClientFilter->addItem("All client IDs");
    for (const auto& id : HistoryClientIDs(FHistory.Records)) cbClientFilter->addItem(Q(id));
    const int at = chosen.isEmpty() ? 0 : cbClientFilter->findText(chosen);
    cbClientFilter->setCurrentIndex(at < 0 ? 0 : at);
  }

  QString state;
  // hsMissing, and hsOk without records, both read as nothing recorded yet. Any other state counts
  // the records that could be read, so one record gives "1 run could be read."
  switch (FHistory.State) {
    case TRunHistory::hsMissing: state = "No run has been recorded yet."; break;
    case TRunHistory::hsEmpty: state = "The run history is empty."; break;
    case TRunHistory::hsOk:
      state = FHistory.Records.empty() ? QString("No run has been recorded yet.")
                                       : QString("%1 %2 recorded.")
                                             .arg(FHistory.Records.size())
                                             .arg(FHistory.Records.size() == 1 ? "run" : "runs");
      break;
    default:
      state = QString("%1 %2 could be read.")
                  .arg(FHistory.Records.size())
                  .arg(FHistory.Records.size() == 1 ? "run" : "runs");
      break;
  }
  // Only states other than OK and missing are shown in bold red. A missing file's problem text is
  // never appended to the label.
  const bool trouble = FHistory.State != TRunHistory::hsOk && FHistory.State != TRunHistory::hsMissing;
  if (!FHistory.Problem.empty() && FHistory.State != TRunHistory::hsMissing)
    state += " Not read: " + Q(FHistory.Problem) + ".";
  lblHistoryState->setText(state);
  lblHistoryState->setStyleSheet(trouble ? "color: rgb(200, 30, 30); font-weight: bold;" : QString());
  // ShowFiltered runs after the combo is final, so it reads the kept filter.
  ShowFiltered();
  WatchFile();
}

void TfrmHistoryPage::FilterChanged() { ShowFiltered(); }

void TfrmHistoryPage::ShowFiltered() {
  const std::string id = cbClientFilter->currentIndex() > 0 ? cbClientFilter->currentText().toStdString() : std::string();
  Model->SetRecords(FHistory.Records, id);
  // The chart is rebuilt against Now() on every reload or filter change, so its time window always
  // ends at the current time.
  Chart->SetData(BuildHistoryChart(FHistory.Records, id, Now()));
}

}  // namespace tavrio
