// The History page: the service's recent runs in a table (newest first, failures marked,
// the reason shown), a client-ID filter and a chart of rows sent and run time per batch
// over the last 30 days. It reads the run history file again whenever the service writes
// to it.
//
// The chart is drawn with QPainter rather than Qt Charts: Qt Charts is offered under the
// GPL-3 only in Qt's open-source edition (the base modules are LGPL), which would bind the
// configurator's licence, and it would add a module the Windows build must ship; two time
// series with markers need no more than a painter.
#pragma once
#include <QAbstractTableModel>
#include <QDateTime>
#include <QWidget>
#include <string>
#include <vector>

#include "configurator/core/uTavrioHistoryView.h"
#include "shared/uTavrioRunHistory.h"

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QTableView;
class QTimer;

namespace tavrio {

class THistoryTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colEnded, colClientID, colOutcome, colReason, colRows, colSkipped, colZero, colRejected,
                 colDuration, colFile, colSize, colRoute, colTrigger, colCount };
  explicit THistoryTableModel(QObject* AParent = nullptr) : QAbstractTableModel(AParent) {}
  // Shows the records of AClientID (all when empty), newest first.
  void SetRecords(const std::vector<TRunRecord>& ARecords, const std::string& AClientID);
  const std::vector<TRunRecord>& Rows() const { return FRows; }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

 private:
  std::vector<TRunRecord> FRows;
};

class THistoryChart : public QWidget {
  Q_OBJECT
 public:
  explicit THistoryChart(QWidget* AParent = nullptr);
  void SetData(THistoryChartData AData);
  const THistoryChartData& Data() const { return FData; }
  QSize sizeHint() const override { return QSize(640, 230); }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  THistoryChartData FData;
};

class TfrmHistoryPage : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmHistoryPage(std::string AHistoryPath, QWidget* AParent = nullptr);

  // Reads the file again and shows it (the filter is kept when its client ID remains).
  void Reload();
  const TRunHistory& History() const { return FHistory; }
  const std::string& HistoryPath() const { return FPath; }
  int ReloadCount() const { return FReloads; }

  QComboBox* cbClientFilter;
  QLabel* lblHistoryState;
  QTableView* tvHistory;
  THistoryTableModel* Model;
  THistoryChart* Chart;

 private slots:
  void FilterChanged();
  void FileMayHaveChanged();

 private:
  void ShowFiltered();
  void WatchFile();

  std::string FPath;
  TRunHistory FHistory;
  QFileSystemWatcher* FWatcher;
  QTimer* FSettle;  // a burst of change signals becomes one reload
  QTimer* FPoll;    // also looks now and then: watchers miss changes on some file systems
  qint64 FSeenSize = -1;
  QDateTime FSeenTime;
  int FReloads = 0;
};

}  // namespace tavrio
