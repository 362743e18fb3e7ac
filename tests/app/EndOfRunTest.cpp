// "When all conversions end:": the countdown beside the completion message,
// what happens at zero (the list closed, the settings saved, logind asked
// over D-Bus without a password prompt), a refusal, and Cancel. logind is a
// stand-in on a private bus.
#include "app/EndOfRun.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "filelist/FileList.h"
#include "tests/support/PrivateBusTest.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

// Plays logind's manager on the private bus. The class info gives the interface name a caller must
// address, and QDBusContext lets a slot answer the call it is serving with an error.
class FakeLogindPower : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // One entry a call, in order of arrival, holding the method and the flag, such as "PowerOff
    // not interactive". One comparison thus checks what was asked, how often, and that no password
    // prompt was allowed.
    QStringList calls;
    bool refuse = false;
public slots:
    // The slot names are the D-Bus method names, so their spelling and the single bool argument
    // must stay as they are.
    void Suspend(bool interactive) { answer("Suspend", interactive); }
    void PowerOff(bool interactive) { answer("PowerOff", interactive); }

private:
    void answer(const QString& what, bool interactive)
    {
        // Noted before any refusal, so a refused call can still be checked.
        calls << what + (interactive ? " interactive" : " not interactive");
        // The error reply takes the place of the empty one Qt would send when the slot returns.
        // Its text reappears at the end of the message the refusal test expects.
        if (refuse) sendErrorReply(QDBusError::AccessDenied, "Interactive authentication required.");
    }
};

class EndOfRunTest : public testsupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // A skip or fatal failure in the base class returns only from that function, so it has to
        // be looked for here; the same holds after exportService().
        if (IsSkipped() || HasFatalFailure()) return;
        exportService("org.freedesktop.login1", "/org/freedesktop/login1", &logind);
        if (HasFatalFailure()) return;

        const QString home = testsupport::freshDir("end-of-run-" + QString::number(testNumber()));
        // Set before the program is created, so that its settings land in this test's own folder.
        qputenv("XDG_CONFIG_HOME", home.toLocal8Bit());
        settingsPath = home + "/Larkmoor/Reelvane.conf";
        listPath = home + "/state/Clipvale.list";
        app = TestApp::create(true, QString(), listPath);
        app->show();
        // The list keeper is not there at once after show(). The row is added only when it exists,
        // because the wait for the list file below depends on it.
        ASSERT_TRUE(waitFor([&] { return app->form->m_listKeeper != nullptr; }));
        app->form->powerRequest()->setBusForTesting(client);
        // a run with nothing checked completes at once
        app->form->ListView1->appendRow("/nowhere/clip.avi", false);
        // Without an output folder a run stops at a message and never gets as far as the
        // countdown.
        app->form->EditOutputFolder->setText(home);
        // The list must be on disk before a test begins, or its later absence would prove nothing.
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(listPath); }));
    }
    void TearDown() override
    {
        // The program goes first, as its power request still uses the bus connection that comes
        // from the base class.
        app.reset();
        PrivateBusTest::TearDown();
    }
    // Runs the empty conversion with the given entry of ComboEndOfRun: 0 does nothing, 1 suspends,
    // 2 powers off. Returns null when no countdown was started. The countdown is deleted once
    // cancelled, so a caller that outlasts it needs a QPointer.
    EndOfRunCountdown* completeARun(int choice)
    {
        app->form4->ComboEndOfRun->setCurrentIndex(choice);
        app->form->ButtonConvertClick();
        waitFor([&] { return !app->form->TimerConvertAgain->isActive(); });
        return app->form->m_endOfRunCountdown;
    }

    FakeLogindPower logind;
    std::unique_ptr<TestApp> app;
    QString settingsPath;
    QString listPath;
};

}  // namespace

TEST_F(EndOfRunTest, AtZeroTheListClosesTheSettingsAreSavedAndLogindIsAsked)
{
    app->form4->CheckBoxKeepDates->setChecked(true);  // saved only by the countdown's end
    EndOfRunCountdown* countdown = completeARun(2);
    ASSERT_NE(countdown, nullptr);
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_EQ(countdown->text(), "The computer will power off in 30 seconds.");
    EXPECT_EQ(countdown->endMessage(), "All Conversions Completed");
    EXPECT_TRUE(app->dialogs.shownMessages.empty()) << "the countdown is the only box";

    // Ticking by hand spares the test half a minute: 30 less 29 leaves 1, which also checks the
    // singular "second". The thirtieth tick is the one that acts.
    for (int second = 0; second < 29; ++second) countdown->tick();
    EXPECT_EQ(countdown->text(), "The computer will power off in 1 second.");
    EXPECT_TRUE(logind.calls.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(listPath));
    countdown->tick();

    // The call crosses the bus and needs the event loop. The list and the settings are then
    // checked without waiting, so both must be dealt with by the time logind hears of it.
    ASSERT_TRUE(waitFor([&] { return !logind.calls.isEmpty(); }));
    EXPECT_EQ(logind.calls, QStringList{"PowerOff not interactive"});
    EXPECT_FALSE(QFileInfo::exists(listPath)) << "closed as at a normal end";
    QFile settings(settingsPath);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("\"KeepDates\"=dword:00000001"));
    EXPECT_TRUE(app->dialogs.shownMessages.empty()) << "no refusal to tell";
}

TEST_F(EndOfRunTest, ARefusalIsShownAndTheListIsKeptAgain)
{
    logind.refuse = true;
    EndOfRunCountdown* countdown = completeARun(1);
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->text(), "The computer will suspend in 30 seconds.");
    for (int second = 0; second < 30; ++second) countdown->tick();
    // The error reply comes back later than the last tick, so the message is awaited. The list
    // file must be back by the time it shows.
    ASSERT_TRUE(waitFor([&] { return app->dialogs.shownMessages.size() == 1; }));
    EXPECT_EQ(logind.calls, QStringList{"Suspend not interactive"});
    EXPECT_EQ(app->dialogs.shownMessages[0].text,
              "The computer could not be suspended: Interactive authentication required.");
    EXPECT_TRUE(QFileInfo::exists(listPath)) << "the program runs on, and so does its list";
}

// The user comes back to a countdown while some other box of the program is
// open (here a modal one, the hardest case): the first click on Cancel, or
// Escape, ends the countdown. Both go through the window system's input path,
// where a modal window keeps events from the windows it blocks.
TEST_F(EndOfRunTest, CancelTakesTheFirstClickAndTheKeyboardWhateverElseIsOpen)
{
    QMessageBox other(QMessageBox::Information, "Information", "Something else", QMessageBox::Ok, app->form);
    other.setWindowModality(Qt::ApplicationModal);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    // Turns null by itself when the countdown is deleted, which is how the test sees that it
    // ended.
    QPointer<EndOfRunCountdown> countdown = completeARun(2);
    ASSERT_NE(countdown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(countdown));
    EXPECT_EQ(countdown->endMessage(), "All Conversions Completed");
    EXPECT_TRUE(app->dialogs.shownMessages.empty()) << "no completion box under the countdown";
    EXPECT_TRUE(app->form->ButtonConvert->isEnabled()) << "the run is over while the countdown goes";

    // The click goes to the window, not to the button, so the button's centre is needed in window
    // coordinates.
    const QPoint cancelAt = countdown->CancelButton->mapTo(countdown, countdown->CancelButton->rect().center());
    QTest::mouseClick(countdown->windowHandle(), Qt::LeftButton, Qt::NoModifier, cancelAt);
    EXPECT_TRUE(waitFor([&] { return countdown.isNull(); }, 5000)) << "the first click cancels";
    EXPECT_TRUE(other.isVisible()) << "the other box stays as it was";

    countdown = completeARun(1);
    ASSERT_NE(countdown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(countdown));
    QTest::keyClick(countdown->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return countdown.isNull(); }, 5000)) << "Escape cancels";
    other.close();

    EXPECT_EQ(completeARun(0), nullptr) << "\"Do nothing\"";
    // The condition never holds, so this just runs the event loop for the whole time and gives a
    // late call from a cancelled countdown the chance to show up.
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(logind.calls.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(listPath));
    EXPECT_EQ(app->dialogs.shownMessages.size(), 1u) << "without a countdown the completion box is shown";
}

#include "EndOfRunTest.moc"
