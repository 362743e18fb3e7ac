// The built program in its command-line batch mode.
#include "tests/convert/ConvertTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace converttest;

namespace {

// An exit code of -1 means that the run timed out or crashed; the program's own codes tested here
// are 0 to 3.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const QStringList& arguments, const QString& program = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform set for the tests would be inherited and could hide that the batch mode depends
    // on a display.
    env.remove("QT_QPA_PLATFORM");  // the batch mode needs no display of its own
    process.setProcessEnvironment(env);
    process.start(program.isEmpty() ? QCoreApplication::applicationDirPath() + "/clipvale" : program, arguments);
    ProgramRun run;
    // After five minutes the run is returned with -1 and empty texts, and the QProcess destructor
    // kills the program if it is still running.
    if (!process.waitForFinished(300000)) return run;
    // After a crash the exit code has no meaning, so it is replaced by -1.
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

    // Each command line has one fault: no files, an unknown option, an unknown view, a volume out
    // of range, and a pick without "=". The last four name a good clip, so the file cannot be the
    // cause.
    const QStringList bad[] = {
        {"--batch"},
        {"--batch", "--bogus", shortClip()},
        {"--batch", "--view", "tiny", shortClip()},
        {"--batch", "--volume", "11", shortClip()},
        {"--batch", "--pick", "nothing", shortClip()},
    };
    for (const QStringList& arguments : bad) {
        const ProgramRun run = runProgram(arguments);
        // Status 2 stands for a usage error, apart from 1 for failed rows and 3 for a missing
        // engine.
        EXPECT_EQ(run.exitCode, 2) << qPrintable(arguments.join(' ')) << "\n" << qPrintable(run.err);
        EXPECT_FALSE(run.err.isEmpty());
    }
}

TEST(BatchMode, MissingEngineEndsWithStatus3)
{
    const QString folder = testsupport::freshDir("batch-no-engine");
    const QString copy = folder + "/clipvale";
    // The executable is copied without its engine module, while the command line itself is valid,
    // so the status cannot come from a usage error.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/clipvale", copy));
    const ProgramRun run = runProgram({"--batch", shortClip()}, copy);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err.count("Some files are missing. Please re-install this software"), 1) << qPrintable(run.err);
}

TEST(BatchMode, DumpShowsTheWindowAfterTheChoices)
{
    // 129 Kbps is not in the list. The message has to quote an item that is, so the user can
    // correct the pick, and --dump does not soften the error.
    const ProgramRun bad = runProgram({"--batch", "--dump", "--format", "MP3 - Mpeg Layer3 Audio (*.mp3)", "--pick",
                                "ComboAudioBitrate=129 Kbps", shortClip()});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("\"128 Kbps\"")) << qPrintable(bad.err);

    const ProgramRun run = runProgram({"--batch", "--dump", "--format", "MP3 - Mpeg Layer3 Audio (*.mp3)", "--pick",
                                "ComboAudioBitrate=192 Kbps", "--volume", "3", "--uncheck", "1", shortClip(),
                                testsupport::videoOnly()});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    // The dump has to be the whole of standard output, because text around it would make the
    // parsing fail and leave an empty object.
    const QJsonObject dump = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(dump.value("CurrentOutputFormat").toString(), "MP3");
    // A sound-only format empties the video codec list, and an empty list has the index -1.
    EXPECT_EQ(dump.value("ComboVideoCodec").toObject().value("items").toArray().size(), 0);
    EXPECT_EQ(dump.value("ComboVideoCodec").toObject().value("index").toInt(), -1);
    const QJsonObject bitrate = dump.value("ComboAudioBitrate").toObject();
    // The text is looked up through the index, so the test does not depend on where 192 Kbps
    // stands in the list.
    EXPECT_EQ(bitrate.value("items").toArray().at(bitrate.value("index").toInt()).toString(), "192 Kbps");
    // One --volume 3 shows in three places that have to agree: slider position 3, label 140% and
    // level 350.
    EXPECT_EQ(dump.value("TrackBar1").toObject().value("position").toInt(), 3);
    EXPECT_EQ(dump.value("LabelVolume").toString(), "140%");
    EXPECT_EQ(dump.value("VolumeLevel").toInt(), 350);
    EXPECT_EQ(dump.value("View").toString(), "advanced");
    const QJsonArray rows = dump.value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    // --uncheck counts rows from zero: 1 cleared the second row and left the first checked.
    EXPECT_TRUE(rows[0].toObject().value("checked").toBool());
    EXPECT_FALSE(rows[1].toObject().value("checked").toBool());
    EXPECT_EQ(rows[0].toObject().value("cells").toObject().value("Video Size").toString(), "320x240");
    EXPECT_EQ(rows[0].toObject().value("cells").toObject().value("Output").toString(), "MP3");
}

TEST(BatchMode, ConvertsAndReportsEveryRow)
{
    const QString out = testsupport::freshDir("batch-out");
    // The format is given by number here and by its full text in the run further down. The same
    // clip is listed twice, but --uncheck 2 takes the third row out, so it is converted once.
    const ProgramRun run = runProgram({"--batch", "--format", "19", "--output-folder", out, "--uncheck", "2", shortClip(),
                                testsupport::videoOnly(), shortClip()});
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.err);  // the video-only row fails
    EXPECT_TRUE(run.err.contains("All Conversions Completed"));
    // Each row ends with a newline, and without SkipEmptyParts the last one would add an empty
    // fourth entry.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // The unchecked row gets its line too, so the output matches the arguments one to one.
    ASSERT_EQ(lines.size(), 3) << qPrintable(run.out);
    // A line has eight fields separated by tabs. Counted from zero, 0 is the source, 4 the format,
    // 5 the status and 7 the output path.
    const QStringList first = lines[0].split('\t');
    ASSERT_EQ(first.size(), 8);
    EXPECT_EQ(first[0], shortClip());
    EXPECT_EQ(first[4], "MP3");
    EXPECT_EQ(first[5], "Done");
    EXPECT_EQ(first[7], out + "/short-av.mp3");
    // The file itself is examined, since "Done" and the .mp3 ending would not prove that it holds
    // MP3 sound.
    EXPECT_EQ(testsupport::probeStream(testsupport::probe(first[7]), "audio").value("codec_name").toString(), "mp3");
    // value() gives an empty string for a missing field where operator[] would assert, so a short
    // line fails the test without ending it.
    EXPECT_EQ(lines[1].split('\t').value(5), "Fail-This file has no audio");
    EXPECT_EQ(lines[1].split('\t').value(7), "");
    // An empty status marks a row that was not run, and such a row does not count as a failure.
    EXPECT_EQ(lines[2].split('\t').value(5), "");

    const ProgramRun good = runProgram({"--batch", "--format", "WAV - Waveform Audio (*.wav)", "--output-folder", out,
                                 shortClip()});
    // With no failed row the status is 0, against 1 in the run above.
    EXPECT_EQ(good.exitCode, 0) << qPrintable(good.err);
    EXPECT_TRUE(good.out.endsWith(out + "/short-av.wav\n")) << qPrintable(good.out);
}
