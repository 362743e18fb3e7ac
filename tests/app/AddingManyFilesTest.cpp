// Adding many files at once through the real window on the offscreen
// platform: the rows come in the order given, the status bar says how far
// the adding has come, and Stop or Esc ends it with the rows taken so far.
#include "app/MainWindow.h"
#include "filelist/FileList.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using testsupport::TestApp;

namespace {

constexpr int kFiles = 400;  // enough for the adding to say how far it has come

// Paths that do not exist: each costs its stat and becomes an "Error" row.
QStringList missingPaths(const QString& folder)
{
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) paths << folder + QString("/gone %1.avi").arg(kFiles - i, 3, 10, QChar('0'));
    return paths;
}

void clickAddFile(TestApp& app, const QStringList& chosen)
{
    app.dialogs.fileAnswers.push_back(chosen);
    QTest::mouseClick(app.form->ButtonAddFile, Qt::LeftButton);
    testsupport::waitFor([&] { return !app.form->controller().addInProgress(); });
}

const QRegularExpression kProgress(QString::fromUtf8("^Adding (\\d+) of 400\u2026$"));

}  // namespace

TEST(AddingFiles, ManyFilesComeInTheirOrderAndTheStatusBarCountsThem)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    const QStringList chosen = missingPaths(testsupport::freshDir("adding-all"));
    QStringList seen;
    QTimer::singleShot(0, [&] { seen << f->statusPanelText(1); });
    // the Add File dialog sorts its picks; a restored list keeps its order
    f->restoreKeptRows([&] {
        QList<KeptRow> rows;
        for (const QString& path : chosen) rows.append({QFile::encodeName(path), {}, true, {}});
        return rows;
    }());
    ASSERT_EQ(f->ListView1->rowCount(), kFiles);
    for (int row = 0; row < kFiles; ++row) {
        EXPECT_EQ(f->ListView1->caption(row), chosen[row]) << row;
        EXPECT_EQ(f->ListView1->cell(row, cellProgress), "Error") << row;
        EXPECT_FALSE(f->ListView1->cellToolTip(row, cellProgress).isEmpty()) << row;
    }
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(kProgress.match(seen[0]).hasMatch()) << seen[0].toStdString();
    // the count goes when the adding is over
    EXPECT_EQ(f->statusPanelText(1), "");
    EXPECT_FALSE(f->StopConvertKey->isEnabled());

    // fewer files add without a count
    QTest::mouseClick(f->ButtonClear, Qt::LeftButton);
    seen.clear();
    QTimer::singleShot(0, [&] { seen << f->statusPanelText(1); });
    clickAddFile(*app, chosen.mid(0, 20));
    EXPECT_EQ(f->ListView1->rowCount(), 20);
    EXPECT_EQ(seen, QStringList({""}));
}

TEST(AddingFiles, StopOrEscEndsTheAddingWithTheRowsSoFar)
{
    const struct {
        const char* how;
        std::function<void(TForm1*)> stop;
    } cases[] = {
        {"Esc", [](TForm1* f) { QTest::keyClick(f->ListView1, Qt::Key_Escape); }},
        {"Stop Convert", [](TForm1* f) { QTest::mouseClick(f->ButtonStopConvert, Qt::LeftButton); }},
        {"Stop", [](TForm1* f) { QTest::mouseClick(f->ButtonStopSmall, Qt::LeftButton); }},
    };
    const QStringList chosen = missingPaths(testsupport::freshDir("adding-stopped"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto app = TestApp::create();
        app->show();
        TForm1* f = app->form;
        f->ListView1->setFocus();
        QString seen;
        bool escWorks = false;
        QTimer::singleShot(0, [&] {
            seen = f->statusPanelText(1);
            escWorks = f->StopConvertKey->isEnabled();
            c.stop(f);
        });
        clickAddFile(*app, chosen);
        EXPECT_TRUE(kProgress.match(seen).hasMatch()) << seen.toStdString();
        EXPECT_TRUE(escWorks);
        const int rows = f->ListView1->rowCount();
        EXPECT_LT(rows, kFiles);
        EXPECT_EQ(f->statusPanelText(1), QString("Adding stopped after %1 of 400 files.").arg(rows));
        // the rows taken are the first ones in the dialog's order
        for (int row = 0; row < rows; ++row) EXPECT_TRUE(f->ListView1->caption(row).endsWith(QString("/gone %1.avi").arg(row + 1, 3, 10, QChar('0'))));
        // no question was asked and nothing else stopped: the window is as before
        EXPECT_TRUE(app->dialogs.shownMessages.empty());
        EXPECT_FALSE(f->controller().addInProgress());
        EXPECT_FALSE(f->StopConvertKey->isEnabled());

        // the next add takes every file again
        QTest::mouseClick(f->ButtonClear, Qt::LeftButton);
        clickAddFile(*app, chosen);
        EXPECT_EQ(f->ListView1->rowCount(), kFiles);
    }
}
