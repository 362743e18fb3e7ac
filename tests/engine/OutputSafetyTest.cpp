// No file is lost or mistaken: temporary names that fit, a final step that
// never replaces a file when told not to, dead runs' temporaries cleaned up
// and live ones left alone, a source cut under the reader is a failure, every
// failure says why in plain words, and names are bytes.
#include "engine/module/common/FailureReason.h"
#include "engine/module/common/FileAge.h"
#include "engine/module/output/OutputCommit.h"
#include "engine/module/transcode/TranscodeSource.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <set>

using namespace enginetest;
using namespace clipvale::engine::transcode;
using clipvale::engine::createFfmpegTranscoder;
namespace fs = std::filesystem;

namespace {

// Sixty seconds at 25 frames a second, 1500 pictures, so that a job reading it is still under way
// when a test cuts the source or sends a signal, and so that its output outgrows a small disk.
std::string longClip()
{
    return cachedMedia("long.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
        "-ac 2 -c:v mpeg4 -q:v 8 -c:a aac -shortest");
}

// Records like NoticeRecorder and runs `atFirstProgress` on the job's own
// thread at the first progress notice: the job waits for it, so whatever it
// does happens while the conversion is under way.
class HookedRecorder final : public clipvale::engine::TranscodeListener {
public:
    // Runs on the job's thread, not the test's, so it has to be set before start(). It may be left
    // empty.
    std::function<void()> atFirstProgress;
    // m_fired is set before the hook runs, so the hook is called once at most. The first notice
    // reaches m_inner after the hook has returned; later ones end at the check above it, so
    // inner().progress holds one entry at most and cannot be used to judge a job's progress.
    void onProgress(const TProgressInfo& info) override
    {
        if (m_fired) return;
        m_fired = true;
        if (atFirstProgress) atFirstProgress();
        m_inner.onProgress(info);
    }
    // Termination notices pass through unfiltered, since convertWithHook takes the job's result
    // from them.
    void onTerminate(const TTerminateInfo& info) override { m_inner.onTerminate(info); }
    NoticeRecorder& inner() { return m_inner; }
    bool fired() const { return m_fired; }

private:
    // Written on the job's thread. convertWithHook reads it after waitDone() and stop(true), when
    // the job has ended, so a plain bool does.
    bool m_fired = false;
    NoticeRecorder m_inner;
};

// Runs one job from adding the task to its termination notice, with the hook called in between.
// `added` and `accepted` tell how far it came. When the task or its output is refused, it returns
// early and leaves *fired untouched, so callers start that flag at false and assert it before they
// judge the result: without the hook, the situation under test never arose.
Conversion convertWithHook(const std::string& input, const std::string& output, const TOutputOptions& options,
                           const std::function<void()>& atFirstProgress, bool* fired = nullptr)
{
    av_log_set_level(AV_LOG_QUIET);
    Conversion conversion;
    auto transcoder = createFfmpegTranscoder();
    HookedRecorder recorder;
    // Hook and listener are both in place before start(), as the first progress notice may come at
    // any moment after it.
    recorder.atFirstProgress = atFirstProgress;
    transcoder->setListener(&recorder);
    TInputOptions in;
    int task = addTask(*transcoder, input, in);
    conversion.added = task >= 0;
    if (!conversion.added) return conversion;
    TFailure refusal;
    conversion.accepted = transcoder->setOutputFile(task, output, options, refusal);
    conversion.error = refusal.Text;
    if (!conversion.accepted) return conversion;
    EXPECT_TRUE(transcoder->start(1));
    EXPECT_TRUE(recorder.inner().waitDone()) << "conversion did not end: " << output;
    // The recorder is declared after the transcoder and so destroyed before it. Stopping here ends
    // the work while the listener still exists, and the notices below are read once no job adds to
    // them.
    transcoder->stop(true);
    // A task without a notice leaves conversion.result at its defaults, which the callers' checks
    // then report as a failure.
    for (const TTerminateInfo& t : recorder.inner().terminates)
        if (t.TaskIndex == task) conversion.result = t;
    if (fired) *fired = recorder.fired();
    return conversion;
}

// With noReplace false, a file at the output's name may be replaced. With true, the finished
// output has to move on to a free name.
TOutputOptions mpeg4(bool noReplace = false)
{
    return outputOptions([noReplace](TOutputOptions& o) {
        o.VideoCodec = "mpeg4";
        o.NoReplace = noReplace;
    });
}

// Leaves the picture out, so a source with sound alone is enough.
TOutputOptions mp3Only()
{
    return outputOptions([](TOutputOptions& o) {
        o.DisableVideo = true;
        o.AudioCodec = "libmp3lame";
    });
}

// Sorts after adding the two entries, because they do not always come first: "-b" sorts before "."
// as '-' is 45 and '.' is 46, while ".clipvale-tmp-..." sorts after "..". Expected lists go
// through here as well, so both sides of a comparison have the same order.
std::vector<std::string> withParents(std::vector<std::string> names)
{
    names.push_back(".");
    names.push_back("..");
    std::sort(names.begin(), names.end());
    return names;
}

// `ls -a`: every entry, "." and ".." included, sorted.
std::vector<std::string> listAll(const fs::path& folder)
{
    return withParents(folderEntries(folder));
}

}  // namespace

// The name is the prefix, a host, a process number, sixteen lowercase hex digits, ".part" and at
// most one extension. A host may itself hold hyphens and dots, so the number and the digits have
// to be found from the right: "node-7.lab-4194304-0123456789abcdef" gives host "node-7.lab" and
// process 4194304, not host "node". A number with a leading zero is refused. What passes here may
// be deleted as a left-over, so a loose match would cost users their files.
TEST(TemporaryNames, OnlyTheExactFormCountsAsOurs)
{
    struct Case {
        const char* name;
        bool ours;
        const char* host;
        long pid;
    } cases[] = {
        {".clipvale-tmp-box-123-0123456789abcdef.part.mp4", true, "box", 123},
        {".clipvale-tmp-node-7.lab-4194304-0123456789abcdef.part.mkv", true, "node-7.lab", 4194304},
        {".clipvale-tmp-box-1-0123456789abcdef.part", true, "box", 1},  // output without an extension
        {".clipvale-tmp-box-9-0123456789abcdef.part.part", true, "box", 9},
        {".clipvale-tmp-b_x-9-ffffffffffffffff.part.mp4", true, "b_x", 9},
        {"clipvale-tmp-box-123-0123456789abcdef.part.mp4", false, "", 0},   // not hidden
        {".clipvale-tmp-box-123-0123456789ABCDEF.part.mp4", false, "", 0},  // our tokens are lowercase
        {".clipvale-tmp-box-123-0123456789abcde.part.mp4", false, "", 0},   // fifteen digits
        {".clipvale-tmp-box-123-0123456789abcdef0.part.mp4", false, "", 0}, // seventeen
        {".clipvale-tmp-box-0123-0123456789abcdef.part.mp4", false, "", 0},
        {".clipvale-tmp--123-0123456789abcdef.part.mp4", false, "", 0},     // no host
        {".clipvale-tmp-box--0123456789abcdef.part.mp4", false, "", 0},     // no process
        {".clipvale-tmp-box 1-123-0123456789abcdef.part.mp4", false, "", 0},
        {".clipvale-tmp-box-123-0123456789abcdef.part.tar.gz", false, "", 0},
        {".clipvale-tmp-box-123-0123456789abcdef.part.mp4.bak", false, "", 0},
        {".clipvale-tmp-box-123-0123456789abcdef.partial.mp4", false, "", 0},
        // what earlier versions wrote, and users' own files that look like it
        {".clip.0123abcd.part.mp4", false, "", 0},
        {".notes.20240101.part.txt", false, "", 0},
        {".holiday.20231231.part.mp4", false, "", 0},
        {"", false, "", 0},
        {".", false, "", 0},
    };
    for (const Case& c : cases) {
        TemporaryOwner owner;
        EXPECT_EQ(isTemporaryOutputName(c.name, &owner), c.ours) << c.name;
        // The owner of a refused name is not looked at, so host and pid in those rows are mere
        // fillers.
        if (!c.ours) continue;
        EXPECT_EQ(owner.host, c.host) << c.name;
        EXPECT_EQ(owner.pid, c.pid) << c.name;
    }
}

// Builds names and reads them back with isTemporaryOutputName, so that writer and cleaner agree on
// the form. If they drifted apart, a killed run's files would stay for good.
TEST(TemporaryNames, CarryThisHostTheProcessAndTheOutputsExtension)
{
    const std::string host = temporaryHostName();
    ASSERT_FALSE(host.empty());
    struct Case {
        std::string output;
        std::string extension;
    } cases[] = {
        {"clip.mp4", ".mp4"},
        {std::string(250, 'a') + ".mkv", ".mkv"},  // the output's stem is not part of it
        {"x\xff .avi", ".avi"},
        {"noext", ""},
    };
    for (const Case& c : cases) {
        // 255 is the longest name allowed, in bytes. The second output has 250 + 4 = 254 of them,
        // so a hidden name built around its stem would not fit; leaving the stem out keeps the
        // length independent of it.
        const std::string hidden = temporaryOutputName(c.output, host, 4242, "0123456789abcdef", 255);
        TemporaryOwner owner;
        ASSERT_TRUE(isTemporaryOutputName(hidden, &owner)) << hidden;
        EXPECT_EQ(owner.host, host);
        EXPECT_EQ(owner.pid, 4242);
        // Compares the tail of the name. For "noext" the tail is empty and the comparison holds by
        // itself.
        EXPECT_EQ(hidden.substr(hidden.size() - c.extension.size()), c.extension);
    }
    // The extension is kept whole or the name is not made at all: the dot and 250 letters are 251
    // bytes, ".part" brings them to 256, past 255 before prefix and host are counted. The empty
    // string says that no name fits.
    EXPECT_EQ(temporaryOutputName("x." + std::string(250, 'e'), host, 1, "0123456789abcdef", 255), "");
}

// The source's stem decides whether a number at the end is a counter. For "x-3" from source "x"
// the rest is "-3", so n = 1 gives 3 + 1 = 4. For "clip-2023" from "clip-2023" nothing is left
// over, the year belongs to the name, and "-1" is added. The counter goes before the last
// extension, and the bytes around it, even a blank, stay as they are.
TEST(OutputNames, TakenNamesGoOnWithTheProgramsCounter)
{
    struct Case {
        const char* output;
        const char* source;
        int n;
        const char* expected;
    } cases[] = {
        {"/o/x.mp4", "/s/x.avi", 1, "/o/x-1.mp4"},
        {"/o/x.mp4", "/s/x.avi", 2, "/o/x-2.mp4"},
        {"/o/x-3.mp4", "/s/x.avi", 1, "/o/x-4.mp4"},  // the program had counted to 3
        {"/o/clip-2023.mp4", "/s/clip-2023.avi", 1, "/o/clip-2023-1.mp4"},
        {"/o/clip-03.mp4", "/s/clip.avi", 1, "/o/clip-03-1.mp4"},  // not a counter the program writes
        {"/o/other.mp4", "/s/x.avi", 1, "/o/other-1.mp4"},
        {"/o/a.b.mkv", "/s/a.b.avi", 1, "/o/a.b-1.mkv"},
        {"/o/noext", "/s/noext", 1, "/o/noext-1"},
        {"x\xff .mp4", "x\xff .avi", 1, "x\xff -1.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(counterName(c.output, c.source, c.n), c.expected) << c.output;
}

// Passes each method in by hand, so all three run in the same kind of folder and have to keep the
// same promise: a taken name is reported as such, a free one gets the file.
TEST(OutputPlacing, EveryMethodRefusesATakenNameAndMovesOntoAFreeOne)
{
    const PlaceMethod methods[] = {PlaceMethod::RenameNoReplace, PlaceMethod::LinkThenUnlink,
                                   PlaceMethod::CheckThenRename};
    for (PlaceMethod method : methods) {
        for (bool taken : {false, true}) {
            auto folder = freshDir("place");
            const fs::path from = folder / ".clipvale-tmp-h-1-0123456789abcdef.part.mp4", to = folder / "x.mp4";
            writeAll(from, "new output");
            if (taken) writeAll(to, "somebody's file");
            // -1 is no errno value, so a label showing it means the call left the variable alone.
            int error = -1;
            const Placed placed = placeWithoutReplacing(from.string(), to.string(), method, error);
            const std::string label = std::to_string(int(method)) + (taken ? " taken" : " free");
            if (taken) {
                // A refusal has to leave both files whole: the other file because it is
                // somebody's, the new output because it is still to be placed under the next name.
                EXPECT_EQ(placed, Placed::Taken) << label;
                EXPECT_EQ(readAll(to), "somebody's file") << label;
                EXPECT_EQ(readAll(from), "new output") << label;
            } else {
                EXPECT_EQ(placed, Placed::Done) << label << " errno " << error;
                EXPECT_EQ(readAll(to), "new output") << label;
                // The listing shows that the hidden name is gone as well. With LinkThenUnlink the
                // file has two names for a moment, and a forgotten unlink would pass the content
                // check above.
                EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"x.mp4"}) << label;
            }
        }
    }
}

// With ".mp3" these names have 241, 248, 254 and 254 bytes, all within 255, so the output must be
// accepted, yet there is little or no room to add anything to them for a temporary name. The last
// stem is 125 characters but 250 bytes, as the limit counts bytes.
TEST(OutputNames, StemsUpToTheFileSystemsLimitConvertUnderTheirOwnName)
{
    const std::string eAcute = "\xc3\xa9";
    std::string wide;
    for (int i = 0; i < 125; ++i) wide += eAcute;
    for (const std::string& stem : {std::string(237, 's'), std::string(244, 's'), std::string(250, 's'), wide}) {
        auto folder = freshDir("longstem");
        const std::string output = (folder / (stem + ".mp3")).string();
        Conversion result = convert(audioOnly(), output, mp3Only());
        ASSERT_TRUE(result.added && result.accepted) << result.error;
        EXPECT_TRUE(succeeded(result)) << stem.size() << ": " << result.result.ExceptionMsg;
        EXPECT_EQ(result.result.OutputFileName, output);
        // One entry under the full name: neither shortened nor accompanied by a temporary file.
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{stem + ".mp3"}) << stem.size();
    }
}

// The name is free when the job is accepted and taken at its first progress notice, so a check
// made at the start cannot notice it; the final step has to. In the second row "x.mp4" and
// "x-1.mp4" are both taken, which makes the search go on to "x-2.mp4".
TEST(OutputNoReplace, AFileThatAppearsAtTheNameMeanwhileIsKeptAndTheOutputTakesTheNextName)
{
    struct Case {
        bool noReplace;
        std::vector<std::string> intruders;  // created while the row converts
        std::string written;                 // the output's name at the end
    } cases[] = {
        {true, {"x.mp4"}, "x-1.mp4"},
        {true, {"x.mp4", "x-1.mp4"}, "x-2.mp4"},
        {false, {"x.mp4"}, "x.mp4"},  // replacing allowed: the program's "Overwrite"
    };
    for (const Case& c : cases) {
        auto folder = freshDir("noreplace");
        bool fired = false;
        Conversion result = convertWithHook(
            videoWithSound(), (folder / "x.mp4").string(), mpeg4(c.noReplace),
            [&] {
                for (const std::string& name : c.intruders) writeAll(folder / name, "intruder " + name);
            },
            &fired);
        ASSERT_TRUE(fired);
        ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
        EXPECT_EQ(result.result.OutputFileName, (folder / c.written).string());
        // An intruder is a line of text, so finding a video stream proves that the conversion's
        // own output lies at this name.
        EXPECT_EQ(probe((folder / c.written).string(), "v:0")["codec_name"], "mpeg4");
        std::vector<std::string> expected = c.intruders;
        // In the third row the output replaced the intruder and both share "x.mp4", which must be
        // expected once, not twice.
        if (std::find(expected.begin(), expected.end(), c.written) == expected.end()) expected.push_back(c.written);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listAll(folder), withParents(expected));
        for (const std::string& name : c.intruders)
            if (name != c.written) {
                EXPECT_EQ(readAll(folder / name), "intruder " + name) << "untouched";
            }
    }
}

// One file for each reason to keep a temporary: a living process, a held lock, another host, not
// being a regular file, being the job's source. Only `dead` has none of them, so it alone may go.
// The job cleans its output folder by itself; the hook cleans again while the job's own temporary
// exists.
TEST(StaleTemporaries, OnlyThisHostsTemporariesOfGoneProcessesNobodyHoldsAreRemoved)
{
    av_log_set_level(AV_LOG_QUIET);
    auto folder = freshDir("stale");
    const std::string host = temporaryHostName();
    // A process number that was in use a moment ago and is gone now.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and buffers the child shares with the test program, which
    // would otherwise run or be printed twice.
    if (gone == 0) ::_exit(0);
    // An ended child keeps its process number until it is waited for and would still count as
    // existing, so the number is used only after this.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // The process number is mostly the same in these names, so the token is what tells them apart.
    auto ours = [&](long pid, const char* token, const char* extension = ".mp4") {
        return temporaryOutputName(std::string("x") + extension, host, pid, token, 255);
    };
    const std::string dead = ours(gone, "0000000000000001");
    const std::string live = ours(::getpid(), "0000000000000002");   // a running writer of this host
    const std::string locked = ours(gone, "0000000000000003");       // somebody still holds it
    const std::string link = ours(gone, "0000000000000004");
    const std::string dir = ours(gone, "0000000000000005");
    const std::string source = ours(gone, "0000000000000006");       // the job's own source
    const std::string otherHost =
        temporaryOutputName("x.mp4", host + "-elsewhere", gone, "0000000000000007", 255);
    const std::vector<std::string> notOurs = {
        // users' files of the form earlier versions used: never touched again
        ".notes.20240101.part.txt", ".holiday.20231231.part.mp4", ".x.0123abcd.part.mp4",
        "keep.mp4", live, otherHost,
    };
    for (const std::string& name : notOurs) writeAll(folder / name, "content of " + name);
    writeAll(folder / dead, "left by a killed run");
    writeAll(folder / locked, "held");
    writeAll(folder / "target.bin", "what a link points to");
    fs::create_symlink(folder / "target.bin", folder / link);
    fs::create_directory(folder / dir);
    fs::copy_file(videoWithSound(), folder / source);
    // The lock belongs to this opening of the file, so another opening conflicts with it even
    // within the same process. That lets the test play the other writer while the engine runs
    // beside it. Closing the descriptor gives the lock up.
    const int lockFd = ::open((folder / locked).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);

    bool fired = false;
    // -1 is not a possible count, so it cannot be mistaken for the expected 0 if the hook never
    // ran.
    int removedWhileRunning = -1;
    bool ownTemporarySeen = false;
    Conversion result = convertWithHook(
        (folder / source).string(), (folder / "out.mp4").string(), mpeg4(),
        [&] {
            // The running job's own temporary file is of this host and alive.
            for (const std::string& name : folderEntries(folder)) {
                TemporaryOwner owner;
                // `live` carries this process's number too and has to be left out, or it would be
                // taken for the job's own temporary.
                if (isTemporaryOutputName(name, &owner) && owner.pid == ::getpid() && name != live)
                    ownTemporarySeen = true;
            }
            // The second argument names a file to spare. Without it the source, named like a gone
            // process's left-over, would be deleted while it is being read.
            removedWhileRunning = removeStaleTemporaries(folder.string(), (folder / source).string());
        },
        &fired);
    ::close(lockFd);
    ASSERT_TRUE(fired);
    ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
    EXPECT_TRUE(ownTemporarySeen);
    // Zero also shows that the dead run's file had been removed before the first progress notice,
    // since this call would have counted it.
    EXPECT_EQ(removedWhileRunning, 0) << "the job's own file, the locked one and the source stay";

    std::vector<std::string> expected = notOurs;
    // The link and the folder have names of the right form and a gone process, but are not regular
    // files. They stay, and so does what the link points to.
    for (const std::string& name : {locked, std::string("target.bin"), link, dir, source, std::string("out.mp4")})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listAll(folder), withParents(expected)) << "the dead run's file is gone, nothing else";
    for (const std::string& name : notOurs) EXPECT_EQ(readAll(folder / name), "content of " + name) << name;
    EXPECT_EQ(readAll(folder / "target.bin"), "what a link points to");
    EXPECT_EQ(fs::file_size(folder / source), fs::file_size(videoWithSound()));

    // Once nobody holds it, the next job takes it away.
    Conversion again = convert(videoWithSound(), (folder / "out2.mp4").string(), mpeg4());
    // The lock ended with close(lockFd) above, so nothing protects that file any more and this
    // job's own cleaning removes it.
    ASSERT_TRUE(succeeded(again)) << again.result.ExceptionMsg;
    EXPECT_FALSE(fs::exists(folder / locked));
}

// Every Kubernetes pod is a host of its own, so a killed pod's temporary
// file is never "this host's": it goes once left untouched long enough,
// aged on the folder's own clock, and never while someone holds its lock.
TEST(StaleTemporaries, AnotherHostsTemporaryGoesOnceLeftUntouchedLongEnough)
{
    auto folder = freshDir("stale-other-host");
    const std::string other = temporaryHostName() + "-elsewhere";
    struct Case {
        const char* name;
        int ageMinutes;
        bool locked;
        bool removed;
    };
    // The limit used below is 60 minutes and counts as reached at exactly 60. A lock outweighs any
    // age.
    const Case cases[] = {
        {"fresh", 0, false, false},
        {"59 minutes", 59, false, false},
        {"60 minutes", 60, false, true},
        {"a day", 24 * 60, false, true},
        {"a day, yet locked", 24 * 60, true, false},
    };
    std::vector<std::string> names;
    std::vector<int> lockFds;
    long pid = 4000;
    for (const Case& c : cases) {
        // Process numbers run from 4001 to keep the names apart. They say nothing about life or
        // death here, as a number of another host cannot be looked up on this one.
        names.push_back(temporaryOutputName("x.mp4", other, ++pid, "00000000000000aa", 255));
        const fs::path path = folder / names.back();
        writeAll(path, c.name);
        // The first entry is the access time, set to now, the second the modification time, set
        // back. A cleaner that went by access time would find all five files fresh and remove
        // none.
        const timespec times[2] = {{::time(nullptr), 0}, {::time(nullptr) - c.ageMinutes * 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        if (c.locked) {
            lockFds.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(lockFds.back(), LOCK_EX | LOCK_NB), 0);
        }
    }
    // without an age, another host's files are never judged
    EXPECT_EQ(removeStaleTemporaries(folder.string()), 0);

    // The modification time of a file just written is the folder's own idea of now, which on a
    // network folder may differ from this machine's clock. It is written after the others were
    // aged, so the "60 minutes" file is a full hour older than it.
    writeAll(folder / "clock", "now");
    struct stat clock {};
    ASSERT_EQ(::stat((folder / "clock").c_str(), &clock), 0);
    // Widened before multiplying: an hour is 3.6 million million nanoseconds, far past 32 bits.
    const int64_t hourNs = int64_t(3600) * clipvale::engine::kNsPerSecond;
    removeStaleTemporaries(folder.string(), {}, LeftOverAge{clipvale::engine::modifiedNs(clock), hourNs});
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(fs::exists(folder / names[i]), !cases[i].removed) << cases[i].name;
    // The locks are held until after the checks, or the last row would have nothing to protect it.
    for (int fd : lockFds) ::close(fd);
}

TEST(SourceReading, ASourceCutWhileItConvertsFailsWithItsReason)
{
    auto folder = freshDir("shrink");
    const fs::path source = folder / "source.mp4";
    // A copy, because the hook cuts it and other tests use the long clip itself.
    fs::copy_file(longClip(), source);
    // Taken before the job starts. The hook leaves a quarter of the file, while the index the
    // reader got on opening still points at packets beyond the cut. Such an end must not pass for
    // the normal end of the source, which would give a short output reported as done.
    const auto fullSize = fs::file_size(source);
    bool fired = false;
    Conversion result = convertWithHook(
        source.string(), (folder / "out.mp4").string(), outputOptions([](TOutputOptions& o) {
            o.VideoCodec = "libx264";
            o.AudioCodec = "aac";
        }),
        [&] { fs::resize_file(source, fullSize / 4); }, &fired);
    ASSERT_TRUE(fired);
    ASSERT_TRUE(result.added && result.accepted);
    EXPECT_FALSE(result.result.Finished);
    EXPECT_TRUE(result.result.Exception);
    EXPECT_EQ(result.result.ExceptionMsg, "The source file shrank while it was read");
    EXPECT_EQ(listAll(folder), withParents({"source.mp4"})) << "no output, no temporary";
}

TEST(FailureReasons, EveryKindHasItsOwnSentenceAndEveryCodeANamedKind)
{
    namespace reason = clipvale::engine::reason;
    using clipvale::engine::FailureKind;
    using clipvale::engine::Retry;
    std::set<std::string> sentences;
    // None and Other carry an empty text, the rest a sentence of their own. insert().second is
    // false for a sentence already in the set, which catches two kinds that say the same.
    for (const auto& entry : clipvale::engine::kFailureClasses) {
        const bool named = entry.kind != FailureKind::None && entry.kind != FailureKind::Other;
        EXPECT_EQ(std::string(entry.text).empty(), !named) << entry.text;
        if (named) {
            EXPECT_TRUE(sentences.insert(entry.text).second) << "said twice: " << entry.text;
        }
    }
    for (int code : {ENOSPC, EDQUOT, EFBIG, ENAMETOOLONG, EACCES, EPERM, EROFS, ENOENT, ENOTDIR, EISDIR, EIO, ENXIO,
                     ENODEV, ESTALE, ENOMEM, EINVAL, AVERROR_INVALIDDATA})
        for (auto side : {reason::Side::Source, reason::Side::Output})
            for (bool fileOperation : {false, true}) {
                // System codes are positive and become FFmpeg's negative form here, so ENOSPC, 28
                // on Linux, turns into -28. AVERROR_INVALIDDATA is negative already and must not
                // be turned again.
                const int averror = code < 0 ? code : AVERROR(code);
                // Reads the first character, which is zero for an empty text. As Other has an
                // empty text, none of the 17 codes may end there, on either side, with or without
                // a file operation: 68 combinations.
                EXPECT_TRUE(*failureText(reason::forCode(side, averror, fileOperation))) << code;
            }
    // Space can be freed between two attempts, but a file that is not media stays one. Kinds
    // without a name count as not worth repeating.
    EXPECT_EQ(retryFor(FailureKind::DiskFull), Retry::MayHelp);
    EXPECT_EQ(retryFor(FailureKind::NotMedia), Retry::WillNotHelp);
    EXPECT_EQ(retryFor(FailureKind::Other), Retry::WillNotHelp);
    // a kind from a module of another build reads as one of no name
    EXPECT_EQ(retryFor(FailureKind(1000)), Retry::WillNotHelp);
    EXPECT_STREQ(failureText(FailureKind(1000)), "");
}

TEST(FailureReasons, EveryFailureSaysWhyInPlainWords)
{
    // `source` is a function, so its media is made when the row's turn comes. `setup` adjusts the
    // output options.
    struct Case {
        const char* label;
        std::function<std::string()> source;
        std::string outputName;  // in a fresh folder
        std::function<void(TOutputOptions&)> setup;
        const char* reason;
        bool technical;  // an FFmpeg or system code lies behind it
    } cases[] = {
        {"no audio", videoOnly, "x.mp3",
         [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "libmp3lame"; },
         "The source has no audio stream", false},
        {"refused combination", videoWithSound, "h264.swf",
         [](TOutputOptions& o) { o.VideoCodec = "libx264"; o.AudioCodec = "libmp3lame"; },
         "This combination of settings cannot be encoded", true},
        {"name too long", audioOnly, std::string(300, 'n') + ".mp3",
         [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "libmp3lame"; },
         "The output file name is too long", true},
        {"missing folder", audioOnly, "absent/x.mp3",
         [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "libmp3lame"; },
         "The output folder does not exist", true},
    };
    for (const Case& c : cases) {
        auto folder = freshDir("reasons");
        Conversion result = convert(c.source(), (folder / c.outputName).string(), outputOptions(c.setup));
        // These outputs are accepted at first. The failure comes with the termination notice, so
        // it is looked for there and not in `error`.
        ASSERT_TRUE(result.added && result.accepted) << c.label << ": " << result.error;
        EXPECT_TRUE(result.result.Exception) << c.label;
        EXPECT_EQ(result.result.ExceptionMsg, c.reason) << c.label << " (" << result.result.ExceptionDetail << ")";
        // the kind crosses beside its sentence
        EXPECT_STREQ(failureText(result.result.Failure), c.reason) << c.label;
        // Checked in one direction only: a row without a technical cause may still carry a detail.
        if (c.technical) {
            EXPECT_FALSE(result.result.ExceptionDetail.empty()) << c.label;
        }
        // No partial file remains, and in the last row the absent folder has not been created
        // either.
        EXPECT_TRUE(folderEntries(folder).empty()) << c.label;
    }
}

TEST(FailureReasons, ASourceThatCannotBeOpenedSaysWhy)
{
    auto folder = freshDir("badsource");
    std::string noise;
    // A fixed start value gives the same bytes on every run, so FFmpeg's verdict on them cannot
    // change from run to run. The multiplication wraps, which unsigned arithmetic allows, and bits
    // from 16 up are used because the lowest ones of such a sequence repeat quickly.
    unsigned seed = 99;
    for (int i = 0; i < 100000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(char(seed >> 16));
    }
    writeAll(folder / "noise.mp4", noise);
    writeAll(folder / "notes.txt", "just some words\nover two lines\n");
    fs::create_directory(folder / "folder.mp4");
    writeAll(folder / "locked.mp4", readAll(videoWithSound()));
    ::chmod((folder / "locked.mp4").c_str(), 0);
    struct Case {
        std::string name;
        const char* reason;
    } cases[] = {
        {"noise.mp4", "The file is not a media file FFmpeg can read"},
        {"notes.txt", "The file is not a media file FFmpeg can read"},
        {"folder.mp4", "The source is not a file"},
        {"absent.mp4", "The source file does not exist"},
        {"locked.mp4", "The source file cannot be read"},
    };
    av_log_set_level(AV_LOG_QUIET);
    for (const Case& c : cases) {
        if (c.name == "locked.mp4" && ::geteuid() == 0) continue;  // root reads it anyway
        // New for each row, with the kind back at None, so a reason left by the row before cannot
        // satisfy the check.
        clipvale::engine::InputInterrupt interrupt;
        clipvale::engine::FailureKind failure = clipvale::engine::FailureKind::None;
        EXPECT_EQ(openSource((folder / c.name).string(), interrupt, failure), nullptr) << c.name;
        EXPECT_STREQ(failureText(failure), c.reason) << c.name;
    }
}

namespace {

// A small file system of its own for the output, mounted for one test.
class ScratchMount {
public:
    // Does not report a failed mount. Without root the mount is not even tried, and m_mounted
    // stays false for the test to skip on.
    ScratchMount(const fs::path& at, const std::string& options) : m_at(at)
    {
        fs::create_directories(at);
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~ScratchMount()
    {
        // Unmounts only what it mounted itself. MNT_DETACH takes the file system out of the tree
        // at once, even if something in it is still open.
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

}  // namespace

TEST(FailureReasons, AFullOutputDiskSaysSo)
{
    auto folder = freshDir("full") / "disk";
    // 96 KiB is far less than a minute of encoded picture and sound, so the space runs out in the
    // middle of the job and not at its start.
    ScratchMount disk(folder, "size=96k");
    if (!disk.mounted()) GTEST_SKIP() << "needs root and permission to mount a tmpfs";
    Conversion result = convert(longClip(), (folder / "x.mp4").string(), mpeg4());
    ASSERT_TRUE(result.added && result.accepted);
    EXPECT_TRUE(result.result.Exception);
    EXPECT_EQ(result.result.ExceptionMsg, "No space left on the output disk") << result.result.ExceptionDetail;
    EXPECT_EQ(result.result.Failure, clipvale::engine::FailureKind::DiskFull);
    EXPECT_TRUE(folderEntries(folder).empty()) << "the partial temporary file is removed";
}

TEST(FailureReasons, AReadOnlyOutputFolderSaysSo)
{
    // chmod does not stop root: a read-only mount does.
    auto folder = freshDir("readonly") / "ro";
    ScratchMount disk(folder, "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "needs root and permission to mount a tmpfs";
    // Mounted writable first and then changed in place: a remount needs neither source nor type.
    // If this assertion ends the test, the destructor still unmounts.
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Conversion result = convert(videoWithSound(), (folder / "x.mp4").string(), mpeg4());
    ASSERT_TRUE(result.added && result.accepted);
    EXPECT_TRUE(result.result.Exception);
    EXPECT_EQ(result.result.ExceptionMsg, "Cannot write to the output folder") << result.result.ExceptionDetail;
}

TEST(SourceNames, ANameIsItsBytesExactly)
{
    // Two files that differ only by a trailing blank, with a byte that is not UTF-8.
    auto folder = freshDir("bytes");
    // The blank decides which content is read. If it were trimmed, the MP3 job would open the file
    // with picture alone and fail for want of sound; if the odd byte were replaced, neither name
    // would be found.
    const fs::path pictureOnly = folder / "a\xff.mp4", soundOnly = folder / "a\xff.mp4 ";
    fs::copy_file(videoOnly(), pictureOnly);
    fs::copy_file(audioOnly(), soundOnly);
    const std::string output = (folder / "b\xff .mp3").string();
    Conversion result = convert(soundOnly.string(), output, mp3Only());
    ASSERT_TRUE(result.added && result.accepted) << result.error;
    ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg << " " << result.result.ExceptionDetail;
    EXPECT_EQ(result.result.OutputFileName, output);
    EXPECT_EQ(probe(output, "a:0")["codec_name"], "mp3");
    EXPECT_EQ(listAll(folder), withParents({"a\xff.mp4", "a\xff.mp4 ", "b\xff .mp3"}));

    // The other way round: the name without the blank has to reach the picture, which the sound
    // file could not supply.
    Conversion picture = convert(pictureOnly.string(), (folder / "c\xff.avi").string(), mpeg4());
    ASSERT_TRUE(succeeded(picture)) << picture.result.ExceptionMsg;
    EXPECT_EQ(probe((folder / "c\xff.avi").string(), "v:0")["codec_name"], "mpeg4");
}

TEST(Interruption, ASignalStopsTheJobRemovesItsTemporaryAndEndsTheProcessByThatSignal)
{
    // The engine's driver does what the program does on these signals:
    // stop(true) from its own loop, then the default action.
    const fs::path driver = fs::read_symlink("/proc/self/exe").parent_path() / "clipvale-transcode";
    if (!fs::exists(driver)) GTEST_SKIP() << "clipvale-transcode is not built beside the test";
    const std::string source = longClip();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto folder = freshDir("signal");
        const std::string output = (folder / "x.mp4").string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(driver.c_str(), "clipvale-transcode", "-i", source.c_str(), "-o", output.c_str(), "--vcodec",
                    "libx264", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until it writes (bounded: a guard against hangs only).
        bool writing = false;
        // 6000 turns of 10 ms, about a minute at most. The temporary's name in the folder is the
        // sign that the job has begun its output, so the signal comes when there is something to
        // remove.
        for (int i = 0; i < 6000 && !writing; ++i) {
            for (const std::string& name : folderEntries(folder)) writing = writing || isTemporaryOutputName(name);
            if (!writing) ::usleep(10000);
        }
        // EXPECT and not ASSERT: the test has to go on to the kill and the wait, or the child
        // would be left running.
        EXPECT_TRUE(writing) << "signal " << signal;
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // True when the process was ended by a signal. Catching it, cleaning up and then calling
        // exit would give an ordinary status, and a shell or supervisor could not tell that it had
        // been interrupted.
        EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << signal << " status " << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal);
        }
        EXPECT_TRUE(folderEntries(folder).empty()) << "signal " << signal;
    }
}

TEST(FailureReasons, WhatHappenedToTheOutputFolderOrNameIsWhatTheReasonSays)
{
    // The folder removed while the row converts.
    {
        // A folder inside the fresh one, so removing it takes the job's temporary with it. The job
        // had started well, and the reason still has to be the one given for a folder missing from
        // the start.
        auto folder = freshDir("gone") / "out";
        fs::create_directories(folder);
        bool fired = false;
        Conversion result = convertWithHook(
            videoWithSound(), (folder / "x.mp4").string(), mpeg4(), [&] { fs::remove_all(folder); }, &fired);
        ASSERT_TRUE(fired);
        EXPECT_TRUE(result.result.Exception);
        EXPECT_EQ(result.result.ExceptionMsg, "The output folder does not exist") << result.result.ExceptionDetail;
    }
    // A folder at the output's name, replacing allowed.
    {
        auto folder = freshDir("named");
        fs::create_directory(folder / "x.mp4");
        Conversion result = convert(videoWithSound(), (folder / "x.mp4").string(), mpeg4());
        EXPECT_TRUE(result.result.Exception);
        EXPECT_EQ(result.result.ExceptionMsg, "A folder has the output file's name") << result.result.ExceptionDetail;
        // The output cannot take the place of a folder, even an empty one. The folder stays and
        // the finished temporary is removed.
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"x.mp4"});
        EXPECT_TRUE(fs::is_directory(folder / "x.mp4"));
    }
}
