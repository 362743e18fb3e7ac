// The options dialog's row count as the open output list shows it, a count
// typed out of range, and where the two choosers open.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "filelist/FileList.h"
#include "tests/support/TestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

// Rows of the open list that are shown whole.
int visibleRows(QComboBox* list)
{
    QAbstractItemView* view = list->view();
    // visualRect() answers in viewport coordinates, so a row scrolled out or cut by the edge is
    // not contained in the area and does not count.
    const QRect area = view->viewport()->rect();
    int rows = 0;
    for (int row = 0; row < list->count(); ++row)
        if (area.contains(view->visualRect(view->model()->index(row, 0)))) ++rows;
    return rows;
}

}  // namespace

TEST(OptionsDialog, RowCountIsWhatTheOpenOutputListShowsWhateverTheStyle)
{
    auto app = TestApp::create();
    TForm1* f = app->form;
    app->show();
    f->move(0, 0);
    QComboBox* list = f->ComboOutputFormat;
    for (const QString& key : QStyleFactory::keys()) {
        // setStyle() does not take ownership, so the list must drop the style again at the end of
        // the round, before this pointer deletes it.
        std::unique_ptr<QStyle> style(QStyleFactory::create(key));
        list->setStyle(style.get());
        // Two counts under one style: the second popup has to follow a value that changed after
        // the first was shown.
        for (int rows : {26, 28}) {
            app->form4->SpinEdit1->setValue(rows);
            list->showPopup();
            // Row rectangles mean something once the popup has been laid out, so the count waits
            // until the view is visible.
            ASSERT_TRUE(waitFor([&] { return list->view()->isVisible(); }, 5000));
            EXPECT_EQ(visibleRows(list), rows) << key.toStdString();
            list->hidePopup();
        }
        list->setStyle(nullptr);
    }
}

TEST(OptionsDialog, ACountTypedOutOfRangeIsCorrectedWhenTheDialogCloses)
{
    auto app = TestApp::create();
    TForm4* d = app->form4;
    app->show();
    // QSpinBox keeps its line edit protected, so the test reaches it as a child object.
    QLineEdit* field = d->SpinEdit1->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);

    // Text typed, way of closing the dialog, count expected afterwards. The closures capture
    // nothing, so they convert to plain function pointers. With a start of 40, "3" ends as 26 and
    // "100" as 47.
    const struct {
        const char* typed;
        void (*close)(TForm4*);
        int shown;
    } cases[] = {
        {"3", [](TForm4* d) { d->Button1->click(); }, 26},
        {"9", [](TForm4* d) { QTest::keyClick(d, Qt::Key_Escape); }, 26},
        // every key of a count above the range is taken, and the count becomes the bound
        {"100", [](TForm4* d) { d->Button1->click(); }, 47},
        {"48", [](TForm4* d) { QTest::keyClick(d->SpinEdit1, Qt::Key_Return); }, 47},
        {"", [](TForm4* d) { d->close(); }, 40},  // nothing typed: the count stays
    };
    for (const auto& c : cases) {
        // 40 lies between the two bounds, so a result of 26 or 47 can't be left over from the
        // previous case.
        d->SpinEdit1->setValue(40);
        app->form->SetGeneralOptions1Click();
        ASSERT_TRUE(d->isVisible());
        d->SpinEdit1->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, c.typed);
        // Out-of-range text must stay as typed until the dialog closes; the correction is looked
        // for after that, in the value, the field and the main window's list.
        EXPECT_EQ(field->text(), c.typed);
        c.close(d);
        EXPECT_FALSE(d->isVisible()) << c.typed;
        EXPECT_EQ(d->SpinEdit1->value(), c.shown) << c.typed;
        EXPECT_EQ(field->text(), QString::number(c.shown)) << c.typed;
        EXPECT_EQ(app->form->ComboOutputFormat->maxVisibleItems(), c.shown) << c.typed;
    }
}

TEST(Choosers, OpenWhereTheUserWorks)
{
    // The environment belongs to the whole process, so the value is kept here and put back at the
    // end for later tests.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QString config = testsupport::freshDir("chooser-config");
    const QString videos = testsupport::freshDir("chooser-videos") + "/Films";
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_VIDEOS_DIR=\"" + videos.toLocal8Bit() + "\"\n");
    // Closing flushes the entry to disk before the application looks the folder up.
    dirs.close();

    auto app = TestApp::create();
    TForm1* f = app->form;
    // the desktop's videos folder, while it exists; else home
    ASSERT_TRUE(QDir().mkpath(videos));
    // No file answer is queued yet, so these first clicks add no row and just record the start
    // folder; the row count of 1 further down confirms it.
    f->ButtonAddFileClick();
    EXPECT_EQ(app->dialogs.lastOpenStartFolder, videos);
    ASSERT_TRUE(QDir(videos).removeRecursively());
    f->ButtonAddFileClick();
    EXPECT_EQ(app->dialogs.lastOpenStartFolder, QDir::homePath());
    // then the folder of the file added last
    const QString clip = testsupport::videoOnly();
    app->dialogs.fileAnswers.push_back({clip});
    f->ButtonAddFileClick();
    ASSERT_EQ(f->ListView1->rowCount(), 1);
    f->ButtonAddFileClick();
    EXPECT_EQ(app->dialogs.lastOpenStartFolder, QFileInfo(clip).absolutePath());

    // the folder chooser opens at the output folder
    const QString output = testsupport::freshDir("chooser-output");
    f->EditOutputFolder->setText(output);
    f->ButtonBrowseForFolderClick();
    EXPECT_EQ(app->dialogs.lastBrowseStartFolder, output);

    qputenv("XDG_CONFIG_HOME", savedConfig);
}
