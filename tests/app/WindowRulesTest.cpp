// The window's rules as plain functions: the order added files come in, one
// row per file, when a row's status stops being true, what a preset lacks,
// and the size a window takes on a small screen.
#include "app/WindowFit.h"
#include "convert/StatusRules.h"
#include "filelist/NaturalOrder.h"
#include "filelist/SameFile.h"
#include "profiles/ProfileRules.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using filelist::naturalCompare;

TEST(NaturalOrder, NumbersByValueEverythingElseByByte)
{
    // Each row gives two names and the sign their comparison must have. "a9b" against "a09c" shows
    // the order of the rules: 9 and 09 are equal by value, so the later b against c decides before
    // the extra zero is looked at.
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"track 2.mp3", "track 10.mp3", -1},
        {"t0001.wav", "t2000.wav", -1},
        {"06 end.flac", "01 start.flac", 1},
        {"a.mp3", "a.mp3", 0},
        {"a9", "a10", -1},
        {"a09", "a9", -1},           // equal values: the bytes decide
        {"a9b", "a09c", -1},         // ... but only when nothing else differs
        {"B.mp3", "a.mp3", -1},      // bytes: capitals first
        {"x1y2", "x1y10", -1},
        {"x", "x1", -1},
        {"99999999999999999999999", "100000000000000000000000", -1},  // longer than any integer
        {"\xff.mp3", "a.mp3", 1},    // a byte that is not UTF-8 is just a byte
        {"1.mp3", "a.mp3", -1},
    };
    // Every pair is compared both ways, because a sort needs the swapped call to give the opposite
    // sign. The result is reduced to -1, 0 or 1 first, since its size carries no promise.
    for (const auto& c : cases) {
        const int forward = naturalCompare(c.a, c.b);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << c.a << " / " << c.b;
        const int back = naturalCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
    }
    // The capital T puts T3 before the three lower-case names, which then go by value as 1, 2, 10.
    // Plain byte order would have put t10 before t2.
    EXPECT_EQ(filelist::inNaturalOrder({"t10", "t2", "t1", "T3"}), (QList<QByteArray>{"T3", "t1", "t2", "t10"}));
}

TEST(SameFile, OneFileHoweverItsPathIsSpelt)
{
    const QString folder = testsupport::freshDir("same-file-rule");
    const QByteArray file = QFile::encodeName(folder + "/movie.mkv");
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. The file has to exist before its identity can be read.
    QFile(folder + "/movie.mkv").open(QIODevice::WriteOnly);
    const QByteArray other = QFile::encodeName(folder + "/other.mkv");
    QFile(folder + "/other.mkv").open(QIODevice::WriteOnly);
    // A symbolic link and a hard link give the same file two more names, which no comparison of
    // path texts would reveal.
    ASSERT_EQ(::symlink(file.constData(), (folder + "/link.mkv").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::link(file.constData(), (folder + "/hard.mkv").toLocal8Bit().constData()), 0);
    // Every path in this test goes through the same two steps, its identity first and the key made
    // from that, so the guard compares files and not spellings.
    auto key = [](const QByteArray& path) { return filelist::fileKeyOf(convert::fileIdentityOf(path)); };

    filelist::SameFileGuard guard;
    guard.addRow(key(file));
    for (const QByteArray& spelt : {QFile::encodeName(folder + "/./movie.mkv"), QFile::encodeName(folder + "/link.mkv"),
                                    QFile::encodeName(folder + "/hard.mkv")})
        EXPECT_TRUE(guard.refuses(key(spelt))) << spelt.constData();
    EXPECT_FALSE(guard.refuses(key(other)));
    // a file that cannot be examined is never taken for another
    EXPECT_FALSE(guard.refuses(key(QFile::encodeName(folder + "/gone.mkv"))));
    // Two missing keys must not count as equal, although two empty std::optional values do compare
    // equal in C++. Otherwise the second file that cannot be examined would be refused as a copy
    // of the first.
    guard.addRow(std::nullopt);
    EXPECT_FALSE(guard.refuses(std::nullopt));
    // a row with settings of its own leaves the file free for another row
    filelist::SameFileGuard own;
    own.addRow(key(file), true);
    EXPECT_FALSE(own.refuses(key(file)));
}

TEST(StatusRules, AResultStandsForItsSettingsAnErrorForItsFile)
{
    convert::JobChoices choices;
    choices.outputEntry = "MP3 - Mpeg Layer3 Audio (*.mp3)";
    choices.audioBitrate = {"128 Kbps", 7};
    // This key is the baseline: the settings below either leave it as it is or have to change it.
    const QString made = convert::resultSettingsKey(choices);
    convert::JobChoices where = choices;
    where.outputFolder = "/elsewhere";
    where.keepDates = true;
    EXPECT_EQ(convert::resultSettingsKey(where), made) << "where the output goes makes no other result";
    // Each entry changes one setting on a fresh copy of the choices, so a setting left out of the
    // key shows up by itself and is not hidden by another change.
    const std::function<void(convert::JobChoices&)> changes[] = {
        [](convert::JobChoices& c) { c.outputEntry = "WAV - Waveform Audio (*.wav)"; },
        [](convert::JobChoices& c) { c.audioBitrate = {"192 Kbps", 9}; },
        [](convert::JobChoices& c) { c.volumeLevel = 300; },
        [](convert::JobChoices& c) { c.loudness = 23; },
        [](convert::JobChoices& c) { c.videoFramerate.index = 1; },
    };
    for (const auto& change : changes) {
        convert::JobChoices now = choices;
        change(now);
        EXPECT_NE(convert::resultSettingsKey(now), made);
    }

    // Any text that differs from the first key will do here, as it stands for the key of changed
    // settings.
    const QString other = made + "x";
    for (const char* status : {"Done", "Fail", "Abort", "Fail-This file has no audio", "Skipped"}) {
        EXPECT_TRUE(convert::resultOutdated(status, made, other)) << status;
        EXPECT_FALSE(convert::resultOutdated(status, made, made)) << status;
        // An empty key means the settings behind the result are unknown, and then the status is
        // kept.
        EXPECT_FALSE(convert::resultOutdated(status, QString(), other)) << status << ": settings not known";
        EXPECT_TRUE(convert::statusClearedOnAdd(status, false)) << status;
    }
    // These are not results of a conversion, so changed settings do not make them outdated: an
    // error, an empty status and a running percentage.
    for (const char* status : {"Error", "", "37%"}) EXPECT_FALSE(convert::resultOutdated(status, made, other));
    EXPECT_FALSE(convert::statusClearedOnAdd("Error", false));
    // The second argument makes the difference for "Error" alone; the result statuses above are
    // cleared even when it is false.
    EXPECT_TRUE(convert::statusClearedOnAdd("Error", true));
    EXPECT_EQ(convert::runStatusPanelText(true), "Converting");
    EXPECT_EQ(convert::runStatusPanelText(false), "Ready");
}

TEST(PresetCheck, WhatAPresetLacksIsFoundBeforeAnythingApplies)
{
    const ListState start = profiles::startingLists();
    const QString mp4 = "MP4 - MPEG4 Video (*.mp4)";
    // The state is passed in and the outcome comes back as a value, so the same starting lists
    // serve every check in this test.
    EXPECT_TRUE(profiles::checkPreset(start, mp4, false, {{ListId::VideoCodec, "H264"}}).applies());
    EXPECT_TRUE(profiles::checkPreset(start, "No Such Entry (*.xyz)", false, {}).entryMissing);
    const profiles::PresetCheck check =
        profiles::checkPreset(start, mp4, false, {{ListId::VideoSize, "9999 x 9999 (Giant)"}, {ListId::VideoCodec, "H264"}});
    // H264 is on offer for this entry, as the first check showed, so the impossible size is the
    // one item reported. The ASSERT protects the index in the next line.
    ASSERT_EQ(check.missing.size(), 1u);
    EXPECT_EQ(check.missing[0].text, "9999 x 9999 (Giant)");
    // an item that only a pick before it brings: found in its turn
    const profiles::PresetCheck wav =
        profiles::checkPreset(start, "WAV - Waveform Audio (*.wav)", false, {{ListId::VideoCodec, "H264"}});
    // The codec has to be looked up in the lists as they are after WAV is picked, not in the
    // starting lists.
    EXPECT_FALSE(wav.applies()) << "a sound-only entry has no video codec";
}

TEST(WindowFit, TheLargestWindowThatFitsWhereTheFixedOneDoesNot)
{
    const QSize client(760, 540);
    // The frame adds 4 + 4 = 8 pixels to the width and 30 + 4 = 34 to the height, so the full
    // window needs 768 x 574.
    const QMargins frame(4, 30, 4, 4);
    const WindowFit roomy = fitWindow(client, QSize(1366, 728), frame);
    EXPECT_TRUE(roomy.fits);
    EXPECT_EQ(roomy.clientSize, client);
    // 1366 x 768 at a scale of 1.5, a 40-pixel panel: 910 x 485 left
    const WindowFit scaled = fitWindow(client, QSize(910, 485), frame);
    EXPECT_FALSE(scaled.fits);
    // Each direction is limited separately: 910 - 8 = 902 leaves room for the full width of 760,
    // while 485 - 34 = 451 cuts the height.
    EXPECT_EQ(scaled.clientSize, QSize(760, 451));
    const WindowFit tiny = fitWindow(client, QSize(400, 280), frame);
    // Here both directions are cut: 400 - 8 = 392 and 280 - 34 = 246.
    EXPECT_EQ(tiny.clientSize, QSize(392, 246));
    // 768 x 574 is the client plus its frame to the pixel, so the comparison has to accept
    // equality.
    EXPECT_TRUE(fitWindow(client, QSize(768, 574), frame).fits) << "exactly the size";
}
