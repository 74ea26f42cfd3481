// TfrmPreview: the quantities a store's batch file would be built from, as a table of six
// columns in a modal window. The first page of the store's inventory is in the table when
// the window opens; the other pages follow one by one while the window stays responsive.
#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "configurator/core/uTavrioPreviewData.h"

class QLabel;
class QTableView;

namespace tavrio {

class TTavrioDataset;

// The in-memory table: one record per inventory row; edits live until the window closes.
class TPreviewTable : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TPreviewTable(std::unique_ptr<TTavrioDataset> AResult, QObject* AParent = nullptr);
  ~TPreviewTable() override;

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  bool canFetchMore(const QModelIndex& AParent) const override;
  void fetchMore(const QModelIndex& AParent) override;

  // Reads the next page of the result into the table; false when there was none or it
  // failed (Failed() then says why; the rows read so far stay).
  bool LoadNextPage();
  bool Complete() const;
  const std::string& Failed() const { return FFailed; }
  const TPreviewRow& Row(int AIndex) const { return FRows.at(static_cast<size_t>(AIndex)); }

 signals:
  void LoadingStopped();

 private:
  std::unique_ptr<TPreviewPageReader> FReader;
  std::vector<TPreviewRow> FRows;
  std::string FFailed;
};

class TfrmPreview : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmPreview(QWidget* AOwner = nullptr);
  ~TfrmPreview() override;

  // Queries the store's inventory through PrismAPI, fills the table and shows the window
  // modally; returns when it closes.
  void Execute(int ASbsNo, const std::string& ASbsSID, int AStoreNo, const std::string& AStoreSID);
  // Builds the table from an inventory result (its first page at once, the rest while
  // the window is shown).
  void LoadDataIntoDataset(std::unique_ptr<TTavrioDataset> AResult);

  QLabel* lblNote;
  QLabel* lblLoading;  // how far the loading is, or why it stopped
  QTableView* DBGrid1;
  TPreviewTable* Table() const { return FTable; }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void keyReleaseEvent(QKeyEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void done(int AResult) override;

 private:
  // FormKeyUp: Escape without Shift, Ctrl or Alt closes the window.
  bool FormKeyUp(QKeyEvent* AEvent);
  void LoadNextPage();
  void ShowLoadingState();

  TPreviewTable* FTable = nullptr;
  QTimer FLoader;
};

}  // namespace tavrio
