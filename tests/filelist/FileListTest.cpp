// The source file list: its layout, row API, commands and drops.
#include "app/MainWindow.h"
#include "filelist/FileList.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::TestApp;

// The steps share one list and build on each other: row 0 is added checked with four cells, row 1
// later, unchecked and with none, and the checks on missing rows and on selection count on exactly
// these two.
TEST(FileList, ColumnsAndBehaviour)
{
    FileListView list;
    const struct {
        const char* caption;
        int width;
        Qt::Alignment alignment;
    } columns[] = {{"Video File Name", 310, Qt::AlignLeft}, {"Video Size", 90, Qt::AlignHCenter},
                   {"FrameRate", 80, Qt::AlignHCenter},     {"Duration", 60, Qt::AlignHCenter},
                   {"Output", 65, Qt::AlignHCenter},        {"Progress", 57, Qt::AlignHCenter},
                   {"Frames", 60, Qt::AlignHCenter}};
    ASSERT_EQ(list.columnCount(), 7);
    // The path takes column 0 and the four strings take columns 1 to 4, so "MP4" lands under
    // Output and the Progress and Frames cells stay empty.
    const int row = list.appendRow("/media/a.avi", true, {"640x480", "25", "00:00:02", "MP4"});
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(list.headerItem()->text(c), columns[c].caption);
        EXPECT_EQ(list.columnWidth(c), columns[c].width);
        const auto alignment = Qt::Alignment(list.topLevelItem(row)->textAlignment(c));
        // Only the horizontal part is compared, so a vertical flag in the item's alignment cannot
        // fail the test. The streamed number tells which column was wrong.
        EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, columns[c].alignment) << c;
    }
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    // Rows are addressed by their index, so neither the list nor a click on its header may reorder
    // them.
    EXPECT_FALSE(list.isSortingEnabled());
    EXPECT_FALSE(list.header()->sectionsClickable());
    const Qt::ItemFlags flags = list.topLevelItem(row)->flags();
    EXPECT_TRUE(flags & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(flags & Qt::ItemIsEditable);

    // cells beyond those given are empty; rows stay in the order added
    list.appendRow("/media/b.mp3", false);
    EXPECT_EQ(list.caption(0), "/media/a.avi");
    EXPECT_EQ(list.caption(1), "/media/b.mp3");
    EXPECT_EQ(list.cell(0, cellOutput), "MP4");
    EXPECT_EQ(list.cell(0, cellProgress), "");
    EXPECT_TRUE(list.isChecked(0));
    EXPECT_FALSE(list.isChecked(1));
    // A single blank must come back as it was set, neither trimmed nor taken for an empty cell.
    list.setCell(1, cellFrames, " ");
    EXPECT_EQ(list.cell(1, cellFrames), " ");
    // rows that do not exist read as empty and ignore writes
    EXPECT_EQ(list.caption(5), "");
    list.setCell(5, cellProgress, "Done");
    // -1 is also what selectedRow() gives when nothing is selected, so a setter has to bear it
    // just like an index past the end. The row count below shows that neither write created a row.
    list.setChecked(-1, true);
    EXPECT_EQ(list.rowCount(), 2);

    EXPECT_EQ(list.selectedRow(), -1);
    list.selectRow(1);
    EXPECT_EQ(list.selectedRow(), 1);
    list.selectRow(0);
    // ExtendedSelection allows several rows at once, so this checks that selectRow(0) replaced the
    // selection of row 1 and did not add to it.
    EXPECT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedRow(), 0);
}

TEST(FileList, ScrollsOnlyRowsOutOfSight)
{
    FileListView list;
    list.resize(400, 120);
    list.show();
    for (int i = 0; i < 60; ++i) list.appendRow(QString("/media/%1.avi").arg(i), true);
    // The layout must have settled before item rectangles and the scroll range mean anything; 60
    // rows are far more than a list 120 pixels high can show.
    QApplication::processEvents();
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);

    // a row at the bottom edge, partly visible, does not scroll the list
    int partly = -1;
    for (int r = 0; r < list.rowCount(); ++r) {
        const QRect rect = list.visualItemRect(list.topLevelItem(r));
        // QRect::bottom() is top + height - 1, so a row wholly in view ends at viewport height - 1
        // at most. In a viewport 100 high, a row 17 high at top 90 has its bottom at 106 and is
        // the cut one.
        if (rect.top() < list.viewport()->height() && rect.bottom() >= list.viewport()->height()) partly = r;
    }
    // Row height depends on style and font. If a row happens to end exactly at the edge, none is
    // cut and there is nothing to check here.
    if (partly >= 0) {
        list.scrollIntoView(partly);
        EXPECT_EQ(bar->value(), 0);
    }
    list.scrollIntoView(50);
    EXPECT_GT(bar->value(), 0);
    const QRect rect = list.visualItemRect(list.topLevelItem(50));
    // Being partly in view is enough, in line with the check above that such a row needs no
    // scrolling.
    EXPECT_TRUE(rect.intersects(list.viewport()->rect()));
}

TEST(FileList, DroppedFilesArriveAsLocalPaths)
{
    FileListView list;
    list.resize(400, 200);
    list.show();
    QSignalSpy dropped(&list, &FileListView::pathsDropped);
    // The blank in the name is escaped in an encoded URL, so the comparison below also shows that
    // the reported path is decoded again.
    const QString a = testsupport::scratchDir() + "/drop a.avi";

    // The events go to the viewport, where an item view receives drags. sendEvent() handles them
    // before it returns, which matters because the mime data lives only as long as this call. The
    // drop is sent even after a refused enter, so the drop handler must refuse by itself too; only
    // the enter's answer is returned.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
        return enter.isAccepted();
    };
    // One local file among the URLs is enough to accept the drag, and the remote one is left out
    // of the report.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(a), QUrl("https://example.org/x.avi")}));
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(), QStringList({a}));
    // nothing local: refused, nothing reported
    EXPECT_FALSE(drop({QUrl("https://example.org/x.avi")}));
    EXPECT_EQ(dropped.size(), 1);
    // The list itself adds no row for a drop; it only reports the paths.
    EXPECT_EQ(list.rowCount(), 0);
}

TEST(FileList, Commands)
{
    auto app = TestApp::create();
    TForm1* f = app->form;
    FileListView* list = f->ListView1;
    auto fillRows = [list] {
        list->clearRows();
        list->appendRow("/m/a.avi", true);
        list->appendRow("/m/b.avi", false);
        list->appendRow("/m/c.avi", true);
    };
    const struct {
        const char* name;
        void (TForm1::*command)();
        // Adding is tried against both commands, converting against clear only. withSelection
        // selects row 1, so a removal that goes through takes b and leaves a and c.
        bool adding, converting, withSelection;
        QStringList rowsAfter;
    } cases[] = {
        {"remove selected", &TForm1::DeleteSelectedItem1Click, false, false, true, {"/m/a.avi", "/m/c.avi"}},
        {"remove, none selected", &TForm1::DeleteSelectedItem1Click, false, false, false, {"/m/a.avi", "/m/b.avi", "/m/c.avi"}},
        {"remove while adding", &TForm1::DeleteSelectedItem1Click, true, false, true, {"/m/a.avi", "/m/b.avi", "/m/c.avi"}},
        {"clear", &TForm1::ClearAllItems1Click, false, false, false, {}},
        {"clear while adding", &TForm1::ClearAllItems1Click, true, false, false, {"/m/a.avi", "/m/b.avi", "/m/c.avi"}},
        {"clear while converting", &TForm1::ClearAllItems1Click, false, true, false, {"/m/a.avi", "/m/b.avi", "/m/c.avi"}},
    };
    for (const auto& c : cases) {
        // Filling works on the list directly, not through the commands, so flags left set by the
        // previous case do not get in its way. The new rows start unselected, as the case without
        // a selection needs.
        fillRows();
        if (c.withSelection) list->selectRow(1);
        f->controller().setAddInProgress(c.adding);
        f->run().queue.state.ConversionRunning = c.converting;
        (f->*c.command)();
        QStringList rows;
        for (int r = 0; r < list->rowCount(); ++r) rows << list->caption(r);
        EXPECT_EQ(rows, c.rowsAfter) << c.name;
    }
    // The last case leaves the conversion flag set, and with it the Clear button below would be
    // refused.
    f->controller().setAddInProgress(false);
    f->run().queue.state.ConversionRunning = false;

    // the buttons and pop-up items reach the same commands
    fillRows();
    list->selectRow(0);
    f->ButtonRemove->click();
    EXPECT_EQ(list->rowCount(), 2);
    // Row b is unchecked and row c checked at this point, so checking all has to change one and
    // keep the other.
    f->CheckAllItems1->trigger();
    EXPECT_TRUE(list->isChecked(0) && list->isChecked(1));
    f->UncheckAllItems1->trigger();
    EXPECT_FALSE(list->isChecked(0) || list->isChecked(1));
    f->ButtonClear->click();
    EXPECT_EQ(list->rowCount(), 0);
    // on an empty list nothing happens
    f->CheckAllItems1->trigger();
    f->UncheckAllItems1->trigger();
    f->DeleteSelectedItem1->trigger();
    f->ClearAllItems1->trigger();
    EXPECT_EQ(list->rowCount(), 0);
}
