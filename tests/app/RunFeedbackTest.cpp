// What a run tells the user: the progress bar's text while it goes (the
// engine's notices sent by the test, the wall clock set by the test), and the
// desktop notification at its end (against a private D-Bus daemon with a
// stand-in notification service).
#include "app/RunNotifier.h"
#include "tests/convert/ConvertTestSupport.h"
#include "tests/support/PrivateBusTest.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDBusConnection>
#include <QFile>
#include <QTime>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace converttest;
using testsupport::waitFor;

namespace {

constexpr int64_t kSec = 1'000'000;

struct RunFixture {
    std::unique_ptr<testsupport::TestApp> app;
    std::shared_ptr<FakeEngineLog> engine;
    TForm1* form = nullptr;
    QString outputFolder;
    int64_t nowUs = 0;

    // rows: {duration cell, checked}
    explicit RunFixture(const std::vector<std::pair<const char*, bool>>& rows)
    {
        app = testsupport::TestApp::create();
        form = app->form;
        app->show();
        engine = installFakeEngine(form);
        EXPECT_TRUE(chooseEntry(form, "MP4 - MPEG4 Video (*.mp4)"));
        outputFolder = testsupport::freshDir("run-feedback");
        form->EditOutputFolder->setText(outputFolder);
        for (const auto& [duration, checked] : rows) {
            const int row =
                form->ListView1->appendRow(shortClip(), checked, {"320x240", "25", duration, form->CurrentOutputFormat});
            // what adding the file would have kept of it
            convert::SourceFacts facts;
            facts.identity = convert::fileIdentityOf(QFile::encodeName(shortClip()));
            facts.source = {true, 320, 240, true, {}, kNoTimeValue};
            facts.durationUs = QTime(0, 0).msecsTo(QTime::fromString(duration, "hh:mm:ss")) * int64_t(1000);
            form->ListView1->setRowData(row, QVariant::fromValue(facts));
        }
        form->run().setClockForTesting([this] { return nowUs; });
    }
    void notice(int64_t atUs, int64_t positionUs, int64_t totalUs)
    {
        nowUs = atUs;
        TProgressInfo info;
        info.TaskIndex = engine->runningTask;
        info.CurrentDuration = positionUs;
        info.TotalDuration = totalUs;
        info.CurrentSize = 1'000'000;
        engine->listener->onProgress(info);
        QCoreApplication::processEvents();
    }
    bool startsReach(int starts)
    {
        return waitFor([&] { return engine->starts >= starts && engine->working; }, 5000);
    }
    QString barText() const { return form->ProgressBar1->isTextVisible() ? form->ProgressBar1->text() : QString(); }
};

}  // namespace

TEST(RunFeedback, TheBarTellsFileSpeedAndTimeLeftAndDropsItAfterTheRun)
{
    // the third row is left out of the run: neither counted nor timed
    RunFixture r({{"00:01:00", true}, {"00:00:30", true}, {"00:10:00", false}, {"00:00:30", true}});
    EXPECT_FALSE(r.form->ProgressBar1->isTextVisible()) << "no text before a run";
    r.form->ButtonConvert->click();
    ASSERT_TRUE(r.startsReach(1));

    r.notice(0, 0, 60 * kSec);
    EXPECT_EQ(r.barText(), QString::fromUtf8("0 % \u00B7 1 of 3"));
    r.notice(10 * kSec, 20 * kSec, 60 * kSec);
    EXPECT_EQ(r.barText(), QString::fromUtf8("33 % \u00B7 1 of 3 \u00B7 2.0\u00D7 \u00B7 0:50 left"));
    EXPECT_EQ(r.form->ProgressBar1->toolTip(),
              QString::fromUtf8("File 1 of 3: 33 %, 0:20 left\nWhole run: 0:50 left\nSpeed: 2.0\u00D7 real time"));
    // the written displays are as they were
    EXPECT_EQ(r.form->ProgressBar1->value(), 33);
    EXPECT_EQ(r.form->statusPanelText(0), "Converting");
    EXPECT_EQ(r.form->statusPanelText(1), "File Size : 1 MBytes");
    EXPECT_EQ(r.form->ListView1->cell(0, cellProgress), "33%");

    finishRunningTask(*r.engine);
    ASSERT_TRUE(r.startsReach(2));
    // an unknown total from the engine: the row's own duration stands in, the bar stays
    r.notice(40 * kSec, 0, 0);
    r.notice(45 * kSec, 10 * kSec, 0);
    EXPECT_EQ(r.barText(), QString::fromUtf8("33 % \u00B7 2 of 3 \u00B7 2.0\u00D7 \u00B7 0:25 left"));

    // stopped: the bar drops to 0 and shows no text, as it always did
    r.app->dialogs.messageAnswers.push_back(mbYes);
    r.form->ButtonStopConvert->click();
    EXPECT_EQ(r.form->ProgressBar1->value(), 0);
    EXPECT_FALSE(r.form->ProgressBar1->isTextVisible());
    EXPECT_EQ(r.form->ProgressBar1->toolTip(), "");
}

namespace {

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList actions;
    QVariantMap hints;
public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(body);
        Q_UNUSED(timeout);
        summaries << summary;
        this->actions = actions;
        this->hints = hints;
        return 100 + uint(summaries.size());
    }
signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

class RunNotification : public testsupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exportService("org.freedesktop.Notifications", "/org/freedesktop/Notifications", &notifications,
                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    }
    // Runs every row; the rows listed in failing end in an engine error.
    static void runRows(RunFixture& r, const std::vector<int>& failing, bool stopAtLast = false)
    {
        const int before = r.engine->starts;
        r.form->ButtonConvert->click();
        const int rows = r.form->ListView1->rowCount();
        for (int row = 0; row < rows; ++row) {
            ASSERT_TRUE(r.startsReach(before + row + 1));
            if (stopAtLast && row == rows - 1) {
                r.app->dialogs.messageAnswers.push_back(mbYes);
                r.form->ButtonStopConvert->click();
                break;
            }
            finishRunningTask(*r.engine, std::find(failing.begin(), failing.end(), row) != failing.end());
        }
        ASSERT_TRUE(waitFor([&] { return runEnded(r.form); }, 5000));
    }

    FakeNotifications notifications;
};

}  // namespace

TEST_F(RunNotification, TheEndOfARunIsToldOnlyToAUserInAnotherWindow)
{
    RunFixture r({{"00:00:01", true}, {"00:00:01", true}, {"00:00:01", true}});
    r.form->m_runNotifier->setBusForTesting(client);
    QList<uint> shown;
    QObject::connect(r.form->m_runNotifier, &RunNotifier::shown, [&](uint id) { shown << id; });
    QWidget elsewhere;
    elsewhere.setWindowTitle("another program");

    // watching the window: nothing is sent
    r.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(r.form));
    runRows(r, {});
    // a window that is not shown (the batch mode) tells nobody either
    r.form->hide();
    runRows(r, {});
    r.form->show();
    // nor does one whose own dialog has the keyboard
    {
        QDialog dialog(r.form);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        ASSERT_FALSE(r.form->isActiveWindow());
        runRows(r, {});
    }

    // in another window: "Done" rows converted, "Fail…" and "Error" rows failed
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    ASSERT_FALSE(r.form->isActiveWindow());
    r.app->dialogs.shownMessages.clear();
    runRows(r, {1});
    ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(shown, QList<uint>{101});
    EXPECT_EQ(notifications.summaries, QStringList{"Clipvale: 2 converted, 1 failed"});
    EXPECT_EQ(notifications.actions, QStringList({"open-folder", "Open Folder"}));
    EXPECT_EQ(notifications.hints.value("desktop-entry").toString(), "clipvale");
    EXPECT_EQ(shownTexts(*r.app), QStringList{"All Conversions Completed\n1 of 3 files could not be converted. "
                                              "Point at a row's Progress cell to see why."})
        << "the box stays";

    // the action opens the run's output folder, even once the field has changed
    r.form->EditOutputFolder->setText("/elsewhere");
    emit notifications.ActionInvoked(999, "open-folder");  // another program's notification
    emit notifications.ActionInvoked(101, "default");
    emit notifications.ActionInvoked(101, "open-folder");
    ASSERT_TRUE(waitFor([&] { return !r.app->opener.opened.isEmpty(); }, 5000));
    EXPECT_EQ(r.app->opener.opened, QStringList{r.outputFolder});
    r.form->EditOutputFolder->setText(r.outputFolder);

    // Stopped from the window while another window is active (the stop
    // question had the keyboard): the user knows. The next run's notice is
    // the next one the service gets.
    runRows(r, {}, true);
    runRows(r, {});
    ASSERT_TRUE(waitFor([&] { return notifications.summaries.size() >= 2; }, 5000));
    EXPECT_EQ(notifications.summaries,
              QStringList({"Clipvale: 2 converted, 1 failed", "Clipvale: 3 converted, 0 failed"}));
}

TEST(RunNotifierAlone, WithoutABusNothingIsSentOrSaid)
{
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtDebugMsg && type != QtInfoMsg) warnings << msg;
    });
    RunNotifier notifier;
    notifier.setBusForTesting(QDBusConnection(QStringLiteral("clipvale-no-bus")));
    notifier.notify("Clipvale: 1 converted, 0 failed", "/tmp");
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList{});
}

TEST(RunFeedback, OpenOutputFolderFromTheFileMenu)
{
    RunFixture r({});
    r.form->OpenOutputFolder1->trigger();
    EXPECT_EQ(r.app->opener.opened, QStringList{r.outputFolder});
    r.form->EditOutputFolder->setText("");
    r.form->OpenOutputFolder1->trigger();
    EXPECT_EQ(shownTexts(*r.app), QStringList{"Please select an output folder!"});
    EXPECT_EQ(r.app->opener.opened.size(), 1);
    // locked with the File menu
    r.form->LockCommands();
    EXPECT_FALSE(r.form->OpenOutputFolder1->isEnabled());
    r.form->UnlockCommands();
    EXPECT_TRUE(r.form->OpenOutputFolder1->isEnabled());
}

#include "RunFeedbackTest.moc"
