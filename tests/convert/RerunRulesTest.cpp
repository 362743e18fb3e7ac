// The rules that make a second run over a library safe, without a window:
// the names rows get as if the output folders were empty, what counts as a
// complete earlier output, the sub-folder a row from an added folder goes
// to (and the links it must not follow), and the date an output keeps.
#include "convert/RerunRules.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace convert;

namespace {

// Turns a Qt path into the UTF-8 bytes that the convert functions and the POSIX calls take. Where
// constData() is passed straight to a call, the temporary array lives until that full expression
// ends, so the pointer must not be kept longer.
QByteArray bytes(const QString& text)
{
    return text.toUtf8();
}

// Leaves an empty file at the path, cutting an existing one to zero length. A failed ASSERT
// returns from this helper and not from the test, which then goes on without the file.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(RerunRules, NamesInListOrderAsIfTheFoldersWereEmpty)
{
    const QList<QByteArray> sources = {"/in/a/track.flac", "/in/b/track.flac", "/in/c/track.wav",
                                       "/in/clip",         "/in/d/track.flac", "/in/x.y.avi"};
    // rows 0..2 share a folder, row 4 has one of its own
    const QList<QByteArray> folders = {"/out", "/out", "/out", "/out", "/out/d", "/out"};
    // Clashes are counted on the finished output name within one folder, so track.wav becomes
    // track-2.mp3 although its source suffix differs from the two .flac rows. Just the last suffix
    // is replaced (x.y.avi gives x.y.mp3), and clip, which has none, gains one.
    EXPECT_EQ(namesAsIfEmpty(sources, folders, ".mp3"),
              (QList<QByteArray>{"/out/track.mp3", "/out/track-1.mp3", "/out/track-2.mp3", "/out/clip.mp3",
                                 "/out/d/track.mp3", "/out/x.y.mp3"}));
}

TEST(RerunRules, CompleteOutputs)
{
    const int64_t second = 1000000;
    // The fields read: the file opens, has a picture, has sound, and its length in microseconds.
    const MediaFacts av{true, true, true, 30 * second};
    struct Case {
        const char* what;
        MediaFacts existing;
        ExpectedStreams expected;
        int64_t sourceUs;
        bool complete;
    };
    // The length may differ by exactly one second either way: 29,000,000 us against 30,000,000
    // passes, while 28,999,999 and 31,000,001 fail. An unknown output length fails against a known
    // source length but passes when the source length is unknown too, since there is then nothing
    // to compare.
    const Case cases[] = {
        {"same streams and length", av, {true, true}, 30 * second, true},
        {"within one second", {true, true, true, 29 * second}, {true, true}, 30 * second, true},
        {"one second and more short: truncated", {true, true, true, 29 * second - 1}, {true, true}, 30 * second, false},
        {"longer by more than a second", {true, true, true, 31 * second + 1}, {true, true}, 30 * second, false},
        {"does not open", {false, false, false, kNoTimeValue}, {false, true}, 30 * second, false},
        {"sound missing", {true, true, false, 30 * second}, {true, true}, 30 * second, false},
        {"picture missing", {true, false, true, 30 * second}, {true, true}, 30 * second, false},
        {"extra stream is fine", av, {false, true}, 30 * second, true},
        {"output length unknown", {true, true, true, kNoTimeValue}, {true, true}, 30 * second, false},
        {"source length unknown", {true, true, true, kNoTimeValue}, {true, true}, kNoTimeValue, true},
    };
    for (const Case& c : cases) EXPECT_EQ(isCompleteOutput(c.existing, c.expected, c.sourceUs), c.complete) << c.what;

    TOutputOptions audioOnly;
    audioOnly.DisableVideo = true;
    // What to expect depends on both the options and the source. Turning video off drops a picture
    // the source has, and a silent source asks for no sound even with default options, so its
    // output is not called incomplete for lacking it.
    const ExpectedStreams fromAv = streamsTheJobMakes(audioOnly, av);
    EXPECT_FALSE(fromAv.video);
    EXPECT_TRUE(fromAv.audio);
    const ExpectedStreams fromSilent = streamsTheJobMakes(TOutputOptions{}, {true, true, false, second});
    EXPECT_TRUE(fromSilent.video);
    EXPECT_FALSE(fromSilent.audio);
}

TEST(RerunRules, RelativeSubFolders)
{
    struct Case {
        QByteArray source, base;
        // No value means the source lies outside the base; an empty value means it lies directly
        // in it. The two must stay distinct.
        std::optional<QByteArray> relative;
    };
    // Paths are compared after "." and ".." are resolved, and by whole components.
    // /x/./Music/../Music/t.mp3 against /x/Music/. leaves an empty remainder, /x/../y is really
    // /y, and /xy merely shares its first letters with /x.
    const Case cases[] = {
        {"/x/Music/Artist/Album/track.mp3", "/x", QByteArray("Music/Artist/Album")},
        {"/x/Music/Artist/Album/track.mp3", "/x/", QByteArray("Music/Artist/Album")},
        {"/x/track.mp3", "/x", QByteArray("")},
        {"/x/./Music/../Music/t.mp3", "/x/Music/.", QByteArray("")},
        {"/xy/track.mp3", "/x", std::nullopt},
        {"/x/../y/track.mp3", "/x", std::nullopt},
        {"/other/track.mp3", "/x", std::nullopt},
        {"/track.mp3", "/", QByteArray("")},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeSubFolder(c.source, c.base), c.relative) << c.source.constData();
}

TEST(RerunRules, SubFoldersAreMadeButNeverThroughALinkLeadingOut)
{
    const QString out = testsupport::freshDir("subfolders-out");
    const QString outside = testsupport::freshDir("subfolders-outside");
    QDir().mkpath(out + "/inner");
    ASSERT_EQ(::symlink(bytes(outside).constData(), bytes(out + "/away").constData()), 0);
    ASSERT_EQ(::symlink(bytes(out + "/inner").constData(), bytes(out + "/near").constData()), 0);
    touch(out + "/file");

    // Three missing levels are made by one call.
    SubFolder made = makeOutputSubFolder(bytes(out), "Music/Artist/Album");
    EXPECT_EQ(made.error, "");
    EXPECT_EQ(made.path, bytes(out + "/Music/Artist/Album"));
    EXPECT_TRUE(QFileInfo(out + "/Music/Artist/Album").isDir());
    EXPECT_EQ(makeOutputSubFolder(bytes(out), "Music/Artist").error, "") << "an existing folder is fine";
    EXPECT_EQ(makeOutputSubFolder(bytes(out), "").path, bytes(out)) << "files added one by one";

    made = makeOutputSubFolder(bytes(out), "near/Album");
    EXPECT_EQ(made.error, "") << "a link that stays inside is followed";
    EXPECT_TRUE(QFileInfo(out + "/inner/Album").isDir());

    made = makeOutputSubFolder(bytes(out), "away/Album");
    EXPECT_TRUE(made.error.contains("leads out of the output folder")) << made.error.toStdString();
    // Checking the message alone would not do: a folder made through the link before the refusal
    // would still be a write outside.
    EXPECT_FALSE(QFileInfo::exists(outside + "/Album")) << "nothing is created outside";

    EXPECT_TRUE(makeOutputSubFolder(bytes(out), "file/Album").error.contains("is not a folder"));
    EXPECT_EQ(makeOutputSubFolder(bytes(out), "file/Album").failure, clipvale::engine::FailureKind::Other);

    // a scheduler may run the row again once the folder is back
    made = makeOutputSubFolder(bytes(out + "/gone"), "Album");
    // The missing part is the output folder itself, not a level below it, so it is reported with
    // its own failure kind and not created on the way to Album.
    EXPECT_EQ(made.failure, clipvale::engine::FailureKind::OutputFolderMissing);
    EXPECT_EQ(made.error, "The output folder does not exist");

    // Root passes over permission bits and could create the folder despite mode 0555, so the check
    // runs for ordinary users. The mode is put back afterwards so that the folder can be written
    // to again.
    if (::geteuid() != 0) {
        QDir().mkpath(out + "/locked");
        ::chmod(bytes(out + "/locked").constData(), 0555);
        made = makeOutputSubFolder(bytes(out), "locked/Album");
        EXPECT_TRUE(made.error.startsWith("Cannot create the output sub-folder")) << made.error.toStdString();
        ::chmod(bytes(out + "/locked").constData(), 0755);
    }
}

TEST(RerunRules, OutputsTakeTheSourcesModificationTime)
{
    const QString dir = testsupport::freshDir("dates");
    touch(dir + "/source");
    touch(dir + "/output");
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time. Its odd nanoseconds would expose a copy that keeps whole seconds or microseconds.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bytes(dir + "/source").constData(), old, 0), 0);
    ASSERT_TRUE(copyModificationTime(bytes(dir + "/source"), bytes(dir + "/output")));
    struct stat st {};
    ASSERT_EQ(::stat(bytes(dir + "/output").constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    // The output exists here, so the false result comes from the source that cannot be read.
    EXPECT_FALSE(copyModificationTime(bytes(dir + "/missing"), bytes(dir + "/output")));
}
