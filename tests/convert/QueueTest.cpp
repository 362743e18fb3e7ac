// The queue's rules with the engine's notices sent by the test: start checks,
// progress display, the step between rows, stopping, and engine refusals.
#include "tests/convert/ConvertTestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace converttest;

namespace {

// One window with a fake engine behind it, for one test. Nothing converts by itself: the test
// plays the engine's part by sending notices through engine->listener, then reads what the window
// shows. form is a plain pointer taken from app, so it must not be used once app is gone.
struct QueueFixture {
    std::unique_ptr<testsupport::TestApp> app;
    std::shared_ptr<FakeEngineLog> engine;
    TForm1* form = nullptr;
    QString outputFolder;

    // The entry is chosen before the rows are added, because each row's last cell copies
    // form->CurrentOutputFormat. The checks are EXPECT and not ASSERT, since a fatal gtest
    // assertion cannot be used in a constructor; a failed setup step is therefore reported, but
    // the test body still runs.
    explicit QueueFixture(int rows, const QString& entry = "MP4 - MPEG4 Video (*.mp4)")
    {
        app = testsupport::TestApp::create();
        form = app->form;
        EXPECT_FALSE(form->terminateRequested());
        app->show();
        engine = installFakeEngine(form);
        EXPECT_TRUE(chooseEntry(form, entry));
        outputFolder = testsupport::freshDir("queue-out");
        form->EditOutputFolder->setText(outputFolder);
        // Each row is the same clip, added checked, so rows can be told apart only by index.
        for (int i = 0; i < rows; ++i)
            form->ListView1->appendRow(shortClip(), true, {"320x240", "25", "00:00:01", form->CurrentOutputFormat});
    }
    QString progress(int row) const { return form->ListView1->cell(row, cellProgress); }
    // Reports progress for whichever task the fake has as running, so call it only after
    // waitForStarts has succeeded. The times are in microseconds.
    void progressNotice(int64_t currentUs, int64_t totalUs, int64_t sizeBytes, int64_t frame)
    {
        TProgressInfo info;
        info.TaskIndex = engine->runningTask;
        info.CurrentDuration = currentUs;
        info.TotalDuration = totalUs;
        info.CurrentSize = sizeBytes;
        info.FrameNumber = frame;
        engine->listener->onProgress(info);
        // Lets whatever the notice posted to the event loop run before the caller looks at the
        // cells and the bar.
        QCoreApplication::processEvents();
    }
    // Counts starts since the fixture was made, not since the last call: the second file is
    // waitForStarts(2). It also wants the engine to be working, so that a true result means there
    // is a task to send notices for. False after 5 seconds.
    bool waitForStarts(int starts)
    {
        return testsupport::waitFor([&] { return engine->starts >= starts && engine->working; }, 5000);
    }
    // Two controls stand for all the commands a run locks.
    bool commandsUnlocked() const { return form->ButtonConvert->isEnabled() && form->ComboOutputFormat->isEnabled(); }
};

}  // namespace

TEST(ConversionQueue, StartChecksStopBeforeAnythingStarts)
{
    QueueFixture q(0);
    q.form->ButtonConvert->click();
    EXPECT_EQ(shownTexts(*q.app), QStringList{"Please Add Files To Convert!"});
    EXPECT_EQ(q.app->dialogs.shownMessages.back().caption, "Information");
    EXPECT_EQ(q.app->dialogs.shownMessages.back().icon, MsgIcon::Information);

    // The last two cells imitate what an earlier run left behind, 37% and frame 12, so that their
    // clearing can be seen below.
    q.form->ListView1->appendRow(shortClip(), true, {"320x240", "25", "00:00:01", "MP4", "37%", "12"});
    q.form->EditOutputFolder->setText("");
    q.app->dialogs.shownMessages.clear();
    q.form->ButtonConvert->click();
    EXPECT_EQ(shownTexts(*q.app), QStringList{"Please select an output folder!"});
    EXPECT_EQ(q.app->dialogs.folderBrowsersShown, 1);
    // the cells of the previous run are emptied before the checks
    EXPECT_EQ(q.progress(0), "");
    EXPECT_EQ(q.form->ListView1->cell(0, cellFrames), "");

    // The trailing space is deliberate: the message has to quote the folder exactly as it was
    // typed.
    const QString missing = q.outputFolder + "/gone ";
    q.form->EditOutputFolder->setText(missing);
    q.app->dialogs.shownMessages.clear();
    q.form->ButtonConvert->click();
    EXPECT_EQ(shownTexts(*q.app), QStringList{"The output folder \"" + missing +
                                              "\"\n\rdoes not exist or has been deleted!\n\r"
                                              "Please choose a new output folder."});
    // Only the messages are cleared between steps, not this count: one browser for the empty
    // folder and one for the missing folder make 2.
    EXPECT_EQ(q.app->dialogs.folderBrowsersShown, 2);

    q.form->EditOutputFolder->setText(q.outputFolder);
    q.form->controller().setAddInProgress(true);
    q.app->dialogs.shownMessages.clear();
    // The handler is called directly because click() does nothing on a disabled button; this way
    // the check inside the handler is reached in either case. While files are being added it
    // returns without a message.
    q.form->ButtonConvertClick();
    EXPECT_TRUE(q.app->dialogs.shownMessages.empty());
    q.form->controller().setAddInProgress(false);

    // Covers all four attempts above: no rows, no folder, a missing folder, and files still being
    // added.
    EXPECT_EQ(q.engine->starts, 0);
    EXPECT_FALSE(q.form->run().converting());
    EXPECT_TRUE(q.commandsUnlocked());
}

TEST(ConversionQueue, ProgressDisplayAndCompletion)
{
    QueueFixture q(1);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(q.waitForStarts(1));
    EXPECT_TRUE(q.form->run().converting());
    EXPECT_FALSE(q.commandsUnlocked());

    // 500000 of 1000000 is 50%. A frame number of -1 means there is none to show, and the cell
    // gets a single space instead of the number.
    q.progressNotice(500000, 1000000, 2500000, -1);
    EXPECT_EQ(q.progress(0), "50%");
    EXPECT_EQ(q.form->ListView1->cell(0, cellFrames), " ");
    EXPECT_EQ(q.form->statusPanelText(1), "File Size : 2 MBytes");  // 2.5 to the even neighbour
    EXPECT_EQ(q.form->ProgressBar1->value(), 50);

    // 1500000 of 1000000 would be 150%; cell and bar stop at 100. The size of 3.5 goes to 4 where
    // 2.5 went to 2, which tells rounding to even from plain rounding up or down.
    q.progressNotice(1500000, 1000000, 3500000, 41);
    EXPECT_EQ(q.progress(0), "100%");
    EXPECT_EQ(q.form->ListView1->cell(0, cellFrames), "41");
    EXPECT_EQ(q.form->statusPanelText(1), "File Size : 4 MBytes");
    EXPECT_EQ(q.form->ProgressBar1->value(), 100);

    // an unknown length shows no percentage and leaves the bar where it is
    q.progressNotice(700000, 0, 3400001, 42);
    EXPECT_EQ(q.progress(0), "100%");
    EXPECT_EQ(q.form->ProgressBar1->value(), 100);
    EXPECT_EQ(q.form->ListView1->cell(0, cellFrames), "42");
    // Frame and size follow the notice even when the percentage cannot: 3400001 bytes show as 3.
    EXPECT_EQ(q.form->statusPanelText(1), "File Size : 3 MBytes");

    finishRunningTask(*q.engine);
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(q.form); }, 5000));
    EXPECT_EQ(q.progress(0), "Done");
    EXPECT_EQ(shownTexts(*q.app), QStringList{"All Conversions Completed"});
    EXPECT_EQ(q.form->ProgressBar1->value(), 0);
    EXPECT_TRUE(q.commandsUnlocked());
    // One entry for the one row, made of the output folder, the source's base name and the entry's
    // extension.
    ASSERT_EQ(q.form->RowOutputPaths().size(), 1);
    EXPECT_EQ(q.form->RowOutputPaths()[0], q.outputFolder + "/short-av.mp4");
}

TEST(ConversionQueue, UncheckedRowsAreSkippedAndKeepEmptyCells)
{
    QueueFixture q(3);
    q.form->ListView1->setChecked(0, false);
    q.form->ListView1->setChecked(2, false);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(q.waitForStarts(1));
    // Rows count from 0, so this is the middle row, the only one still checked.
    EXPECT_EQ(q.form->run().rowStartedLast(), 1);
    finishRunningTask(*q.engine);
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(q.form); }, 5000));
    EXPECT_EQ(q.engine->starts, 1);
    EXPECT_EQ(q.progress(0), "");
    EXPECT_EQ(q.progress(1), "Done");
    EXPECT_EQ(q.progress(2), "");
    EXPECT_EQ(shownTexts(*q.app), QStringList{"All Conversions Completed"});

    // nothing checked: the run still completes, with nothing started
    q.app->dialogs.shownMessages.clear();
    q.form->ListView1->setChecked(1, false);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(q.form); }, 5000));
    // Still the 1 from the first run; the second run added none.
    EXPECT_EQ(q.engine->starts, 1);
    EXPECT_EQ(shownTexts(*q.app), QStringList{"All Conversions Completed"});
    EXPECT_TRUE(q.commandsUnlocked());
}

TEST(ConversionQueue, LateClosingNoticeDoesNotEndTheNextFile)
{
    QueueFixture q(3);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(q.waitForStarts(1));

    // the first file ends, but its closing notice is held back
    q.engine->working = false;
    // A file's end comes as two notices: this one names the task, and the closing one, sent
    // further down, is a default TTerminateInfo that names none. The queue moves on after the
    // first, so the second can arrive when the next file is already running.
    TTerminateInfo task;
    task.TaskIndex = q.engine->runningTask;
    q.engine->listener->onTerminate(task);
    ASSERT_TRUE(q.waitForStarts(2));
    EXPECT_EQ(q.progress(0), "Done");
    // value() also gives an empty string where there is no entry, so this holds whether the path
    // was blanked or never recorded.
    EXPECT_EQ(q.form->RowOutputPaths().value(0), "") << "the engine did not report the file finished";
    EXPECT_TRUE(q.form->run().converting());

    q.engine->listener->onTerminate(TTerminateInfo{});
    // Gives the queue's timers their chance to act on the late notice; without this the checks
    // below could pass simply because nothing had run yet.
    driveTicks(q.form);
    EXPECT_TRUE(q.form->run().converting()) << "the late notice ended the running file";
    EXPECT_EQ(q.engine->starts, 2) << "a third job was started beside the running one";
    EXPECT_EQ(q.progress(1), "");

    // The second argument makes the task end as failed. The queue still goes on to the third row.
    finishRunningTask(*q.engine, true);
    ASSERT_TRUE(q.waitForStarts(3));
    EXPECT_EQ(q.progress(1), "Fail");
    finishRunningTask(*q.engine);
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(q.form); }, 5000));
    EXPECT_EQ(q.progress(2), "Done");
}

TEST(ConversionQueue, StopAskedWhileConverting)
{
    QueueFixture q(2);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(q.waitForStarts(1));

    bool pausedWhileAsked = false;
    // The pause has to be noted while the question is open: by the time click() returns, the
    // answer No has already resumed the engine.
    q.app->dialogs.onMessage = [&](const ShownMessage&) { pausedWhileAsked = q.engine->paused; };
    q.app->dialogs.messageAnswers = {mbNo};
    q.form->ButtonStopConvert->click();
    ASSERT_EQ(q.app->dialogs.shownMessages.size(), 1u);
    const ShownMessage asked = q.app->dialogs.shownMessages.back();
    EXPECT_EQ(asked.text, "Stop all conversions?");
    EXPECT_EQ(asked.caption, "Confirmation");
    EXPECT_EQ(asked.icon, MsgIcon::Question);
    EXPECT_EQ(asked.buttons, mbYes | mbNo);
    EXPECT_TRUE(pausedWhileAsked);
    EXPECT_FALSE(q.engine->paused) << "No must resume the engine";
    EXPECT_TRUE(q.form->run().converting());
    EXPECT_EQ(q.engine->stops, 0);

    // Moves the bar to 40% first, so that the 0 expected after the stop shows a real reset.
    q.progressNotice(400000, 1000000, 100, 10);
    q.app->dialogs.messageAnswers = {mbYes};
    // The other stop button asks the same question and ends the run the same way.
    q.form->ButtonStopSmall->click();
    EXPECT_EQ(q.engine->stops, 1);
    EXPECT_FALSE(q.form->run().converting());
    EXPECT_EQ(q.form->ProgressBar1->value(), 0);
    EXPECT_TRUE(q.commandsUnlocked());
    EXPECT_FALSE(q.form->TimerConvertAgain->isActive());
    driveTicks(q.form);
    EXPECT_EQ(q.progress(0), "Abort");
    EXPECT_EQ(q.progress(1), "");
    EXPECT_EQ(q.engine->starts, 1);
    // The two messages are the two stop questions; a completion message would be a third.
    EXPECT_EQ(q.app->dialogs.shownMessages.size(), 2u) << "no completion message after a stop";
    EXPECT_EQ(q.form->RowOutputPaths().value(0), "");
}

TEST(ConversionQueue, StopBetweenFilesEndsAtOnceWithoutAQuestion)
{
    QueueFixture q(2);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(q.waitForStarts(1));
    finishRunningTask(*q.engine);
    // Waits for the gap between two files, not for the end of the run: converting() is already
    // false while TimerConvertAgain is still due to start the next row.
    ASSERT_TRUE(testsupport::waitFor([&] { return !q.form->run().converting(); }, 5000));
    ASSERT_TRUE(q.form->TimerConvertAgain->isActive());

    // files still being added (dropped in the gap) hold the next row back
    q.form->controller().setAddInProgress(true);
    driveTicks(q.form);
    EXPECT_EQ(q.engine->starts, 1);
    q.form->controller().setAddInProgress(false);

    q.form->ButtonStopConvert->click();
    EXPECT_TRUE(q.app->dialogs.shownMessages.empty());
    EXPECT_FALSE(q.form->TimerConvertAgain->isActive());
    EXPECT_TRUE(q.commandsUnlocked());
    driveTicks(q.form);
    EXPECT_EQ(q.engine->starts, 1);
    EXPECT_EQ(q.progress(0), "Done");
    EXPECT_EQ(q.progress(1), "");
    // Checked again after the ticks, because a completion message could only have come with them.
    EXPECT_TRUE(q.app->dialogs.shownMessages.empty());
}

TEST(ConversionQueue, RowsTheEngineRefusesFailAndTheQueueMovesOn)
{
    QueueFixture q(4);
    // row 0: no task for the source; row 1: output options refused; row 2:
    // the engine cannot start; row 3: converts. A refused row shows the
    // engine's own reason.
    q.engine->refuseSource = true;
    // The refusal flags are switched while the queue runs. Each wait ends once a row has met its
    // refusal, and the test relies on setting the next flag before the following row is taken up.
    q.form->ButtonConvert->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return q.progress(0) == "Fail"; }, 5000));
    EXPECT_EQ(q.form->ListView1->cellToolTip(0, cellProgress), "refused source");
    q.engine->refuseSource = false;
    q.engine->refuseOutput = true;
    // Row 0 got no task and so never handed over any options; the first recorded output belongs to
    // row 1.
    ASSERT_TRUE(testsupport::waitFor([&] { return q.engine->outputs.size() == 1; }, 5000));
    EXPECT_EQ(q.progress(1), "Fail");
    EXPECT_EQ(q.form->ListView1->cellToolTip(1, cellProgress), "refused output");
    // Row 1 did have a task when its options were refused, and that task must be taken out of the
    // engine again. Row 0 had none to remove.
    EXPECT_EQ(q.engine->removed, 1);
    q.engine->refuseOutput = false;
    q.engine->refuseStart = true;
    // Row 2's options are accepted and recorded as the second output; it fails only at the start.
    ASSERT_TRUE(testsupport::waitFor([&] { return q.engine->outputs.size() == 2; }, 5000));
    q.engine->refuseStart = false;
    ASSERT_TRUE(q.waitForStarts(1));
    EXPECT_EQ(q.form->run().rowStartedLast(), 3);
    EXPECT_EQ(q.progress(2), "");
    finishRunningTask(*q.engine);
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(q.form); }, 5000));
    EXPECT_EQ(q.progress(3), "Done");
    // the row the engine would not start shows nothing and is not counted
    EXPECT_EQ(shownTexts(*q.app), QStringList{"All Conversions Completed\n2 of 3 files could not be converted. "
                                              "Point at a row's Progress cell to see why."});
}

TEST(ConversionQueue, AListTextThatIsNoNumberFailsTheRowWithoutStartingTheEngine)
{
    QueueFixture q(2);
    // The lists are changed in a local state and put back with mirrorListState. "Auto" is appended
    // as the last item, hence count() - 1, and has no number to read as a bitrate.
    ListState lists = q.form->listState();
    lists[ListId::AudioBitrate].items << "Auto";
    lists[ListId::AudioBitrate].select(lists[ListId::AudioBitrate].count() - 1);
    q.form->mirrorListState(lists);
    q.form->ButtonConvert->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(q.form); }, 5000));
    EXPECT_EQ(q.engine->starts, 0);
    EXPECT_TRUE(q.engine->outputs.empty()) << "a half-built job reached the engine";
    EXPECT_EQ(q.progress(0), "Fail");
    EXPECT_EQ(q.progress(1), "Fail");
    // Both rows are built from the same lists, so both fail, and the run still ends with its
    // normal message.
    EXPECT_EQ(shownTexts(*q.app), QStringList{"All Conversions Completed\n2 of 2 files could not be converted. "
                                              "Point at a row's Progress cell to see why."});
}

// The window's lists reach the job builder and its job reaches the engine.
// What each choice turns into is tested as plain values in JobOptionsTest.
TEST(JobBuilder, WindowChoicesReachTheEngine)
{
    // picks pairs a combo box's object name with the text to choose in it; check looks at the
    // options the fake engine received.
    struct Case {
        const char* entry;
        std::vector<std::pair<const char*, const char*>> picks;
        std::function<void(const TOutputOptions&)> check;
    };
    const std::vector<Case> cases = {
        {"MP4 - MPEG4 Video (*.mp4)", {{"ComboVideoCodec", "XVid"}}, [](const TOutputOptions& o) {
             EXPECT_EQ(o.VideoCodec, "mpeg4");
             EXPECT_EQ(o.VideoTag, "xvid");
             EXPECT_EQ(o.AudioCodec, "libfaac");
             EXPECT_EQ(o.FrameSize, "320x240");  // the probed size
             EXPECT_EQ(o.AudioVolume, 255);
             EXPECT_EQ(o.VideoBitrate, 6000000);
         }},
        {"DVD - DVD Mpeg2 Format (*.mpg)",
         {{"ComboVideoFramerate", "25 fps [PAL]"}, {"ComboAspectRatio", "16:9 (Wide Screen)"}},
         [](const TOutputOptions& o) {
             EXPECT_EQ(o.TargetType, ttDVD);
             // The norm comes from the picked rate, "25 fps [PAL]", and the ratio below loses its
             // "(Wide Screen)" part.
             EXPECT_EQ(o.NormType, ntPAL);
             EXPECT_EQ(o.FrameAspectRatio, "16:9");
         }},
        {"3GP - Mobile Video Format (*.3gp)", {}, [](const TOutputOptions& o) {
             EXPECT_EQ(o.AudioCodec, "libopencore_amrnb");  // the row's "Output" cell is read
             EXPECT_EQ(o.AudioSampleRate, 8000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A new window and fake for each case, so outputs starts empty and outputs[0] is this
        // case's job.
        QueueFixture q(1, c.entry);
        for (const auto& [control, text] : c.picks) {
            auto* list = q.form->findChild<QComboBox*>(control);
            ASSERT_NE(list, nullptr) << control;
            ASSERT_TRUE(pickText(list, text)) << control << " has no " << text;
        }
        // Read before the run starts, so a wrong choice can be traced to the window's side and not
        // to the job builder.
        const convert::JobChoices choices = q.form->collectJobChoices(0);
        EXPECT_EQ(choices.outputEntry, c.entry);
        EXPECT_EQ(choices.rowOutput, q.form->CurrentOutputFormat);
        for (const auto& [control, text] : c.picks) {
            const auto* list = q.form->findChild<QComboBox*>(control);
            // Any control other than the first two is compared with aspectRatio, so a case that
            // picks from another list needs its own branch here.
            const convert::ListChoice picked = QString(control) == "ComboVideoCodec" ? choices.videoCodec
                                               : QString(control) == "ComboVideoFramerate" ? choices.videoFramerate
                                                                                          : choices.aspectRatio;
            EXPECT_EQ(picked.text, text);
            EXPECT_EQ(picked.index, list->currentIndex());
        }
        q.form->ButtonConvert->click();
        ASSERT_TRUE(q.waitForStarts(1));
        ASSERT_EQ(q.engine->outputs.size(), 1u);
        c.check(q.engine->outputs[0]);
        EXPECT_EQ(q.form->JobParameters.Options.VideoCodec, q.engine->outputs[0].VideoCodec);
        // The job is still running, as no finishing notice was sent; the stop is requested before
        // q is destroyed at the end of this pass.
        q.form->ButtonStopConvertClick();
    }
}
