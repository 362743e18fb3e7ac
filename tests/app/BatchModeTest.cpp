// The built program in its command-line batch mode.
#include "tests/convert/ConvertTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace converttest;

namespace {

// Runs the built clipvale program as a child process and judges it by its exit status, its two
// output streams and the media files it leaves. Most tests go through runProgram, which fills a
// ProgramRun; one forks by itself to hand over an argument that is not valid text. The expected
// statuses are 0 for success, 1 when a row fails, 2 for wrong arguments or no display and 3 for a
// missing engine. A conversion reports each row on standard output as tab-separated fields, with
// the outcome in field 5 and the written path in field 7.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// `environment`: variables to set ("NAME=value") or, without "=", to remove.
ProgramRun runProgram(const QStringList& arguments, const QString& program = QString(),
                      const QStringList& environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");  // the batch mode needs no display of its own
    // Applied after the removal above, so a caller can put QT_QPA_PLATFORM back, as the window
    // cases do with "offscreen".
    for (const QString& change : environment) {
        // Only the first "=" splits, so a value may hold more of them. "QT_QPA_PLATFORM=xcb"
        // splits at 15 into name and "xcb"; "DISPLAY" gives -1 and is removed.
        const qsizetype at = change.indexOf('=');
        if (at < 0) env.remove(change);
        else env.insert(change.left(at), change.mid(at + 1));
    }
    process.setProcessEnvironment(env);
    // An empty `program` means the clipvale beside the test binary. The arguments go over as a
    // list without a shell, so the spaces, parentheses and "*" of an entry's text need no quoting.
    process.start(program.isEmpty() ? QCoreApplication::applicationDirPath() + "/clipvale" : program, arguments);
    ProgramRun run;
    // Five minutes at most. A program that could not start or did not end in time leaves exitCode
    // at -1 and both texts empty, which no expected status matches; QProcess kills a child still
    // running when it is destroyed.
    if (!process.waitForFinished(300000)) return run;
    // exitCode() means something only after a normal exit, so a crash is turned into -1 as well.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

TEST(BatchMode, HelpVersionAndUsageErrors)
{
    const ProgramRun version = runProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.contains(CLIPVALE_VERSION)) << qPrintable(version.out);

    const ProgramRun help = runProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--batch", "--format", "--output-folder", "--overwrite", "--view", "--pick", "--volume",
                             "--uncheck", "--dump"})
        EXPECT_TRUE(help.out.contains(word)) << word;

    // In turn: no file at all, an unknown option, a view name that is not accepted, a volume out
    // of range and a pick without the "list=text" form. Only the status and the presence of a
    // message are checked here; the wording is left to the next test.
    const QStringList bad[] = {
        {"--batch"},
        {"--batch", "--bogus", shortClip()},
        {"--batch", "--view", "tiny", shortClip()},
        {"--batch", "--volume", "11", shortClip()},
        {"--batch", "--pick", "nothing", shortClip()},
    };
    for (const QStringList& arguments : bad) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.exitCode, 2) << qPrintable(arguments.join(' ')) << "\n" << qPrintable(run.err);
        EXPECT_FALSE(run.err.isEmpty());
    }
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong)
{
    const ProgramRun help = runProgram({"--help"});
    // startsWith also proves that nothing is printed ahead of the two usage forms.
    EXPECT_TRUE(help.out.startsWith("Usage: clipvale [FILE]...\n       clipvale --batch [OPTION]... FILE...\n"))
        << qPrintable(help.out);
    EXPECT_TRUE(help.out.contains("--verbose"));

    // Given to the "MP5" case so that the complaint is about the format and not about a missing
    // output folder.
    const QString out = testsupport::freshDir("usage-out");
    // The window cases name a platform themselves because runProgram removes the inherited one.
    // The --uncheck cases sit just past the end: rows count from 0, so row 1 does not exist in a
    // list of one, nor row 2 in a list of two, and the message must get "row" and "rows" right.
    const struct {
        QStringList arguments;
        QStringList environment;
        const char* says;
        const char* never;  // "" for nothing
    } cases[] = {
        // the window's command line takes files only
        {{"--bogus", shortClip()}, {"QT_QPA_PLATFORM=offscreen"}, "unknown option --bogus", ""},
        {{"-x"}, {"QT_QPA_PLATFORM=offscreen"}, "unknown option -x", ""},
        // a window without a display says what to do instead of aborting
        {{shortClip()}, {"QT_QPA_PLATFORM=xcb", "DISPLAY", "WAYLAND_DISPLAY"},
         "Cannot open the display. To convert without a window, use --batch.", ""},
        // a conversion needs a place for its files
        {{"--batch", shortClip()}, {}, "--output-folder", ""},
        {{"--batch", "--output-folder", out, "--format", "MP5", shortClip()}, {}, "\"MP3 - Mpeg Layer3 Audio (*.mp3)\"",
         "----"},
        {{"--batch", "--dump", "--uncheck", "1", shortClip()}, {}, "the list has 1 row\n", ""},
        {{"--batch", "--dump", "--uncheck", "2", shortClip(), shortClip()}, {}, "the list has 2 rows\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProgramRun run = runProgram(c.arguments, QString(), c.environment);
        EXPECT_EQ(run.exitCode, 2) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(c.says)) << qPrintable(run.err);
        // The guard is needed because contains("") is true for every text, so an empty `never`
        // would fail each case.
        if (*c.never) { EXPECT_FALSE(run.err.contains(c.never)) << qPrintable(run.err); }
    }
}

TEST(CommandLine, FfmpegsOwnMessagesOnlyWhenAskedFor)
{
    // an MP4 cut before its index: FFmpeg says "moov atom not found"
    QFile whole(shortClip());
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = testsupport::freshDir("cut-clip") + "/cut.mp4";
    QFile part(cut);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(whole.read(2000));
    // Closing flushes the 2000 bytes to disk before the child process opens the file.
    part.close();
    const QString out = testsupport::freshDir("cut-out");
    for (bool verbose : {false, true}) {
        QStringList arguments{"--batch", "--output-folder", out, cut};
        // Index 1 is right behind "--batch", so the option does not land between --output-folder
        // and its value.
        if (verbose) arguments.insert(1, "--verbose");
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.exitCode, 1);
        // Comparing with `verbose` checks both directions: the library's message must be there in
        // the second pass and absent in the first.
        EXPECT_EQ(run.err.contains("moov atom not found"), verbose) << qPrintable(run.err);
        // The program's own line about the failed row appears in both passes, so a quiet run still
        // says which row failed.
        EXPECT_TRUE(run.err.contains("row 0: ")) << qPrintable(run.err);
    }
}

TEST(BatchMode, MissingEngineEndsWithStatus3)
{
    const QString folder = testsupport::freshDir("batch-no-engine");
    const QString copy = folder + "/clipvale";
    // The copy stands alone in a fresh folder, so nothing that normally lies beside the program is
    // found there. QFile::copy carries the permissions over, which keeps the copy executable.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/clipvale", copy));
    const ProgramRun run = runProgram({"--batch", "--output-folder", folder, shortClip()}, copy);
    EXPECT_EQ(run.exitCode, 3);
    // Counted rather than searched for, so that a message printed twice fails too.
    EXPECT_EQ(run.err.count("Some files are missing. Please re-install this software"), 1) << qPrintable(run.err);
}

// A worker on a cluster node has no display: the batch mode makes no
// QGuiApplication, which could not even start without its platform plugin
// (the window, given the same environment, cannot).
TEST(BatchMode, ConvertsWithNoDisplayAndNoPlatformPlugin)
{
    // The two bare names are removed and the third is set to a plugin that does not exist, so any
    // attempt to start a GUI application must fail.
    const QStringList noDisplay{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=no-such-plugin"};
    const QString out = testsupport::freshDir("batch-no-display");
    const ProgramRun run = runProgram({"--batch", "--format", "MP4 - MPEG4 Video (*.mp4)", "--output-folder", out,
                                       shortClip()},
                                      QString(), noDisplay);
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    const QJsonObject probed = testsupport::probe(out + "/short-av.mp4");
    EXPECT_FALSE(testsupport::probeStream(probed, "video").isEmpty());
    EXPECT_FALSE(testsupport::probeStream(probed, "audio").isEmpty());

    // The control run: without it, the success above could also mean that this environment still
    // allows a display.
    const ProgramRun window = runProgram({shortClip()}, QString(), noDisplay);
    EXPECT_EQ(window.exitCode, 2);
    EXPECT_TRUE(window.err.contains("Cannot open the display")) << qPrintable(window.err);
}

TEST(BatchMode, DumpShowsTheWindowAfterTheChoices)
{
    // 129 is not an item of the list, and the error must quote the items that are, "128 Kbps"
    // among them.
    const ProgramRun bad = runProgram({"--batch", "--dump", "--format", "MP3 - Mpeg Layer3 Audio (*.mp3)", "--pick",
                                "ComboAudioBitrate=129 Kbps", shortClip()});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("\"128 Kbps\"")) << qPrintable(bad.err);

    // No --output-folder is given: a dump converts nothing and so needs no place for files.
    const ProgramRun run = runProgram({"--batch", "--dump", "--format", "MP3 - Mpeg Layer3 Audio (*.mp3)", "--pick",
                                "ComboAudioBitrate=192 Kbps", "--volume", "3", "--uncheck", "1", shortClip(),
                                testsupport::videoOnly()});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    // Standard output must hold the JSON and nothing else. Any stray text would make the parse
    // fail and give an empty object, and the checks below would fail with it.
    const QJsonObject dump = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(dump.value("CurrentOutputFormat").toString(), "MP3");
    EXPECT_EQ(dump.value("ComboVideoCodec").toObject().value("items").toArray().size(), 0);
    // toInt() gives 0 for a missing key, so -1 proves that the index is written and says "nothing
    // selected" for the list an MP3 output leaves empty.
    EXPECT_EQ(dump.value("ComboVideoCodec").toObject().value("index").toInt(), -1);
    const QJsonObject bitrate = dump.value("ComboAudioBitrate").toObject();
    // The index is followed into the items instead of being compared with a number, so the check
    // holds wherever "192 Kbps" stands in the list.
    EXPECT_EQ(bitrate.value("items").toArray().at(bitrate.value("index").toInt()).toString(), "192 Kbps");
    // The single "--volume 3" must show up in all three places: the slider's position, the label's
    // percentage and the level.
    EXPECT_EQ(dump.value("TrackBar1").toObject().value("position").toInt(), 3);
    EXPECT_EQ(dump.value("LabelVolume").toString(), "140%");
    EXPECT_EQ(dump.value("VolumeLevel").toInt(), 350);
    EXPECT_EQ(dump.value("View").toString(), "advanced");
    const QJsonArray rows = dump.value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    // "--uncheck 1" counts from 0, so it is the second file that loses its check mark.
    EXPECT_TRUE(rows[0].toObject().value("checked").toBool());
    EXPECT_FALSE(rows[1].toObject().value("checked").toBool());
    EXPECT_EQ(rows[0].toObject().value("cells").toObject().value("Video Size").toString(), "320x240");
    EXPECT_EQ(rows[0].toObject().value("cells").toObject().value("Output").toString(), "MP3");
}

TEST(BatchMode, ConvertsAndReportsEveryRow)
{
    const QString out = testsupport::freshDir("batch-out");
    // "19" picks the output entry by its place in the list, here the MP3 one, and "--uncheck 2"
    // takes the third row out of the run.
    const ProgramRun run = runProgram({"--batch", "--format", "19", "--output-folder", out, "--uncheck", "2", shortClip(),
                                testsupport::videoOnly(), shortClip()});
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.err);  // the video-only row fails
    // The closing message comes even though a row failed; the failure shows in the exit status.
    EXPECT_TRUE(run.err.contains("All Conversions Completed"));
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // One line for each row, the unchecked one included, so a caller can match lines to the files
    // it passed by position.
    ASSERT_EQ(lines.size(), 3) << qPrintable(run.out);
    const QStringList first = lines[0].split('\t');
    // An ASSERT because the lines below index up to field 7, which would be out of range in a
    // shorter line.
    ASSERT_EQ(first.size(), 8);
    EXPECT_EQ(first[0], shortClip());
    EXPECT_EQ(first[4], "MP3");
    EXPECT_EQ(first[5], "Done");
    EXPECT_EQ(first[7], out + "/short-av.mp3");
    EXPECT_EQ(testsupport::probeStream(testsupport::probe(first[7]), "audio").value("codec_name").toString(), "mp3");
    // Unlike [], value() gives an empty string for a field that is not there. A failed row carries
    // its reason after "Fail-" and has no output path.
    EXPECT_EQ(lines[1].split('\t').value(5), "Fail-This file has no audio");
    EXPECT_EQ(lines[1].split('\t').value(7), "");
    // The unchecked row was never tried, so its outcome stays empty rather than "Done" or "Fail".
    EXPECT_EQ(lines[2].split('\t').value(5), "");

    const ProgramRun good = runProgram({"--batch", "--format", "WAV - Waveform Audio (*.wav)", "--output-folder", out,
                                 shortClip()});
    EXPECT_EQ(good.exitCode, 0) << qPrintable(good.err);
    // The path is the last field, directly followed by the line's end.
    EXPECT_TRUE(good.out.endsWith(out + "/short-av.wav\n")) << qPrintable(good.out);
}

namespace {

// 1 s, 64x64 at 24 fps (a rate no "Auto" rule makes up), H.264 + AAC stereo.
QString tinyClip()
{
    // Kept for the whole process: the clip is made on the first call, and later calls return the
    // same path.
    static QString path;
    if (path.isEmpty()) {
        path = testsupport::scratchDir() + "/tiny-av.mp4";
        // The 44100 Hz sound is chosen to differ from the 48000 Hz that several entries are
        // expected to give, so a kept rate and a changed one can be told apart.
        testsupport::makeMedia(path, {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=24:duration=1", "-f", "lavfi",
                                      "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      "-shortest"});
    }
    return path;
}

}  // namespace

TEST(BatchMode, ModernEntriesConvertByTextAndIndex)
{
    const ProgramRun help = runProgram({"--help"});
    // Each row is one entry with what ffprobe must find in its output. An empty videoCodec marks a
    // sound-only entry, whose file must have no video stream.
    const struct {
        const char* entry;
        int index;  // in the output list, after the written 45 and a separator
        const char* extension;
        const char* format;  // ffprobe format_name contains it
        const char* videoCodec;
        const char* videoTag;  // "" when not checked
        const char* audioCodec;
        int sampleRateHz;
    } cases[] = {
        {"MKV - Matroska Video (*.mkv)", 46, "mkv", "matroska", "hevc", "", "opus", 48000},
        {"WebM - VP9 Video (*.webm)", 47, "webm", "webm", "vp9", "", "opus", 48000},
        {"WebM - AV1 Video (*.webm)", 48, "webm", "webm", "av1", "", "opus", 48000},
        {"MP4 - H.265/HEVC Video (*.mp4)", 49, "mp4", "mp4", "hevc", "hvc1", "aac", 48000},
        {"FLAC - Free Lossless Audio (*.flac)", 50, "flac", "flac", "", "", "flac", 44100},
        {"OPUS - Opus Audio (*.opus)", 51, "opus", "ogg", "", "", "opus", 48000},
        // stream copy: the source's H.264 and AAC as they are
        {"MKV - Copy Streams, No Re-encoding (*.mkv)", 52, "mkv", "matroska", "h264", "", "aac", 44100},
        {"MP4 - Copy Streams, No Re-encoding (*.mp4)", 53, "mp4", "mp4", "h264", "avc1", "aac", 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The help must list the entry behind its index, as in "46  MKV - Matroska Video (*.mkv)",
        // since that index is what --format accepts as a number.
        EXPECT_TRUE(help.out.contains(QString("%1  %2\n").arg(c.index, 2).arg(c.entry))) << qPrintable(help.out);
        // the two VP9/AV1 WebM entries share an extension: one folder each
        const QString out = testsupport::freshDir(QString("batch-modern-%1").arg(c.index));
        // Alternates between the two ways to name an entry: the odd 47 goes in as "WebM - VP9
        // Video (*.webm)", the even 46 as "46".
        const QString format = c.index % 2 ? QString(c.entry) : QString::number(c.index);
        const ProgramRun run = runProgram({"--batch", "--format", format, "--output-folder", out, tinyClip()});
        // An ASSERT leaves the whole test, not just this pass of the loop, so the entries after a
        // failed one are not tried.
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err) << qPrintable(run.out);
        const QStringList fields = run.out.split('\n', Qt::SkipEmptyParts).value(0).split('\t');
        ASSERT_EQ(fields.size(), 8) << qPrintable(run.out);
        EXPECT_EQ(fields[4], QString(c.extension).toUpper());
        EXPECT_EQ(fields[5], "Done");
        EXPECT_EQ(fields[7], out + "/tiny-av." + c.extension);

        const QJsonObject probed = testsupport::probe(fields[7]);
        // ffprobe names a family of formats, such as "matroska,webm" for both kinds of file, so
        // equality would not work here.
        EXPECT_TRUE(probed.value("format").toObject().value("format_name").toString().contains(c.format));
        const QJsonObject video = testsupport::probeStream(probed, "video");
        if (*c.videoCodec) {
            EXPECT_EQ(video.value("codec_name").toString(), c.videoCodec);
            EXPECT_EQ(video.value("width").toInt(), 64);
            EXPECT_EQ(video.value("height").toInt(), 64);
            EXPECT_EQ(video.value("r_frame_rate").toString(), "24/1") << "\"Auto\" keeps the source's rate";
            EXPECT_EQ(video.value("pix_fmt").toString(), "yuv420p");
            if (*c.videoTag) { EXPECT_EQ(video.value("codec_tag_string").toString(), c.videoTag); }
        } else {
            EXPECT_TRUE(video.isEmpty());
        }
        const QJsonObject audio = testsupport::probeStream(probed, "audio");
        EXPECT_EQ(audio.value("codec_name").toString(), c.audioCodec);
        // ffprobe writes sample_rate as a JSON string but channels and width as numbers. toInt()
        // straight on the string value would give 0, hence the step through toString().
        EXPECT_EQ(audio.value("sample_rate").toString().toInt(), c.sampleRateHz);
        EXPECT_EQ(audio.value("channels").toInt(), 2);
    }
}

TEST(BatchMode, AnOutputFolderWhoseNameIsNotUtf8IsTakenAsItsBytes)
{
    const QByteArray root = QFile::encodeName(testsupport::freshDir("batch-bytes"));
    // The bytes ff and fe occur in no valid UTF-8, so this name does not survive a trip through
    // QString. That is why the test stays with QByteArray and the system calls.
    const QByteArray folder = root + "/out\xff\xfe";
    // ef bf bd is the UTF-8 form of U+FFFD, the character that stands in for an undecodable byte.
    // A program that took its argument as text would write into this folder, so it has to exist
    // for the mistake to show.
    const QByteArray lookalike = root + "/out\xef\xbf\xbd\xef\xbf\xbd";  // the name read as text
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(lookalike.constData(), 0755), 0);
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + "/clipvale");
    const QByteArray source = QFile::encodeName(shortClip());
    const QByteArray report = root + "/report.txt";
    // runProgram takes its arguments as QString and could not pass the raw bytes, so the test
    // forks and calls execl itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("QT_QPA_PLATFORM");
        // The report goes to a file that is read after the child has ended, so there is no pipe to
        // drain in the meantime.
        const int out = ::open(report.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(quiet, 2);
        ::execl(program.constData(), "clipvale", "--batch", "--format", "WAV - Waveform Audio (*.wav)",
                "--output-folder", folder.constData(), source.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS is valid only after a normal exit. A status of 127 below would mean that execl
    // itself failed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QFile written(QFile::decodeName(report));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compared as bytes without decoding: the report, too, must name the folder exactly as it was
    // given.
    EXPECT_TRUE(written.readAll().endsWith("\t" + folder + "/short-av.wav\n"));
    struct stat st {};
    EXPECT_EQ(::stat((folder + "/short-av.wav").constData(), &st), 0) << "written into the folder of those bytes";
    // rmdir refuses a folder that holds anything, so its success proves that nothing was written
    // there.
    EXPECT_EQ(::rmdir(lookalike.constData()), 0) << "the look-alike folder stays empty";
}

// A copy whose container cannot store the source's streams encodes them and
// says so; a volume set for a copied sound is noted, not applied.
TEST(BatchMode, CopyNotesGoToStandardError)
{
    const QString source = testsupport::scratchDir() + "/copy-note.wmv";
    testsupport::makeMedia(source, {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=24:duration=1", "-f", "lavfi", "-i",
                                    "sine=duration=1", "-c:v", "wmv2", "-c:a", "wmav2"});
    const QString out = testsupport::freshDir("batch-copy-note");
    const ProgramRun run = runProgram({"--batch", "--format", "MP4 - Copy Streams, No Re-encoding (*.mp4)",
                                       "--volume", "8", "--output-folder", out, source});
    // Falling back to encoding is no failure: the row is "Done", the status is 0 and the notes go
    // to standard error, away from the report.
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains("\tDone\t")) << qPrintable(run.out);
    for (const char* note : {"row 0: note: The volume setting was not applied: the sound was copied as it is\n",
                             "row 0: note: The video was re-encoded: WMV2 cannot be stored in MP4\n",
                             "row 0: note: The sound was re-encoded: WMAV2 cannot be stored in MP4\n"})
        EXPECT_TRUE(run.err.contains(note)) << note << qPrintable(run.err);
    // The streams MP4 could not take have become H.264 and AAC.
    const QJsonObject probed = testsupport::probe(out + "/copy-note.mp4");
    EXPECT_EQ(testsupport::probeStream(probed, "video").value("codec_name").toString(), "h264");
    EXPECT_EQ(testsupport::probeStream(probed, "audio").value("codec_name").toString(), "aac");
}

TEST(BatchMode, SoundFilesConvertSideBySideAndFailuresAreCounted)
{
    const QString in = testsupport::freshDir("batch-jobs-in");
    const QString other = testsupport::freshDir("batch-jobs-other");
    QStringList sources;
    for (int i = 0; i < 4; ++i) {
        // two of them share a name: side by side they still get two outputs
        const QString path = (i == 3 ? other : in) + (i >= 2 ? "/song.flac" : QString("/tone%1.flac").arg(i));
        testsupport::makeMedia(path, {"-f", "lavfi", "-i", QString("sine=frequency=%1:sample_rate=44100:duration=2").arg(300 + 100 * i),
                                      "-ac", "2", "-c:a", "flac"});
        sources << path;
    }
    const QString out = testsupport::freshDir("batch-jobs-out");
    const ProgramRun run = runProgram(QStringList{"--batch", "--jobs", "2", "--format", "19", "--output-folder", out} + sources);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_TRUE(run.err.contains("All Conversions Completed\n")) << qPrintable(run.err);
    EXPECT_FALSE(run.err.contains("could not be converted")) << qPrintable(run.err);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << qPrintable(run.out);
    QStringList written;
    for (const QString& line : lines) {
        const QStringList fields = line.split('\t');
        EXPECT_EQ(fields.value(5), "Done") << qPrintable(line);
        written << fields.value(7);
        const QJsonObject probed = testsupport::probe(fields.value(7));
        EXPECT_EQ(testsupport::probeStream(probed, "audio").value("codec_name").toString(), "mp3");
        // Compared with a tolerance because MP3 stores whole frames, so the length need not be
        // exactly 2 s.
        EXPECT_NEAR(probed.value("format").toObject().value("duration").toString().toDouble(), 2.0, 0.2);
    }
    // The lines keep the order of the sources although two conversions run at a time, and the
    // second "song" gets "-1" instead of overwriting the first.
    EXPECT_EQ(written, (QStringList{out + "/tone0.mp3", out + "/tone1.mp3", out + "/song.mp3", out + "/song-1.mp3"}));
    // nothing but the four outputs: no temporary file is left
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 4);

    // every row fails: the end message says so beside the written text
    const ProgramRun failed = runProgram({"--batch", "--jobs", "2", "--format", "19", "--output-folder", out,
                                          testsupport::notMedia(), testsupport::videoOnly()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains("All Conversions Completed\n2 of 2 files could not be converted. "
                                    "Point at a row's Progress cell to see why.\n"))
        << qPrintable(failed.err);

    // 9 is one past the highest number allowed; the file and the folder are valid, so only --jobs
    // can be what is refused.
    const ProgramRun bad = runProgram({"--batch", "--jobs", "9", "--output-folder", out, sources[0]});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--jobs expects auto or a number from 1 to 8")) << qPrintable(bad.err);
}
