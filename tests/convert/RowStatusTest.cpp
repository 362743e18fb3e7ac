// The rows' statuses and the status bar tell the truth: a result goes with
// the settings it was made with, an unreadable file stays "Error" when files
// are added, a cleared status takes its frame count along, the status bar
// says "Converting" during a run, and closing the window then says why it
// stays open. Through the window: clicks, keys and the window system's close.
#include "tests/convert/ConvertTestSupport.h"

#include "convert/StatusRules.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace converttest;

namespace {

struct StatusFixture {
    std::unique_ptr<testsupport::TestApp> app;
    std::shared_ptr<FakeEngineLog> engine;
    TForm1* form = nullptr;

    StatusFixture()
    {
        app = testsupport::TestApp::create();
        form = app->form;
        app->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        engine = installFakeEngine(form);
        EXPECT_TRUE(chooseEntry(form, "MP4 - MPEG4 Video (*.mp4)"));
        form->EditOutputFolder->setText(testsupport::freshDir("status-out"));
    }
    QString cell(int row, int c) const { return form->ListView1->cell(row, c); }
    void click(QWidget* widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // the Add File button with the dialog answering `files`
    void addByButton(const QStringList& files)
    {
        app->dialogs.fileAnswers.push_back(files);
        click(form->ButtonAddFile);
        testsupport::waitFor([&] { return !form->controller().addInProgress(); });
    }
    void progressNotice(int64_t frame)
    {
        TProgressInfo info;
        info.TaskIndex = engine->runningTask;
        info.CurrentDuration = 500000;
        info.TotalDuration = 1000000;
        info.FrameNumber = frame;
        engine->listener->onProgress(info);
        QCoreApplication::processEvents();
    }
    // the run, started by a click, its one file ended by the engine
    void convertAll()
    {
        click(form->ButtonConvert);
        ASSERT_TRUE(testsupport::waitFor([&] { return engine->working; }, 5000));
        progressNotice(25);
        finishRunningTask(*engine);
        ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(form) && form->ButtonAddFile->isEnabled(); }));
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST(RowStatus, AResultGoesWithTheSettingsItWasMadeWith)
{
    StatusFixture s;
    s.addByButton({shortClip()});
    ASSERT_EQ(s.form->ListView1->rowCount(), 1);
    s.convertAll();
    ASSERT_EQ(s.cell(0, cellProgress), "Done");
    ASSERT_EQ(s.cell(0, cellFrames), "25");

    // a setting no result depends on: the result stays
    s.form->SetGeneralOptions1->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.form->Form4));
    s.click(s.form->Form4->CheckBoxKeepDates);
    ASSERT_TRUE(s.form->Form4->CheckBoxKeepDates->isChecked());
    s.form->Form4->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.cell(0, cellProgress), "Done");

    // another output entry, chosen with the keyboard: "Done" no longer says
    // what a run would make, and neither does its frame count
    s.form->ComboOutputFormat->setFocus();
    QTest::keyClick(s.form->ComboOutputFormat, Qt::Key_Up);
    QCoreApplication::processEvents();
    ASSERT_NE(s.form->ComboOutputFormat->currentText(), "MP4 - MPEG4 Video (*.mp4)");
    EXPECT_EQ(s.cell(0, cellOutput), s.form->CurrentOutputFormat);
    EXPECT_EQ(s.cell(0, cellProgress), "");
    EXPECT_EQ(s.cell(0, cellFrames), "");
    EXPECT_EQ(s.form->ListView1->cellToolTip(0, cellProgress), "");

    // the same for a list of the video settings
    ASSERT_TRUE(chooseEntry(s.form, "MP4 - MPEG4 Video (*.mp4)"));
    s.convertAll();
    ASSERT_EQ(s.cell(0, cellProgress), "Done");
    s.form->ComboVideoBitrate->setFocus();
    QTest::keyClick(s.form->ComboVideoBitrate, Qt::Key_Up);
    ASSERT_NE(s.form->ComboVideoBitrate->currentText(), "6000 Kbps");
    QCoreApplication::processEvents();
    EXPECT_EQ(s.cell(0, cellProgress), "");
}

TEST(RowStatus, AddingKeepsTheErrorOfAFileStillUnreadable)
{
    StatusFixture s;
    const QString folder = testsupport::freshDir("status-error");
    const QString broken = folder + "/broken.mp4";
    ASSERT_TRUE(QFile::copy(testsupport::notMedia(), broken));
    s.addByButton({broken});
    ASSERT_EQ(s.cell(0, cellProgress), "Error");

    s.addByButton({copyOf(shortClip(), folder + "/second.mp4")});
    ASSERT_EQ(s.form->ListView1->rowCount(), 2);
    EXPECT_EQ(s.cell(0, cellProgress), "Error") << "still unreadable";
    EXPECT_FALSE(s.form->ListView1->cellToolTip(0, cellProgress).isEmpty()) << "with its reason";

    // mended in the meantime: the next add clears the word
    ASSERT_TRUE(QFile::remove(broken));
    copyOf(shortClip(), broken);
    s.addByButton({copyOf(shortClip(), folder + "/third.mp4")});
    EXPECT_EQ(s.cell(0, cellProgress), "");
}

TEST(RowStatus, AClearedAbortTakesItsFrameCountAndTheStatusBarFollowsTheRun)
{
    StatusFixture s;
    s.addByButton({shortClip()});
    EXPECT_EQ(s.form->statusPanelText(0), "Ready");
    s.click(s.form->ButtonConvert);
    ASSERT_TRUE(testsupport::waitFor([&] { return s.engine->working; }, 5000));
    EXPECT_EQ(s.form->statusPanelText(0), "Converting");
    s.progressNotice(12);

    // the title bar's close button (the close event it sends) and Ctrl+Q during the run
    s.app->dialogs.shownMessages.clear();
    QCloseEvent close;
    QApplication::sendEvent(s.form, &close);
    EXPECT_FALSE(close.isAccepted());
    QTest::keyClick(s.form, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.form->isVisible()) << "the window stays";
    EXPECT_EQ(shownTexts(*s.app), QStringList({convert::kCloseDuringRunText, convert::kCloseDuringRunText}));

    s.app->dialogs.messageAnswers = {mbYes};
    s.click(s.form->ButtonStopConvert);
    driveTicks(s.form);
    ASSERT_EQ(s.cell(0, cellProgress), "Abort");
    ASSERT_EQ(s.cell(0, cellFrames), "12");
    EXPECT_EQ(s.form->statusPanelText(0), "Ready");

    s.addByButton({copyOf(shortClip(), testsupport::freshDir("status-abort") + "/other.mp4")});
    EXPECT_EQ(s.cell(0, cellProgress), "");
    EXPECT_EQ(s.cell(0, cellFrames), "") << "the frame count goes with its status";
}
