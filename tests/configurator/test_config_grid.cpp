// TControlGrid and TProgressWindow as widgets on the offscreen platform: row geometry,
// sizing, following the grid's width, the focus highlight, removal; the progress window's
// bar and Cancel question.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "configurator/core/uKwDialogs.h"
#include "configurator/dKwStatus.h"
#include "configurator/uKwControlGrid.h"

using namespace tavrio;

namespace {

// A row with one edit whose bottom edge is at ABottom (top + height).
TControlPanel* Row(int AEditTop, int AEditHeight, int AWidth = 300) {
  // Builds a detached row 10 pixels high whose only child is an edit named "edit" at x 5; the
  // tests find that edit by name to click into the row, and the 10-pixel height shows whether the
  // grid resized the row or left it alone.
  auto* p = new TControlPanel;
  p->resize(AWidth, 10);
  auto* e = new QLineEdit(p);
  e->setObjectName("edit");
  e->setGeometry(5, AEditTop, 100, AEditHeight);
  return p;
}

// Reads the Window role of the row's palette, which is the colour the grid sets for the focus
// highlight and for unfocused rows.
QColor RowColor(const TControlPanel* p) { return p->palette().color(QPalette::Window); }

}  // namespace

// Each slot builds its own grid, shows it and waits until it is exposed or active before adding
// rows, so geometry and focus are checked on a shown window.
class TestControlGrid : public QObject {
  Q_OBJECT

 private slots:
  // Row 0's height comes from its children: the edit's bottom is 2 + 21 = 23, the largest
  // bottom-plus-one is 24 and 2 more gives 26; every later row is given that same size whatever
  // its own children need.
  void firstRowSizedFromChildrenLaterRowsCopyIt() {
    TControlGrid grid;
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Child bottom 2 + 21 = 23: largest bottom-plus-one 24, plus 2 = 26.
    TControlPanel* first = grid.AddPanel(Row(2, 21));
    QCOMPARE(first->height(), 26);
    QCOMPARE(first->width(), grid.ClientWidth());
    // A taller second row still takes row 0's size.
    TControlPanel* second = grid.AddPanel(Row(2, 40));
    QCOMPARE(second->height(), 26);
    QCOMPARE(second->width(), first->width());
    TControlPanel* third = grid.AddPanel(Row(2, 21));
    // Tops 1, 29 and 57: the first row starts at y 1 and each next one is 28 lower, its height of
    // 26 plus a gap of 2.
    QCOMPARE(first->y(), 1);
    QCOMPARE(second->y(), 29);
    QCOMPARE(third->y(), 57);
    QCOMPARE(first->Tag, 0);
    QCOMPARE(third->Tag, 2);
    QCOMPARE(grid.PanelCount(), 3);
    QCOMPARE(grid.GetPanel(1), second);
    // An index equal to PanelCount is past the end and throws rather than returning null.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.GetPanel(3));
  }

  void rowsFollowTheGridWidth() {
    TControlGrid grid;
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.AddPanel(Row(2, 21));
    grid.AddPanel(Row(2, 21));
    const int before = grid.ClientWidth();
    grid.resize(600, 300);
    // The new width reaches the grid through the event loop, so the comparison is retried until
    // the client width has grown by the same 200 pixels.
    QTRY_COMPARE(grid.ClientWidth(), before + 200);
    for (int i = 0; i < grid.PanelCount(); ++i) QCOMPARE(grid.GetPanel(i)->width(), grid.ClientWidth());
  }

  // SetResizePanels(false) is called before any row is added, so rows keep the size Row gave them
  // and the next top is found from the previous row's own height of 10 plus the gap of 2.
  void withResizePanelsOffRowsKeepTheirSize() {
    TControlGrid grid;
    grid.SetResizePanels(false);
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    TControlPanel* a = grid.AddPanel(Row(2, 21, 150));
    TControlPanel* b = grid.AddPanel(Row(2, 40, 170));
    QCOMPARE(a->size(), QSize(150, 10));
    QCOMPARE(b->size(), QSize(170, 10));
    QCOMPARE(b->y(), 1 + 10 + 2);
    grid.resize(600, 300);
    // Lets the resize events be delivered before checking that the row did not follow the grid.
    QApplication::processEvents();
    QCOMPARE(a->width(), 150);
  }

  void focusedRowIsPaintedAquaAndSelected() {
    TControlGrid grid;
    grid.resize(400, 300);
    grid.show();
    // Waits for an active window because the mouse clicks below must move the keyboard focus into
    // a row's edit.
    QVERIFY(QTest::qWaitForWindowActive(&grid));
    for (int i = 0; i < 3; ++i) grid.AddPanel(Row(2, 21));
    // No row is selected until an edit inside one takes the focus, so Selected is -1 and
    // CurrentPanel null.
    QCOMPARE(grid.Selected(), -1);
    QVERIFY(grid.CurrentPanel() == nullptr);
    auto* edit2 = grid.GetPanel(1)->findChild<QLineEdit*>("edit");
    QTest::mouseClick(edit2, Qt::LeftButton);
    QTRY_COMPARE(grid.Selected(), 1);
    QCOMPARE(grid.CurrentPanel(), grid.GetPanel(1));
    QCOMPARE(RowColor(grid.GetPanel(1)), QColor(0, 255, 255));
    QVERIFY(grid.GetPanel(1)->autoFillBackground());
    QTest::mouseClick(grid.GetPanel(2)->findChild<QLineEdit*>("edit"), Qt::LeftButton);
    QTRY_COMPARE(grid.Selected(), 2);
    QCOMPARE(RowColor(grid.GetPanel(2)), QColor(0, 255, 255));
    // The highlight moves with the focus: the row that lost it goes back to the grid's own colour.
    QCOMPARE(RowColor(grid.GetPanel(1)), grid.GridColor());
  }

  void removeClosesTheGapAndForgetsTheCurrentRow() {
    TControlGrid grid;
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowActive(&grid));
    for (int i = 0; i < 4; ++i) grid.AddPanel(Row(2, 21));
    // A QPointer turns null when its object is destroyed, which proves Remove deletes the row
    // rather than only taking it out of the grid.
    QPointer<TControlPanel> removed = grid.GetPanel(1);
    QTest::mouseClick(grid.GetPanel(1)->findChild<QLineEdit*>("edit"), Qt::LeftButton);
    QTRY_COMPARE(grid.Selected(), 1);
    grid.Remove(1);
    QVERIFY(removed.isNull());  // freed
    QCOMPARE(grid.PanelCount(), 3);
    // Removing the selected row clears the selection instead of moving it to a neighbour.
    QCOMPARE(grid.Selected(), -1);
    QVERIFY(grid.CurrentPanel() == nullptr);
    // The rows left are stacked again from the top with the same 28-pixel step, so no gap remains.
    QCOMPARE(grid.GetPanel(0)->y(), 1);
    QCOMPARE(grid.GetPanel(1)->y(), 29);
    QCOMPARE(grid.GetPanel(2)->y(), 57);
    QCOMPARE(grid.GetPanel(2)->Tag, 3);  // not renumbered
    // A later row selected keeps pointing at the same row after an earlier one goes.
    QTest::mouseClick(grid.GetPanel(2)->findChild<QLineEdit*>("edit"), Qt::LeftButton);
    QTRY_COMPARE(grid.Selected(), 2);
    TControlPanel* current = grid.CurrentPanel();
    grid.RemovePanel(grid.GetPanel(0));
    // The selected row moved from index 2 to 1 when a row before it went, so Selected still names
    // the same panel.
    QCOMPARE(grid.Selected(), 1);
    QCOMPARE(grid.GetPanel(grid.Selected()), current);
    // RemovePanel of a row the grid does not hold changes nothing.
    TControlPanel stranger;
    grid.RemovePanel(&stranger);
    QCOMPARE(grid.PanelCount(), 2);
    grid.Clear();
    QCOMPARE(grid.PanelCount(), 0);
    QCOMPARE(grid.Selected(), -1);
    // After Clear the next row starts at the top again.
    QCOMPARE(grid.AddPanel(Row(2, 21))->y(), 1);
  }
};

// The recording dialogs created first take the Cancel question instead of a real message box, and
// their Answers list supplies the reply.
class TestProgressWindow : public QObject {
  Q_OBJECT

 private slots:
  void barCaptionAndCancel() {
    TKwRecordingDialogs rec;
    QWidget owner;
    owner.resize(500, 400);
    owner.show();
    TProgressWindow w(&owner);
    QCOMPARE(w.windowTitle(), QString("Orvex Software"));
    QVERIFY(w.TaskTitle->font().bold());
    QVERIFY(w.TaskTitle->wordWrap());
    w.SetTitle("Saving 25 vendors");
    w.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.TaskTitle->text(), QString("Saving 25 vendors"));
    // The bars and the second status line stay hidden until a maximum is set.
    QVERIFY(!w.TaskProgress->isVisible());
    QVERIFY(!w.TaskProgress2->isVisible());
    QVERIFY(!w.TaskStatus2->isVisible());
    w.SetMax(3);
    QVERIFY(w.TaskProgress->isVisible());
    QCOMPARE(w.TaskProgress->maximum(), 3);
    for (int i = 0; i < 4; ++i) w.UpdateGauge("ACME" + std::to_string(i));
    // With a maximum of 3, four updates give positions 1, 2, 3 and then 1 again, and the status
    // label shows the last name passed.
    QCOMPARE(w.TaskProgress->value(), 1);  // 1, 2, 3, then wrapped to 1
    QCOMPARE(w.TaskStatus->text(), QString("ACME3"));
    rec.Answers = {mrYes};
    QTest::mouseClick(w.btnCancel, Qt::LeftButton);
    QCOMPARE(rec.Messages(), (std::vector<std::string>{"Abort process?"}));
    // A Yes answer only records the abort request; the window stays open for the running operation
    // to check it.
    QVERIFY(w.AbortRequested());
    QVERIFY(w.isVisible());  // the operation, not Cancel, ends the window
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int rc = 0;
  TestControlGrid grid;
  rc |= QTest::qExec(&grid, argc, argv);
  TestProgressWindow progress;
  rc |= QTest::qExec(&progress, argc, argv);
  return rc;
}

#include "test_config_grid.moc"
