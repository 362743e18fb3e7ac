// Adding files: the rows probing produces, the failure rows, and the guards
// around the command.
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"
#include "tests/profiles/ProfilesTestSupport.h"

#include <QTimer>
#include <QToolButton>

using namespace profilestest;
using testsupport::makeMedia;

// Checks the text helpers behind the list's cells first, then the whole add command through the
// window. Dialog answers are queued in fileAnswers before the command is triggered, and the rows
// are read as soon as it returns. AddFileInProgress is set while files are being added, although
// events still run between them, and it must be clear again afterwards, on a cancel too.
TEST(AddFiles, CellTexts)
{
    // Part seconds are cut, not rounded: 59'999'999 is one microsecond short of a minute and still
    // reads 00:00:59. Hours may outgrow two digits.
    const struct {
        int64_t us;
        const char* text;
    } durations[] = {{0, "00:00:00"},
                     {59'999'999, "00:00:59"},
                     {3'723'900'000, "01:02:03"},
                     {100LL * 3600 * 1'000'000, "100:00:00"}};
    for (const auto& d : durations) EXPECT_EQ(FormatDurationText(d.us), d.text) << d.us;

    // The quotient is rounded and loses its trailing zeros, so 50/2 reads 25. A zero denominator
    // gives an empty text, while -1/-1 divides to the 1 that the audio row shows in the next test.
    const struct {
        TRational rate;
        const char* text;
    } rates[] = {{{30000, 1001}, "29.97002997003"}, {{25, 1}, "25"}, {{-1, -1}, "1"},
                 {{24000, 1001}, "23.976023976024"}, {{50, 2}, "25"}, {{25, 0}, ""}, {{0, 0}, ""}};
    for (const auto& r : rates)
        EXPECT_EQ(FormatFrameRateText(r.rate), r.text) << r.rate.num << "/" << r.rate.den;

    // The extension comes from the brackets, not from the leading words: Video CD gives MPG. A
    // text without brackets, such as a separator, gives an empty one.
    const struct {
        const char* listText;
        const char* extension;
    } outputs[] = {{"RM - Real Video (*.rm)", "RM"},
                   {"MP4 - MPEG4 Video (*.mp4)", "MP4"},
                   {"3GP - Mobile Video Format (*.3gp)", "3GP"},
                   {"Video CD (*.mpg)", "MPG"},
                   {"              -----------------------------------------", ""},
                   {"", ""}};
    for (const auto& o : outputs) EXPECT_EQ(OutputExtensionFromListText(o.listText), o.extension) << o.listText;
}

TEST(AddFiles, RowsForProbedFiles)
{
    const QString video = testsupport::videoWithSound();
    const QString audio = testsupport::audioOnly();
    const QString junk = testsupport::notMedia();
    // live Matroska carries no duration
    const QString noDuration = makeMedia(testsupport::scratchDir() + "/no-duration.mkv",
                                         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
                                          "-c:v", "mpeg4", "-f", "matroska", "-live", "1"});
    auto app = startApp();
    TForm1* f = app->form;
    pickText(f->ComboOutputFormat, "RM - Real Video (*.rm)");
    // The same video is picked twice on purpose: a duplicate gets its own row, and the unreadable
    // file before it does not stop the add.
    app->dialogs.fileAnswers.push_back({video, audio, noDuration, junk, video});
    f->ButtonAddFile->click();

    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    EXPECT_EQ(app->dialogs.lastFilterPairs, QString::fromLatin1(kOpenDialogFilter));
    EXPECT_FALSE(f->AddFileInProgress);
    // Cells stand in column order: size, frame rate, duration, output, progress, frames. The
    // failure row leaves its output cell empty and says Error under progress.
    const struct {
        QString caption;
        QStringList cells;
    } rows[] = {
        {video, {"320x240", "25", "00:00:02", "RM", "", ""}},
        {audio, {"-1x-1", "1", "00:00:02", "RM", "", ""}},
        {noDuration, {"160x120", "10", "", "RM", "", ""}},
        {junk, {"", "", "", "", "Error", ""}},
        {video, {"320x240", "25", "00:00:02", "RM", "", ""}},
    };
    ASSERT_EQ(f->ListView1->rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(f->ListView1->caption(row), rows[row].caption) << row;
        EXPECT_TRUE(f->ListView1->isChecked(row)) << row;
        for (int cell = 0; cell < kFileCellCount; ++cell)
            EXPECT_EQ(f->ListView1->cell(row, cell), rows[row].cells[cell]) << "row " << row << " cell " << cell;
    }
}

TEST(AddFiles, CancelAndGuards)
{
    auto app = startApp();
    TForm1* f = app->form;
    // Both status and frame count are filled in, so the checks can tell which of them the command
    // empties.
    f->ListView1->appendRow("/media/a.avi", true, {"", "", "", "MP4", "Done", "12"});

    // while converting: nothing at all, the status stays
    f->ConversionRunning = true;
    f->AddFiles1->trigger();
    EXPECT_EQ(app->dialogs.fileDialogsShown, 0);
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "Done");
    f->ConversionRunning = false;

    // a cancelled dialog only empties the status cells
    f->AddFiles1->trigger();
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    EXPECT_EQ(f->ListView1->rowCount(), 1);
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "");
    EXPECT_EQ(f->ListView1->cell(0, cellFrames), "12");
    EXPECT_FALSE(f->AddFileInProgress);
}

TEST(AddFiles, CommandsBetweenFilesOfARunningAdd)
{
    const QString video = testsupport::videoOnly();
    auto app = startApp();
    TForm1* f = app->form;
    pickText(f->ComboOutputFormat, "MP4 - MPEG4 Video (*.mp4)");
    app->dialogs.fileAnswers.push_back({video, video, video});
    app->dialogs.fileAnswers.push_back({video});  // must stay unasked

    // runs in the event-loop pass after the first file
    bool sawAddInProgress = false;
    // A zero timer fires only once events are processed, so this has to be queued before the click
    // below and then runs inside it. The nested click must return without opening a dialog.
    QTimer::singleShot(0, f, [&] {
        sawAddInProgress = f->AddFileInProgress;
        f->ButtonAddFile->click();
        pickText(f->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)");
    });
    f->ButtonAddFile->click();

    EXPECT_TRUE(sawAddInProgress);
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    ASSERT_EQ(f->ListView1->rowCount(), 3);
    // The pick made halfway rewrites the row already listed, and the files still to come take the
    // new format as well, so no row keeps MP4.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(f->ListView1->cell(row, cellOutput), "AVI") << row;
    EXPECT_FALSE(f->AddFileInProgress);
}
