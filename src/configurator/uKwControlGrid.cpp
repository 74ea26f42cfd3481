/*
 * Stacks row panels inside a scroll area's content widget. AddPanel places each row 2 pixels below
 * the last (the first at y 1), sizes it and installs the grid as event filter on the row and all
 * its descendants. A FocusIn on any of them reaches PanelEnter, which repaints the old current row
 * in the grid colour and the new one in the highlight colour and records its index in FSelected.
 * Remove keeps FSelected in step and moves later rows up, and UpdateContentSize resizes the
 * content after every change so the scroll bars follow. A viewport resize passes the new client
 * width to each row.
 */
#include "configurator/uKwControlGrid.h"

#include <QEvent>
#include <QPalette>
#include <algorithm>
#include <stdexcept>

#include "shared/uKwLogging.h"

namespace tavrio {

TControlPanel::TControlPanel(QWidget* AParent) : QFrame(AParent) {}

void TControlPanel::GridWasResized(int AGridClientWidth) { resize(AGridClientWidth, height()); }

TControlGrid::TControlGrid(QWidget* AParent) : QScrollArea(AParent), FContent(new QWidget) {
  // The content is not stretched to the viewport; its size comes only from UpdateContentSize.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidget(FContent);
  FContent->resize(viewport()->width(), 0);
}

TControlGrid::~TControlGrid() {
  // Set first so that Remove skips delete: the rows are children of FContent, which the scroll
  // area deletes along with itself.
  FDestroying = true;
  Clear();
}

int TControlGrid::ClientWidth() const { return viewport()->width(); }

QColor TControlGrid::GridColor() const { return FContent->palette().color(QPalette::Window); }

TControlPanel* TControlGrid::GetPanel(int x) const {
  if (x < 0 || x >= GetPanelCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(x) + ")");
  return FPanels[static_cast<size_t>(x)];
}

TControlPanel* TControlGrid::AddPanel(TControlPanel* P) {
  P->setParent(FContent);
  // Example: a first row of height 20 sits at y 1, so the next gets 1 + 20 + 2 = 23.
  int top = 1;
  if (!FPanels.empty()) {
    const TControlPanel* last = FPanels.back();
    top = last->y() + last->height() + 2;
  }
  if (FResizePanels) {
    if (!FPanels.empty() && FUniformPanelDimensions) {
      // Later rows copy the first row's width and height.
      P->setGeometry(P->x(), top, FPanels[0]->width(), FPanels[0]->height());
    } else {
      // Sized from its own children: the lowest child bottom (top + height + 1), plus 2.
      int bottom = 0;
      for (QWidget* child : P->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        bottom = std::max(bottom, child->y() + child->height() + 1);
      // Example: a lowest child at y 4 with height 17 gives bottom 22, so the row is 24 high and
      // as wide as the client area.
      P->setGeometry(P->x(), top, ClientWidth(), bottom + 2);
    }
  } else {
    // With ResizePanels off, the row keeps its own size and x and only takes its y.
    P->move(P->x(), top);
  }
  // The row and every child that can take the focus lead to PanelEnter.
  P->installEventFilter(this);
  // findChildren is recursive but runs only now, so children added to a row later get no filter
  // and do not highlight it.
  for (QWidget* child : P->findChildren<QWidget*>()) child->installEventFilter(this);
  // The count before push_back is the new row's index.
  P->Tag = GetPanelCount();
  FPanels.push_back(P);
  P->show();
  UpdateContentSize();
  if (isVisible()) update();
  return P;
}

void TControlGrid::RemovePanel(TControlPanel* P) {
  // When P is not in the grid nothing is removed, but a current P still clears the selection.
  if (P == FCurrentPanel) {
    FCurrentPanel = nullptr;
    FSelected = -1;
  }
  auto it = std::find(FPanels.begin(), FPanels.end(), P);
  if (it != FPanels.end()) Remove(static_cast<int>(it - FPanels.begin()));
}

void TControlGrid::Remove(int x) {
  TControlPanel* P = GetPanel(x);
  FPanels.erase(FPanels.begin() + x);
  if (P == FCurrentPanel) {
    FCurrentPanel = nullptr;
    FSelected = -1;
  } else if (FSelected > x) {
    --FSelected;
  }
  // The rows below close the gap, keeping the spacing AddPanel uses.
  const int shift = P->height() + 2;
  if (!FDestroying) delete P;
  // Only positions move; the rows' Tags are not renumbered.
  for (size_t i = static_cast<size_t>(x); i < FPanels.size(); ++i) FPanels[i]->move(FPanels[i]->x(), FPanels[i]->y() - shift);
  UpdateContentSize();
  if (isVisible()) update();
}

void TControlGrid::Clear() {
  while (!FPanels.empty()) Remove(GetPanelCount() - 1);
  FCurrentPanel = nullptr;
  FSelected = -1;
}

void TControlGrid::PaintPanel(TControlPanel* P, const QColor& AColor) {
  P->setAutoFillBackground(true);
  QPalette pal = P->palette();
  pal.setColor(QPalette::Window, AColor);
  P->setPalette(pal);
}

void TControlGrid::PanelEnter(QWidget* Sender) {
  if (FCurrentPanel) PaintPanel(FCurrentPanel, GridColor());
  // The row itself, or the row a child belongs to.
  TControlPanel* panel = nullptr;
  // Walks up from the focused widget to the first TControlPanel, stopping at the content widget;
  // focus outside any row leaves no current row and FSelected at -1.
  for (QWidget* w = Sender; w && !panel && w != FContent; w = w->parentWidget()) panel = qobject_cast<TControlPanel*>(w);
  FCurrentPanel = panel;
  FSelected = -1;
  if (!panel) return;
  PaintPanel(panel, HighlightColor());
  // FSelected is the row's present position in FPanels, which can differ from its Tag after
  // removals.
  for (int i = GetPanelCount() - 1; i >= 0; --i)
    if (FPanels[static_cast<size_t>(i)] == panel) {
      FSelected = i;
      break;
    }
}

bool TControlGrid::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::FocusIn) {
    if (auto* w = qobject_cast<QWidget*>(AWatched)) PanelEnter(w);
  }
  // Focus events are only watched, never consumed.
  return QScrollArea::eventFilter(AWatched, AEvent);
}

bool TControlGrid::viewportEvent(QEvent* AEvent) {
  // The base class handles the resize first, so ClientWidth already returns the new width.
  const bool r = QScrollArea::viewportEvent(AEvent);
  if (AEvent->type() == QEvent::Resize) GridResize();
  return r;
}

void TControlGrid::GridResize() {
  if (FResizePanels)
    for (TControlPanel* p : FPanels) p->GridWasResized(ClientWidth());
  UpdateContentSize();
}

void TControlGrid::UpdateContentSize() {
  // The content is at least as wide as the viewport and reaches 1 pixel below the lowest row; an
  // empty grid gets height 0.
  int bottom = 0, right = ClientWidth();
  for (const TControlPanel* p : FPanels) {
    bottom = std::max(bottom, p->y() + p->height() + 1);
    right = std::max(right, p->x() + p->width());
  }
  FContent->resize(right, bottom);
}

}  // namespace tavrio
