// TControlGrid: a scrolling box that stacks row panels (TControlPanel) one under the
// other, sizes them alike, follows its own width and paints the row holding the keyboard
// focus aqua. Rows build their children from a hidden template panel and are handed to
// the grid with AddPanel; the grid owns the rows it holds.
#pragma once
#include <QColor>
#include <QFrame>
#include <QScrollArea>
#include <vector>

namespace tavrio {

class TControlPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TControlPanel(QWidget* AParent = nullptr);
  // Called by the grid when its size changes; the base takes the grid's client width.
  virtual void GridWasResized(int AGridClientWidth);
  // The index the row received when it was added (not renumbered by removals).
  int Tag = -1;
};

class TControlGrid : public QScrollArea {
  Q_OBJECT
 public:
  explicit TControlGrid(QWidget* AParent = nullptr);
  ~TControlGrid() override;

  // Appends P (the grid becomes its parent and owner) and returns it.
  TControlPanel* AddPanel(TControlPanel* P);
  // Removes and frees P when the grid holds it.
  void RemovePanel(TControlPanel* P);
  // Removes and frees the row at index x; later rows close the gap.
  void Remove(int x);
  void Clear();

  TControlPanel* GetPanel(int x) const;  // raises std::out_of_range for a bad index
  TControlPanel* Panels(int x) const { return GetPanel(x); }
  int GetPanelCount() const { return static_cast<int>(FPanels.size()); }
  int PanelCount() const { return GetPanelCount(); }
  TControlPanel* CurrentPanel() const { return FCurrentPanel; }
  int Selected() const { return FSelected; }

  bool ResizePanels() const { return FResizePanels; }
  void SetResizePanels(bool AValue) { FResizePanels = AValue; }
  bool UniformPanelDimensions() const { return FUniformPanelDimensions; }
  void SetUniformPanelDimensions(bool AValue) { FUniformPanelDimensions = AValue; }

  // The width rows take: the visible width inside the box.
  int ClientWidth() const;
  // The colour of a row that is not highlighted, and of the highlighted one.
  QColor GridColor() const;
  static QColor HighlightColor() { return QColor(0, 255, 255); }

 protected:
  bool viewportEvent(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void PanelEnter(QWidget* Sender);
  void GridResize();
  void UpdateContentSize();
  void PaintPanel(TControlPanel* P, const QColor& AColor);

  QWidget* FContent;
  std::vector<TControlPanel*> FPanels;
  TControlPanel* FCurrentPanel = nullptr;
  bool FResizePanels = true;
  bool FUniformPanelDimensions = true;
  int FSelected = -1;
  bool FDestroying = false;
};

}  // namespace tavrio
