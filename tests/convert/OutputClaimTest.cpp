// Claims on output names between runs sharing a folder: the rule that says
// when a claim still holds, and the claim files themselves in a real folder.
#include "convert/OutputClaim.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace convert;

namespace {

constexpr int64_t kMinuteNs = int64_t(60) * 1000000000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets a file's modification time `minutes` into the past, as a run that
// stopped touching it that long ago leaves it.
bool ageBy(const QString& path, int minutes)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= minutes * 60;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

}  // namespace

TEST(OutputClaim, WhenAClaimStillKeepsTheNameFromThisRun)
{
    struct Case {
        const char* name;
        ClaimSight sight;
        bool held;
        bool leftOverAfterAnHour;
    };
    const Case cases[] = {
        {"fresh, another host", {false, false, false, kMinuteNs}, true, false},
        {"fresh, another host, lock free", {false, false, true, kMinuteNs}, true, false},
        {"just under 5 minutes, another host", {false, false, true, 5 * kMinuteNs - 1}, true, false},
        {"5 minutes untouched, another host", {false, false, false, 5 * kMinuteNs}, false, false},
        {"an hour untouched", {false, false, false, 60 * kMinuteNs}, false, true},
        {"this host, its process lives", {true, false, true, kMinuteNs}, true, false},
        {"this host, process gone, lock held", {true, true, false, kMinuteNs}, true, false},
        {"this host, process gone, lock free", {true, true, true, 0}, false, true},
        {"touched in the future (clock step)", {false, false, true, -10 * kMinuteNs}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claimStillHeld(c.sight), c.held) << c.name;
        EXPECT_EQ(claimLeftOver(c.sight, 60 * kMinuteNs), c.leftOverAfterAnHour) << c.name;
    }
}

TEST(OutputClaim, ClaimFileNamesAndText)
{
    EXPECT_EQ(claimFileName("clip.mp4", 255), ".clipvale-claim-clip.mp4");
    // a name that leaves no room for the prefix is stood for by its digest
    const QByteArray longName(250, 'x');
    const QByteArray digest = claimFileName(longName, 255);
    EXPECT_TRUE(isClaimFileName(digest));
    EXPECT_LE(digest.size(), 255);
    EXPECT_NE(digest, claimFileName(QByteArray(249, 'x') + 'y', 255));
    EXPECT_FALSE(isClaimFileName(".clipvale-claim-"));
    EXPECT_FALSE(isClaimFileName("clip.mp4"));

    const ClaimHolder holder{"node-7", 4242, "2026-01-02T03:04:05Z"};
    const auto read = parseClaimFile(claimFileText(holder));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->host, "node-7");
    EXPECT_EQ(read->pid, 4242);
    EXPECT_TRUE(claimedElsewhereReason(read).contains("node-7"));
    for (const QByteArray text : {QByteArray(), QByteArray("holiday video\n"), QByteArray("{\"host\":1}")})
        EXPECT_FALSE(parseClaimFile(text)) << text.constData();
}

// Two runs in one process stand for two workers: a claim made by one keeps
// the name from the other until it is let go or left untouched 5 minutes.
TEST(OutputClaim, ClaimsInAFolderKeepOthersOutUntilLetGoOrStale)
{
    const QString folder = testsupport::freshDir("output-claims");
    const QByteArray output = QFile::encodeName(folder) + "/clip.mp4";
    const QString claimPath = folder + "/.clipvale-claim-clip.mp4";
    OutputClaims first, second;

    ASSERT_EQ(first.claim(0, output).answer, OutputClaims::Answer::Claimed);
    const auto holder = parseClaimFile(readAll(claimPath));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, qint64(::getpid()));

    const OutputClaims::Result refused = second.claim(3, output);
    EXPECT_EQ(refused.answer, OutputClaims::Answer::HeldElsewhere);
    EXPECT_TRUE(refused.reason.startsWith("Another run is converting this file")) << qPrintable(refused.reason);
    ASSERT_TRUE(ageBy(claimPath, 4));
    EXPECT_EQ(second.claim(3, output).answer, OutputClaims::Answer::HeldElsewhere) << "4 minutes are not stale";

    // stale: the second run takes it over, and the first no longer removes it
    ASSERT_TRUE(ageBy(claimPath, 2));
    EXPECT_EQ(second.claim(3, output).answer, OutputClaims::Answer::Claimed);
    first.release(0);
    EXPECT_TRUE(QFile::exists(claimPath));
    EXPECT_EQ(first.claim(0, output).answer, OutputClaims::Answer::HeldElsewhere);
    second.release(3);
    EXPECT_FALSE(QFile::exists(claimPath));
    // nothing else is left in the folder: no clock file, no claim moved aside
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // a user's own file of that name is neither taken nor moved
    {
        QFile own(claimPath);
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("my notes\n");
    }
    ASSERT_TRUE(ageBy(claimPath, 600));
    EXPECT_EQ(first.claim(0, output).answer, OutputClaims::Answer::NotClaimed);
    first.sweepFolder(QFile::encodeName(folder), 0);
    EXPECT_EQ(readAll(claimPath), "my notes\n");
    // no folder: nothing claimed, the job's own path tells why
    EXPECT_EQ(first.claim(0, QFile::encodeName(folder) + "/gone/clip.mp4").answer, OutputClaims::Answer::NotClaimed);
}
