// Adding files: the rows probing produces, the failure rows, and the guards
// around the command.
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"
#include "tests/profiles/ProfilesTestSupport.h"

#include <QFile>
#include <QTimer>
#include <QToolButton>

using namespace profilestest;
using testsupport::makeMedia;

TEST(AddFiles, CellTexts)
{
    // Microseconds are cut to whole seconds, never rounded up: 59'999'999 stays at 59 seconds.
    // 3'723'900'000 is 3723.9 s, that is 1 h, 2 min and 3 s. Hours run past two digits instead of
    // wrapping.
    const struct {
        int64_t us;
        const char* text;
    } durations[] = {{0, "00:00:00"},
                     {59'999'999, "00:00:59"},
                     {3'723'900'000, "01:02:03"},
                     {100LL * 3600 * 1'000'000, "100:00:00"}};
    for (const auto& d : durations) EXPECT_EQ(FormatDurationText(d.us), d.text) << d.us;

    // Rates appear with up to 12 decimals and no trailing zeros, so 50/2 is simply 25. A zero
    // denominator gives an empty text. -1/-1 divides out to 1, which is why the row of a sound
    // file further down shows that rate.
    const struct {
        TRational rate;
        const char* text;
    } rates[] = {{{30000, 1001}, "29.97002997003"}, {{25, 1}, "25"}, {{-1, -1}, "1"},
                 {{24000, 1001}, "23.976023976024"}, {{50, 2}, "25"}, {{25, 0}, ""}, {{0, 0}, ""}};
    for (const auto& r : rates)
        EXPECT_EQ(FormatFrameRateText(r.rate), r.text) << r.rate.num << "/" << r.rate.den;

    // The extension comes from the pattern in the brackets, not from the words in front: "Video CD
    // (*.mpg)" gives MPG. The separator line and an empty text have no pattern and give nothing.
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
    // Picked before adding, because new rows take their output cell from the current choice.
    pickText(f->ComboOutputFormat, "RM - Real Video (*.rm)");
    // One dialog answer with five picks, not in name order and with `video` twice, so sorting and
    // the duplicate check are covered by a single add.
    app->dialogs.fileAnswers.push_back({video, audio, noDuration, junk, video});
    f->ButtonAddFile->click();

    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    EXPECT_EQ(app->dialogs.lastFilterPairs, QString::fromLatin1(kOpenDialogFilter));
    // `click()` comes back only after the last file has been probed, so the rows can be checked
    // right away.
    EXPECT_FALSE(f->controller().addInProgress());
    // in the natural order of their names; the second pick of one file is no second row
    const struct {
        // The cells are frame size, frame rate, duration, output, progress and frame count. A file
        // without pictures shows -1x-1 and a rate of 1. An unreadable one gets only "Error", with
        // no output type, while a file without a known duration is a normal row with that cell
        // empty.
        QString caption;
        QStringList cells;
    } rows[] = {
        {audio, {"-1x-1", "1", "00:00:02", "RM", "", ""}},
        {video, {"320x240", "25", "00:00:02", "RM", "", ""}},
        {junk, {"", "", "", "", "Error", ""}},
        {noDuration, {"160x120", "10", "", "RM", "", ""}},
    };
    EXPECT_EQ(f->statusPanelText(1), "1 file already in the list was not added again.");
    // The row count must hold before the loop below reads rows by number.
    ASSERT_EQ(f->ListView1->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(f->ListView1->caption(row), rows[row].caption) << row;
        // The unreadable file's row is checked like the others.
        EXPECT_TRUE(f->ListView1->isChecked(row)) << row;
        for (int cell = 0; cell < kFileCellCount; ++cell)
            EXPECT_EQ(f->ListView1->cell(row, cell), rows[row].cells[cell]) << "row " << row << " cell " << cell;
    }
}

TEST(AddFiles, CancelAndGuards)
{
    auto app = startApp();
    TForm1* f = app->form;
    // The row is put in directly, without probing, so the path need not exist. "Done" and "12" are
    // there to show later whether the status cells were cleared.
    f->ListView1->appendRow("/media/a.avi", true, {"", "", "", "MP4", "Done", "12"});

    // while converting: nothing at all, the status stays
    f->run().queue.state.ConversionRunning = true;
    // The running state is only a flag set by hand here; no conversion has been started. The
    // command must return before it clears anything or opens a dialog.
    f->AddFiles1->trigger();
    EXPECT_EQ(app->dialogs.fileDialogsShown, 0);
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "Done");
    f->run().queue.state.ConversionRunning = false;

    // a cancelled dialog only empties the status cells, each with its frame count
    f->AddFiles1->trigger();
    // No answer was queued, so the dialog comes back as cancelled. The count of 1 also shows that
    // the earlier, blocked command opened none.
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    EXPECT_EQ(f->ListView1->rowCount(), 1);
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "");
    EXPECT_EQ(f->ListView1->cell(0, cellFrames), "");
    EXPECT_FALSE(f->controller().addInProgress());
}

TEST(AddFiles, CommandsBetweenFilesOfARunningAdd)
{
    QStringList videos;
    const QString folder = testsupport::freshDir("between-files");
    // Three separate copies, because a file already in the list is not added again. `QFile::copy`
    // does not overwrite, so the folder has to be fresh.
    for (const char* name : {"1.mp4", "2.mp4", "3.mp4"}) {
        videos << folder + "/" + name;
        ASSERT_TRUE(QFile::copy(testsupport::videoOnly(), videos.last()));
    }
    const QString video = videos.first();
    auto app = startApp();
    TForm1* f = app->form;
    pickText(f->ComboOutputFormat, "MP4 - MPEG4 Video (*.mp4)");
    app->dialogs.fileAnswers.push_back(videos);
    app->dialogs.fileAnswers.push_back({video});  // must stay unasked

    // runs in the event-loop pass after the first file
    bool sawAddInProgress = false;
    // A timer of 0 ms fires the next time events are handled, which happens inside the add started
    // below. The captured locals are still alive then, because the outer `click()` has not
    // returned.
    QTimer::singleShot(0, f, [&] {
        sawAddInProgress = f->controller().addInProgress();
        // A second add during the first must be ignored without a dialog.
        f->ButtonAddFile->click();
        pickText(f->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)");
    });
    f->ButtonAddFile->click();

    // Without this check the test could pass for the wrong reason, with the timer firing only
    // after the add had ended.
    EXPECT_TRUE(sawAddInProgress);
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    ASSERT_EQ(f->ListView1->rowCount(), 3);
    // The format changed after the first file, yet all rows show AVI: the row already present is
    // updated, and the later ones take the new choice.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(f->ListView1->cell(row, cellOutput), "AVI") << row;
    EXPECT_FALSE(f->controller().addInProgress());
}

TEST(AddFiles, FilterKeepsItsWrittenPairsAndOffersTheModernTypes)
{
    // Compared character by character, including the uneven blanks after some semicolons, so
    // tidying the filter text breaks this test.
    const QString written =
        "All Supported Files|*.avi;*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2;*.wma;*.wmv;*.asf;*.asx;*.mov; *.qt;*.3gp;*.3g2;"
        "*.mp3;*.mp2;*.ogg;*.aac;*.mp4;*.m4a;*.rm;*.rmvb;*.ram;*.ra;*.vob; *.dat;*.cda;*.dv; *.dif;*.wav; *.au; "
        "*.aiff;*.mjpg; *.mjpeg;*.ac3; *.gif; *.swf; *.flv|3GPP Files (*.3gp)|*.3gp|3GPP2 Files (*.3g2)|*.3g2|"
        "AAC Files (*.aac)|*.aac|AC3 Files (*.ac3)|*.ac3|Audio CD Files (*.cda)|*.cda|AVI Files (*.avi)|*.avi|"
        "DV Video Files (*.dv, *.dif)|*.dv;*.dif|DVD VOB Files (*.vob)|*.vob|GIF Animated Files (*.gif)|*.gif|"
        "Macromedia Flash Files (*.flv, *.swf)|*.flv; *.swf|Monkey Audio Files (*.ape, *.cue)|*.ape;*.cue|"
        "MJpeg Video Files (*.mjpg, *.mjpeg)|*.mjpg; *.mjpeg|MP2 Files (*.mp2)|*.mp2|MP3 Files (*.mp3)|*.mp3|"
        "MPEG Files (*.mpeg, *.mpg, *.mpa, *.m1v, *.mv2)|*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2|MPEG-4 Files (*.mp4)|*.mp4|"
        "MPEG-4 Audio Files (*.m4a, *.mp4)|*.m4a; *.mp4|Ogg Vorbis Files (*.ogg)|*.ogg|"
        "RealMedia Files (*.rm, *.rmvb, *.ram, *.ra)|*.rm; *.rmvb; *.ram; *.ra|"
        "QuickTime Files (*.mov, *.qt)|*.mov; *.qt|VCD DAT Files (*.dat)|*.dat|"
        "WAV Files (*.wav, *.au, *.aiff)|*.wav; *.au; *.aiff|"
        "Windows Media Files(*.wma, *.wmv, *.asf, *.asx)|*.wma;*.wmv;*.asf;*.asx|";
    const QString modernPatterns = "*.mkv;*.webm;*.flac;*.opus;*.m4v;*.ts;*.m2ts;*.mts;*.ogv;*.oga;*.wv;*.aif;*.caf;*.3gpp";
    const QString filter = QString::fromLatin1(kOpenDialogFilter);

    // the written pairs, but for the first pair's longer pattern list
    const QString firstPatternsEnd = "*.swf; *.flv";
    QString expectedStart = written;
    // `indexOf` finds the first match, which closes the first pair's patterns. The new ones go in
    // right behind it, before the `|` that ends the pair.
    expectedStart.insert(written.indexOf(firstPatternsEnd) + firstPatternsEnd.size(), ";" + modernPatterns);
    ASSERT_TRUE(filter.startsWith(expectedStart)) << filter.toStdString();

    // Splitting text that ends in `|` leaves an empty last piece, so whole pairs give an odd
    // count: "A|*.a|" splits into "A", "*.a" and "".
    const QStringList added = filter.mid(expectedStart.size()).split('|');
    ASSERT_EQ(added.size() % 2, 1);
    EXPECT_EQ(added.last(), "") << "every part ends with |";
    const QStringList pairs = added.mid(0, added.size() - 1);
    // every modern pattern has a pair of its own, in the written pairs' style
    QStringList offered;
    for (int i = 0; i + 1 < pairs.size(); i += 2) {
        const QString text = pairs[i], patterns = pairs[i + 1];
        // The last pair is the catch-all. It is checked on its own and kept out of `offered`,
        // since "*" is not one of the modern patterns.
        if (i + 2 == pairs.size()) {
            EXPECT_EQ(text, "All Files (*.*)");
            EXPECT_EQ(patterns, "*") << "files without an extension show too";
            continue;
        }
        // The label has to repeat its own patterns with commas: "*.a;*.b" needs a label ending in
        // " Files (*.a, *.b)". The copy is needed because `replace` changes the string in place.
        EXPECT_TRUE(text.endsWith(" Files (" + QString(patterns).replace(";", ", ") + ")")) << text.toStdString();
        offered << patterns.split(';');
    }
    // Compares order as well as content, so a pattern that is missing, doubled or moved in the
    // added pairs fails.
    EXPECT_EQ(offered, modernPatterns.split(';'));
    EXPECT_TRUE(pairs.contains("Matroska Files (*.mkv)"));

    // dropped folders take what the first pair takes, blanks trimmed, never "*"
    const QStringList supported = SupportedFilePatterns();
    // 38 patterns from the first written pair and the 14 modern ones. Both numbers change with the
    // filter's first pair.
    EXPECT_EQ(supported.size(), 38 + 14);
    // Written with a blank in front in the filter, so finding it here shows the trimming.
    EXPECT_TRUE(supported.contains("*.qt"));
    EXPECT_TRUE(supported.contains("*.3gpp"));
    EXPECT_FALSE(supported.contains("*"));
    EXPECT_FALSE(supported.contains("*.ape")) << "only in its own pair, as before";
}
