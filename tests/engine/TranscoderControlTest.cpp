// The transcoder's task list, notices, control calls, refusals and its rule
// that nothing is lost: output written aside and moved in only when good.
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace enginetest;
using clipvale::engine::createFfmpegTranscoder;

namespace {

// Long enough that a stop lands in the middle of the conversion.
std::string longClip()
{
    // Both generated inputs last 60 seconds, so at 25 frames a second the clip holds about 1500
    // pictures. Its mpeg4 video also matters to the copy test, which expects to find the same
    // codec in the copied file.
    return cachedMedia("long.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
        "-ac 2 -c:v mpeg4 -q:v 8 -c:a aac -shortest");
}

// Options for the jobs that must still be running when a test pauses or stops them: the video is
// encoded anew with libx264 instead of being copied, which keeps the worker busy on the long clip.
TOutputOptions slowMp4()
{
    return outputOptions([](TOutputOptions& o) {
        o.VideoCodec = "libx264";
        o.FrameSize = "320x240";
        o.AudioCodec = "libfaac";
    });
}

// One transcoder and one task serve all the cases, so each refusal must leave the task fit for the
// next attempt. The valid call at the end uses the same task and path and has to be accepted.
TEST(TranscoderRefusals, BadOptionTextsAreRefusedAtSetOutputFile)
{
    av_log_set_level(AV_LOG_QUIET);
    auto transcoder = createFfmpegTranscoder();
    TInputOptions in;
    int task = addTask(*transcoder, videoWithSound(), in);
    ASSERT_GE(task, 0);
    std::string out = (freshDir("refusals") / "x.mp4").string();
    struct Case {
        // The last case leaves this empty, because there only the file's extension is at fault;
        // outputOptions therefore has to cope with a function that holds nothing.
        std::function<void(TOutputOptions&)> setup;
        std::string file;
        const char* error;  // nullptr: any reason
    } cases[] = {
        {[](TOutputOptions& o) { o.FrameRate = "fast"; }, out, "Incorrect frame rate"},
        {[](TOutputOptions& o) { o.FrameRate = "-5"; }, out, "Incorrect frame rate"},
        {[](TOutputOptions& o) { o.FrameAspectRatio = "wide"; }, out, "Incorrect aspect ratio specification."},
        {[](TOutputOptions& o) { o.FrameAspectRatio = "0:3"; }, out, "Incorrect aspect ratio specification."},
        {[](TOutputOptions& o) { o.FrameSize = "640"; }, out, nullptr},
        {[](TOutputOptions& o) { o.FrameSize = "-1x-1"; }, out, nullptr},
        {[](TOutputOptions& o) { o.FrameSize = "0x480"; }, out, nullptr},
        {[](TOutputOptions& o) { o.VideoCodec = "nosuchcodec"; }, out, nullptr},
        {{}, out + ".nosuchextension", nullptr},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a text left by an earlier case cannot satisfy the check
        // for a non-empty reason.
        TFailure error;
        EXPECT_FALSE(transcoder->setOutputFile(task, c.file, outputOptions(c.setup), error)) << c.file;
        if (c.error) {
            EXPECT_EQ(error.Text, c.error);
        }
        // Stands outside the condition: cases that name no exact text must still give some reason
        // for the refusal.
        EXPECT_FALSE(error.Text.empty());
    }
    TFailure error;
    // Sets the three fields refused above, now with good values: a decimal rate, a ratio with two
    // positive parts and a full width by height.
    EXPECT_TRUE(transcoder->setOutputFile(task, out, outputOptions([](TOutputOptions& o) {
                                              o.FrameRate = "29.97";
                                              o.FrameAspectRatio = "4:3";
                                              o.FrameSize = "640x480";
                                          }),
                                          error))
        << error.Text;
    EXPECT_EQ(transcoder->taskCount(), 1) << "a refusal keeps the task";
}

// These combinations pass setOutputFile and fail only once the job runs, so the error arrives in
// the end notice and not as a refusal. By then output may have been started, which is why the
// folder is checked too.
TEST(TranscoderRefusals, WhatFfmpegCannotWriteEndsWithExceptionAndLeavesNothing)
{
    struct Case {
        const char* output;
        std::function<void(TOutputOptions&)> setup;
    } cases[] = {
        {"h263.3gp", [](TOutputOptions& o) { o.VideoCodec = "h263"; o.FrameSize = "320x240"; o.AudioCodec = "libopencore_amrnb"; }},
        {"h264.swf", [](TOutputOptions& o) { o.VideoCodec = "libx264"; o.AudioCodec = "libmp3lame"; }},
        {"rv10.rm", [](TOutputOptions& o) { o.VideoCodec = "rv10"; o.FrameSize = "200x150"; o.AudioCodec = "ac3"; }},
    };
    for (const Case& c : cases) {
        // Taken again for each case, since the last check wants a folder with nothing in it and a
        // leftover of one case would be blamed on the next.
        auto folder = freshDir("cannot");
        Conversion result = convert(videoWithSound(), (folder / c.output).string(), outputOptions(c.setup));
        ASSERT_TRUE(result.added && result.accepted) << c.output << " " << result.error;
        EXPECT_TRUE(result.result.Exception) << c.output;
        // Finished and Exception are separate flags. A failure sets only Exception, a success only
        // Finished, and a stopped task has neither, so both are checked.
        EXPECT_FALSE(result.result.Finished) << c.output;
        EXPECT_FALSE(result.result.ExceptionMsg.empty()) << c.output;
        EXPECT_TRUE(folderEntries(folder).empty()) << c.output << ": no file, no temporary left";
    }
}

// With video disabled only sound is wanted, and the source has none. The options themselves are
// accepted; the job finds nothing to write and must end with an exception, not with an empty file.
TEST(TranscoderRefusals, AudioOutputOfASourceWithoutSoundIsAnException)
{
    auto folder = freshDir("nosound");
    Conversion result = convert(videoOnly(), (folder / "x.mp3").string(), outputOptions([](TOutputOptions& o) {
                                    o.DisableVideo = true;
                                    o.AudioCodec = "libmp3lame";
                                }));
    ASSERT_TRUE(result.added && result.accepted);
    EXPECT_TRUE(result.result.Exception);
    EXPECT_TRUE(folderEntries(folder).empty());
}

// Either outcome is allowed here: the task may be turned away when added, or be accepted and end
// with an exception. What must not happen is a bad source passing as converted or leaving
// something in the output folder.
TEST(TranscoderInput, MalformedSourcesAreRefusedOrFailCleanly)
{
    auto folder = freshDir("malformed");
    writeAll(folder / "empty.mp4", "");
    std::string noise;
    // A fixed seed gives the same 200000 bytes on each run, so a failure can be repeated. The
    // arithmetic is unsigned and wraps without undefined behaviour.
    unsigned seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The byte comes from bits 16 to 23, because the lowest bits of such a generator repeat
        // after very few steps and would make a regular pattern instead of noise.
        noise.push_back(char(seed >> 16));
    }
    // The same bytes go out under two extensions, so that a format guessed from the name gets its
    // chance to go wrong as well. The text files below do the same with .txt and .avi.
    writeAll(folder / "noise.mp4", noise);
    writeAll(folder / "noise.mp3", noise);
    writeAll(folder / "notes.txt", "Just some words.\nNot a film at all.\n");
    writeAll(folder / "notes.avi", "Just some words.\nNot a film at all.\n");
    std::filesystem::create_directory(folder / "folder.mp4");
    // The content is a good clip, so the missing read permission is the only thing that can make
    // this source fail.
    writeAll(folder / "locked.mp4", readAll(videoWithSound()));
    chmod((folder / "locked.mp4").c_str(), 0);
    const bool canLock = geteuid() != 0;  // root reads everything

    // Kept apart from the sources so that it can be expected to be empty. It is shared by all the
    // names and checked after each one, so the first name reported is the one that left something.
    auto outFolder = freshDir("malformed-out");
    for (const char* name : {"empty.mp4", "noise.mp4", "noise.mp3", "notes.txt", "notes.avi", "folder.mp4",
                             "locked.mp4", "missing.mp4"}) {
        if (std::string(name) == "locked.mp4" && !canLock) continue;
        Conversion result = convert((folder / name).string(), (outFolder / "out.mp4").string(),
                                    outputOptions([](TOutputOptions& o) {
                                        o.VideoCodec = "mpeg4";
                                        o.AudioCodec = "libfaac";
                                    }));
        EXPECT_TRUE(!result.added || result.result.Exception) << name << " must not count as converted";
        EXPECT_TRUE(folderEntries(outFolder).empty()) << name;
    }
}

// Unlike the test above, this one fixes where the refusal shows: adding the task and setting its
// output both succeed, and the exact reason comes with the task's end notice.
TEST(TranscoderInput, TheWorkerOpensTheSourceAndItsRefusalEndsTheTask)
{
    const auto folder = freshDir("refused-sources");
    writeAll(folder / "notes.avi", "Just some words.\n");
    const struct {
        std::string source;
        const char* reason;
    } cases[] = {
        {subtitlesOnly(), "The source holds no sound or picture"},
        {(folder / "notes.avi").string(), "The file is not a media file FFmpeg can read"},
        {(folder / "missing.avi").string(), "The source file does not exist"},
    };
    for (const auto& c : cases) {
        Conversion result = convert(c.source, (freshDir("refused-out") / "out.mp4").string(),
                                    outputOptions([](TOutputOptions& o) { o.VideoCodec = "mpeg4"; }));
        ASSERT_TRUE(result.added) << c.source << ": adding a task reads nothing";
        ASSERT_TRUE(result.accepted) << c.source << " " << result.error;
        EXPECT_TRUE(result.result.Exception) << c.source;
        EXPECT_FALSE(result.result.Finished) << c.source;
        EXPECT_EQ(result.result.ExceptionMsg, c.reason) << c.source;
    }
}

// Runs a good task and a failing one in a single start. Three end notices are due: one for task 0,
// one for task 1 and a last one with index -1 for the whole run.
TEST(TranscoderNotices, ProgressThenTerminatePerTaskThenTheFinalNotice)
{
    av_log_set_level(AV_LOG_QUIET);
    auto folder = freshDir("notices");
    auto transcoder = createFfmpegTranscoder();
    NoticeRecorder recorder;
    // Gives the recorder the transcoder to look at, so that it can note whether work was still
    // going on at each end notice; the workingAtTerminate check below depends on it.
    recorder.watched = transcoder.get();
    transcoder->setListener(&recorder);
    TInputOptions in;
    TFailure error;
    // Task numbers start at 0 and follow the order of adding. The calls and checks below use 0 and
    // 1 directly.
    ASSERT_EQ(addTask(*transcoder, videoWithSound(), in), 0);
    ASSERT_EQ(addTask(*transcoder, videoWithSound(), in), 1);
    ASSERT_TRUE(transcoder->setOutputFile(0, (folder / "a.mp4").string(),
                                          outputOptions([](TOutputOptions& o) { o.VideoCodec = "mpeg4"; }), error));
    ASSERT_TRUE(transcoder->setOutputFile(1, (folder / "b.3gp").string(),
                                          outputOptions([](TOutputOptions& o) {
                                              o.VideoCodec = "h263";
                                              o.FrameSize = "320x240";  // fails: not an H.263 size
                                          }),
                                          error));
    ASSERT_TRUE(transcoder->start(1));
    EXPECT_TRUE(transcoder->isWorking());
    EXPECT_FALSE(transcoder->clearTasks()) << "refused while working";
    EXPECT_LT(addTask(*transcoder, videoWithSound(), in), 0) << "refused while working";
    ASSERT_TRUE(recorder.waitDone());
    // The last notice goes out while isWorking is still true, so waitDone alone does not mean that
    // the worker has ended. Waiting for it here makes the next check reliable and lets the
    // recorder's lists be read without more notices coming in.
    transcoder->stop(true);
    EXPECT_FALSE(transcoder->isWorking());

    ASSERT_EQ(recorder.terminates.size(), 3u);
    EXPECT_EQ(recorder.terminates[0].TaskIndex, 0);
    EXPECT_TRUE(recorder.terminates[0].Finished);
    EXPECT_FALSE(recorder.terminates[0].Exception);
    EXPECT_EQ(recorder.terminates[1].TaskIndex, 1);
    EXPECT_TRUE(recorder.terminates[1].Exception);
    EXPECT_EQ(recorder.terminates[2].TaskIndex, -1);
    EXPECT_EQ(recorder.events.back(), "terminate -1");
    // No new job can begin (and collect a late notice of this one) before the last notice is out.
    EXPECT_EQ(recorder.workingAtTerminate, (std::vector<bool>{true, true, true}));

    // Task 0's progress comes before its end notice, and reports real figures.
    auto end0 = std::find(recorder.events.begin(), recorder.events.end(), "terminate 0");
    // std::find returns the end of its range when it finds nothing, so a result other than end0
    // means that a progress notice came before the end notice. The next line searches from end0 on
    // and must find none.
    ASSERT_NE(std::find(recorder.events.begin(), end0, "progress 0"), end0);
    EXPECT_EQ(std::find(end0, recorder.events.end(), "progress 0"), recorder.events.end());
    const TProgressInfo* last0 = nullptr;
    // Starting at -1 lets a first notice with frame 0 pass. Equal numbers in a row are allowed
    // too; only a step backwards fails.
    int64_t previousFrame = -1;
    for (const TProgressInfo& p : recorder.progress)
        if (p.TaskIndex == 0) {
            EXPECT_GE(p.FrameNumber, previousFrame);
            previousFrame = p.FrameNumber;
            last0 = &p;
        }
    ASSERT_NE(last0, nullptr);
    EXPECT_EQ(last0->FrameNumber, 50);
    // The size must match the finished file to the byte, so the last progress notice has to be
    // sent after everything is written. A figure taken before the container was closed could fall
    // short.
    EXPECT_EQ(last0->CurrentSize, int64_t(std::filesystem::file_size(folder / "a.mp4")));
    // The tolerance of 1e5 is five percent of 2e6, so values from 1.9 to 2.1 million pass. This
    // leaves room for sound and picture that do not end at exactly the same moment.
    EXPECT_NEAR(double(last0->CurrentDuration), 2e6, 1e5);
    EXPECT_NEAR(double(last0->TotalDuration), 2e6, 1e5);

    // The same call was refused while the job ran; now that the worker has ended it must succeed
    // and empty the list.
    EXPECT_TRUE(transcoder->clearTasks());
    EXPECT_EQ(transcoder->taskCount(), 0);
}

TEST(TranscoderControl, StopMidwayKeepsAnExistingOutputAndRemovesTheTemporary)
{
    av_log_set_level(AV_LOG_QUIET);
    auto folder = freshDir("stop");
    auto output = folder / "movie.mp4";
    // Plain text instead of a film, so that any write to the final name before success shows up
    // when the contents are compared.
    writeAll(output, "an earlier file that must survive");
    auto transcoder = createFfmpegTranscoder();
    NoticeRecorder recorder;
    transcoder->setListener(&recorder);
    TInputOptions in;
    TFailure error;
    int task = addTask(*transcoder, longClip(), in);
    ASSERT_GE(task, 0);
    ASSERT_TRUE(transcoder->setOutputFile(task, output.string(), slowMp4(), error));
    ASSERT_TRUE(transcoder->start(1));
    // Waiting for a first progress notice makes sure the stop hits a running conversion and not
    // one that has yet to begin, when there might be no temporary file to remove.
    ASSERT_TRUE(recorder.waitForProgress(1)) << "the conversion should still run after one progress period";
    transcoder->stop(true);

    EXPECT_FALSE(transcoder->isWorking());
    ASSERT_TRUE(recorder.done()) << "both notices are delivered when stop(true) returns";
    ASSERT_EQ(recorder.terminates.size(), 2u);
    EXPECT_EQ(recorder.terminates[0].TaskIndex, task);
    EXPECT_FALSE(recorder.terminates[0].Finished);
    EXPECT_FALSE(recorder.terminates[0].Exception) << "a stop is not a failure";
    EXPECT_EQ(recorder.terminates[1].TaskIndex, -1);
    EXPECT_EQ(readAll(output), "an earlier file that must survive");
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"movie.mp4"});
}

// Pausing must hold the job without ending it, and stop(true) must reach a worker that is holding.
// If the stop did not wake it, the call would wait for good.
TEST(TranscoderControl, PauseHoldsTheWorkAndStopEndsItWhilePaused)
{
    av_log_set_level(AV_LOG_QUIET);
    auto folder = freshDir("pause");
    auto transcoder = createFfmpegTranscoder();
    NoticeRecorder recorder;
    transcoder->setListener(&recorder);
    TInputOptions in;
    TFailure error;
    int task = addTask(*transcoder, longClip(), in);
    ASSERT_TRUE(transcoder->setOutputFile(task, (folder / "movie.mp4").string(), slowMp4(), error));
    ASSERT_TRUE(transcoder->start(1));
    ASSERT_TRUE(recorder.waitForProgress(1));
    transcoder->pause();
    // The worker finishes the packet in hand before it holds; on a loaded
    // machine that can take a while, so wait for the notices to settle
    // instead of for a fixed time.
    size_t heldAt = recorder.progressCount();
    // Ends after five unchanged rounds in a row, about half a second of quiet. With counts 3, 4,
    // 4, 4, 4, 4, 4 after a heldAt of 3, quiet goes 1, 0, 1, 2, 3, 4, 5. The limit of 600 rounds,
    // about a minute of sleeping, keeps a pause that never holds from hanging the test.
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 600; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = recorder.progressCount();
        quiet = now == heldAt ? quiet + 1 : 0;
        heldAt = now;
    }
    // A second, longer look after things have settled: one notice in these 1.2 seconds raises the
    // count above heldAt and fails the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(recorder.progressCount(), heldAt) << "no progress while paused";
    EXPECT_FALSE(recorder.done());
    transcoder->stop(true);
    EXPECT_TRUE(recorder.done());
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST(TranscoderControl, ResumeAfterPauseFinishesTheFile)
{
    av_log_set_level(AV_LOG_QUIET);
    auto folder = freshDir("resume");
    auto transcoder = createFfmpegTranscoder();
    NoticeRecorder recorder;
    transcoder->setListener(&recorder);
    TInputOptions in;
    TFailure error;
    int task = addTask(*transcoder, videoWithSound(), in);
    ASSERT_TRUE(transcoder->setOutputFile(task, (folder / "clip.avi").string(),
                                          outputOptions([](TOutputOptions& o) { o.VideoCodec = "mpeg4"; }), error));
    transcoder->pause();  // before start: the task begins paused
    ASSERT_TRUE(transcoder->start(1));
    // The second pause call is followed by a single resume, which has to be enough. If pauses were
    // counted, the job would stay held and its end would not come.
    transcoder->pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    transcoder->resume();
    ASSERT_TRUE(recorder.waitDone());
    transcoder->stop(true);
    ASSERT_EQ(recorder.terminates.size(), 2u);
    EXPECT_TRUE(recorder.terminates[0].Finished);
    EXPECT_EQ(probe((folder / "clip.avi").string(), "v:0")["codec_name"], "mpeg4");
}

TEST(TranscoderControl, ACopyReadAndWrittenOnOneThreadPausesResumesAndStops)
{
    // a job that only copies runs on the calling thread: the flags reach it there
    av_log_set_level(AV_LOG_QUIET);
    const TOutputOptions copy = outputOptions([](TOutputOptions& o) {
        o.VideoCodec = kCopyCodec;
        o.AudioCodec = kCopyCodec;
    });
    // The first round stops the copy while it is paused, the second resumes it and lets it finish.
    // Each has its own folder, transcoder and recorder, so nothing carries over.
    for (const bool resume : {false, true}) {
        auto folder = freshDir(resume ? "copy-resume" : "copy-stop");
        auto transcoder = createFfmpegTranscoder();
        NoticeRecorder recorder;
        transcoder->setListener(&recorder);
        TInputOptions in;
        TFailure error;
        int task = addTask(*transcoder, longClip(), in);
        ASSERT_TRUE(transcoder->setOutputFile(task, (folder / "movie.mp4").string(), copy, error)) << error.Text;
        ASSERT_TRUE(transcoder->start(1));
        transcoder->pause();  // lands while the job still opens its source
        // Gives the job time to reach its hold, or to finish if it was faster. The test after it
        // asks done() first, so the list of end notices is read only once the last notice has
        // arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // a copy that outran the pause cannot show it
        if (recorder.done() && !recorder.terminates.empty() && recorder.terminates[0].Finished) continue;
        EXPECT_FALSE(recorder.done()) << "a paused copy holds";
        if (resume) {
            transcoder->resume();
            ASSERT_TRUE(recorder.waitDone());
        }
        transcoder->stop(true);
        ASSERT_FALSE(recorder.terminates.empty());
        // The expected result is the loop's own flag: a resumed copy finishes, a stopped one does
        // not.
        EXPECT_EQ(recorder.terminates[0].Finished, resume);
        if (resume)
            EXPECT_EQ(probe((folder / "movie.mp4").string(), "v:0")["codec_name"], "mpeg4");
        else
            EXPECT_TRUE(folderEntries(folder).empty()) << "a stopped copy leaves nothing";
    }
}

// The failing job goes first, so one existing file shows both halves of the rule: it survives the
// failure with its contents and is then replaced by the success.
TEST(TranscoderFiles, AnExistingOutputIsReplacedOnlyOnSuccess)
{
    auto folder = freshDir("replace");
    auto output = folder / "clip.mp4";
    writeAll(output, "old contents");
    Conversion failed = convert(videoWithSound(), output.string(), outputOptions([](TOutputOptions& o) {
                                    o.VideoCodec = "h263";
                                    o.FrameSize = "320x240";
                                }));
    EXPECT_TRUE(failed.result.Exception);
    EXPECT_EQ(readAll(output), "old contents");
    // Comparing the whole listing also catches a temporary file left beside the output, which
    // reading clip.mp4 alone would miss.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"clip.mp4"});

    Conversion done = convert(videoWithSound(), output.string(), outputOptions([](TOutputOptions& o) {
                                  o.VideoCodec = "mpeg4";
                                  o.AudioCodec = "libfaac";
                              }));
    EXPECT_TRUE(succeeded(done)) << done.result.ExceptionMsg;
    EXPECT_EQ(probe(output.string(), "v:0")["codec_name"], "mpeg4");
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"clip.mp4"});
}

TEST(TranscoderFiles, OutputOntoTheInputNeverDestroysIt)
{
    auto folder = freshDir("inplace");
    auto clip = folder / "clip.mp4";
    // Works on its own copy, because the source clip is used by other tests and is needed below
    // for comparison.
    writeAll(clip, readAll(videoWithSound()));

    Conversion failed = convert(clip.string(), clip.string(), outputOptions([](TOutputOptions& o) {
                                    o.VideoCodec = "h263";
                                    o.FrameSize = "320x240";
                                }));
    EXPECT_TRUE(failed.result.Exception);
    EXPECT_EQ(readAll(clip), readAll(videoWithSound())) << "a failed job leaves the source as it was";

    Conversion done = convert(clip.string(), clip.string(), outputOptions([](TOutputOptions& o) {
                                  o.VideoCodec = "mpeg4";
                                  o.AudioCodec = "libfaac";
                              }));
    ASSERT_TRUE(succeeded(done)) << done.result.ExceptionMsg;
    auto v = probe(clip.string(), "v:0");
    EXPECT_EQ(v["codec_name"], "mpeg4");
    // If the output were opened under the source's name at the start, the source would be cut off
    // while still being read. All 50 frames in the result show that this did not happen.
    EXPECT_EQ(v["nb_frames"], "50") << "the whole source was read before the result took its name";
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"clip.mp4"});
}

TEST(TranscoderFiles, NamesWithAColonStayLocalFiles)
{
    // A relative name such as "http:clip.mp4" must not be taken for an address.
    auto folder = freshDir("colon");
    writeAll(folder / "http:clip.mp4", readAll(videoWithSound()));
    const auto previous = std::filesystem::current_path();
    // The names must stay relative for this test, since an absolute path starts with a slash and
    // would not look like an address. The current folder belongs to the whole process, so it is
    // put back right after the conversion, before an assertion can leave the test early.
    std::filesystem::current_path(folder);
    Conversion result = convert("http:clip.mp4", "x:out.avi",
                                outputOptions([](TOutputOptions& o) { o.VideoCodec = "mpeg4"; }));
    std::filesystem::current_path(previous);
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    // Uses the full path, as the current folder is no longer the one the file was written in.
    EXPECT_EQ(probe((folder / "x:out.avi").string(), "v:0")["codec_name"], "mpeg4");
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"http:clip.mp4", "x:out.avi"}));
}

// A missing folder is not refused by setOutputFile but fails when the job runs. The empty listing
// shows that the folder was not created along the way either.
TEST(TranscoderFiles, AMissingOutputFolderIsAnException)
{
    auto folder = freshDir("nofolder");
    Conversion result = convert(videoWithSound(), (folder / "absent" / "clip.mp4").string(),
                                outputOptions([](TOutputOptions& o) { o.VideoCodec = "mpeg4"; }));
    ASSERT_TRUE(result.added && result.accepted);
    EXPECT_TRUE(result.result.Exception);
    EXPECT_TRUE(folderEntries(folder).empty());
}

}  // namespace
