// The decode-to-encode hand-over (batches, bounds, frame reuse, stop and
// abort while frames are held; pause is driven through the whole transcoder
// in TranscoderControlTest) and the timestamp fix-up before the muxer,
// through a source joined from pieces as the concat demuxer makes them.
#include "engine/module/transcode/FrameQueue.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace enginetest;
using namespace clipvale::engine;
using transcode::FrameQueue;
using transcode::JobControl;
using transcode::StreamKind;

namespace {

// Sends `count` frames, every fourth a picture, pts 0, 1, 2...; records
// how far it got and whether the queue refused one.
struct Producer {
    Producer(FrameQueue& q, int n) : queue(q), count(n) {}
    FrameQueue& queue;
    int count;
    std::atomic<int> sent{0};
    std::atomic<bool> refused{false};
    std::thread thread;

    void start()
    {
        thread = std::thread([this] {
            for (int i = 0; i < count; ++i) {
                ff::FramePtr frame = queue.blankFrame();
                frame->pts = i;
                if (!queue.sendFrame(i % 4 == 0 ? StreamKind::Video : StreamKind::Audio, std::move(frame))) {
                    refused = true;
                    return;
                }
                ++sent;
            }
            queue.pushEnd();
        });
    }
    ~Producer()
    {
        if (thread.joinable()) thread.join();
    }
};

// Pops without releasing until the decoder has handed over as many pictures
// as may be in flight; it is then held by the bound.
int popUntilBound(FrameQueue& queue, FrameQueue::Batch& held)
{
    int pictures = 0;
    for (int tries = 0; tries < 1200 && pictures < FrameQueue::kMaxVideoFrames; ++tries) {
        queue.pop(held);
        pictures = 0;
        for (const auto& item : held) pictures += !item.end && item.kind == StreamKind::Video ? 1 : 0;
    }
    return pictures;
}

}  // namespace

TEST(FrameHandOver, KeepsOrderAndBoundsThePicturesHeld)
{
    JobControl control;
    FrameQueue queue(control);
    Producer producer{queue, 2000};
    producer.start();

    // Nothing released: the decoder must stop at the picture bound.
    FrameQueue::Batch held;
    ASSERT_EQ(popUntilBound(queue, held), FrameQueue::kMaxVideoFrames);
    queue.pop(held);
    int pictures = 0;
    for (const auto& item : held) pictures += item.kind == StreamKind::Video ? 1 : 0;
    EXPECT_EQ(pictures, FrameQueue::kMaxVideoFrames) << "no picture beyond the bound";

    int64_t next = 0;
    bool ended = false;
    while (!ended) {
        if (held.empty()) {
            ASSERT_NE(queue.pop(held), FrameQueue::Pop::Cancelled);
        }
        for (; !held.empty(); held.pop_front()) {
            auto& item = held.front();
            if (item.end) {
                ended = true;
                break;
            }
            ASSERT_EQ(item.frame->pts, next++) << "in order";
            queue.release(item);
        }
    }
    EXPECT_EQ(next, 2000);
}

TEST(FrameHandOver, StopAndAbortEndBothSidesWhileABatchIsHeld)
{
    for (bool stop : {true, false}) {
        JobControl control;
        FrameQueue queue(control);
        Producer producer{queue, 100000};
        producer.start();
        FrameQueue::Batch held;
        ASSERT_EQ(popUntilBound(queue, held), FrameQueue::kMaxVideoFrames);
        (stop ? control.stopRequested : control.aborted) = true;
        producer.thread.join();
        EXPECT_TRUE(producer.refused) << "the blocked decoder gives up";
        EXPECT_EQ(queue.pop(held), FrameQueue::Pop::Cancelled);
        for (auto& item : held) queue.release(item);  // held frames are still freed cleanly
    }
}

namespace {

// 48 kHz AAC pieces do not end on a packet boundary; joined with stream
// copy, each piece's first sound packet overlaps the one before, and after
// resampling and re-encoding the sound's DTS eventually turns back.
std::string joinedSource()
{
    auto piece = cachedMedia("piece48k.mp4",
        "-f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 48000");
    auto list = scratchDir() / "pieces.txt";
    {
        std::ofstream out(list);
        // Fewer pieces do not drift far enough for the encoder's timestamps to turn back.
        for (int i = 0; i < 8; ++i) out << "file '" << piece << "'\n";
    }
    return cachedMedia("joined.mp4", "-f concat -safe 0 -i " + shellQuote(list.string()) + " -c copy");
}

double streamSeconds(const std::string& file, const char* stream, const char* field)
{
    return std::atof(runCapture("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=" +
                                field + " -of csv=p=0 " + shellQuote(file))
                         .c_str());
}

}  // namespace

TEST(JoinedSource, BackwardsTimestampsAreFixedUpAndTheStreamsStayInStep)
{
    const std::string source = joinedSource();
    auto folder = freshDir("joined");
    struct Case {
        const char* name;
        bool video;
        bool copy;  // the packets stored as they are
    } cases[] = {{"sound.mp4", false, false}, {"both.mp4", true, false}, {"copy.mp4", true, true}};
    for (const Case& c : cases) {
        const std::string output = (folder / c.name).string();
        Conversion done = convert(source, output, outputOptions([&](TOutputOptions& o) {
            o.DisableVideo = !c.video;
            o.VideoCodec = c.copy ? kCopyCodec : "mpeg4";
            o.AudioCodec = c.copy ? kCopyCodec : "libfaac";
            if (!c.copy) o.AudioSampleRate = 44100;
        }));
        ASSERT_TRUE(succeeded(done)) << c.name << ": " << done.result.ExceptionMsg;
        const double sound = streamSeconds(output, "a:0", "duration");
        EXPECT_NEAR(sound, 16.0, 0.1) << c.name << ": no sound lost or stretched";
        if (c.video) {
            EXPECT_NEAR(streamSeconds(output, "v:0", "duration"), sound, 0.1) << "pictures and sound end together";
            EXPECT_NEAR(streamSeconds(output, "v:0", "start_time"), streamSeconds(output, "a:0", "start_time"), 0.05);
        }
    }
}
