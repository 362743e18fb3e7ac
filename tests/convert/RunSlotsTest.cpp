// How many rows convert at once: the Auto rule as plain values, its encoder
// table judged by what libavcodec says of each encoder.
#include "convert/CpuBudget.h"
#include "convert/RunSlots.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

using namespace convert;

// Checks the rules that decide how many rows run together and when one long row is cut into
// pieces, using plain values so that no conversion has to run. The encoder's threading kind feeds
// everything else: it is first compared with libavcodec's own capability flags, then placed in
// output shapes that decide whether a row runs alone, may start now, or is split. The tests share
// no state and can run in any order. The last look at the real machine checks only ranges, since
// its numbers differ from host to host.
TEST(RunSlots, TheEncoderTableAgreesWithLibavcodec)
{
    // every video encoder an output entry uses, and a few beside them
    const char* const encoders[] = {"libx264",    "libx265",  "libvpx-vp9", "libvpx", "libsvtav1",
                                    "mpeg4",      "mpeg1video", "mpeg2video", "rawvideo", "h263",
                                    "h263p",      "flv",      "wmv1",       "wmv2",     "msmpeg4",
                                    "rv10",       "rv20"};
    // Counts the encoders really compared, because skipped names would otherwise let the test pass
    // without checking anything.
    int checked = 0;
    for (const char* name : encoders) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) continue;  // not in this build of the libraries
        ++checked;
        const int caps = codec->capabilities;
        // The order matters: an encoder with both frame and slice flags counts as Frames, and one
        // that does its own threading (OTHER_THREADS) is treated the same way.
        const EncoderThreading said = (caps & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS))
                                          ? EncoderThreading::Frames
                                      : (caps & AV_CODEC_CAP_SLICE_THREADS) ? EncoderThreading::Slices
                                                                            : EncoderThreading::None;
        EXPECT_EQ(videoEncoderThreading(name), said) << name;
    }
    // Leaves room for builds without some of the 17 names, but fails when fewer than 8 are found.
    EXPECT_GE(checked, 8);
    EXPECT_EQ(videoEncoderThreading("an-encoder-nobody-knows"), EncoderThreading::Frames)
        << "unknown counts as threaded";
}

TEST(RunSlots, WhoRunsAloneAndHowManyAtOnce)
{
    using T = EncoderThreading;
    // One pixel apart, so the pair pins the exact edge: the limit itself already counts as big
    // enough for slices to pay.
    const int64_t small = kSlicesPayFromPixels - 1, big = kSlicesPayFromPixels;
    const struct {
        const char* what;
        RowOutputShape shape;
        bool alone;
    } shapes[] = {
        {"sound only", {false, T::None, false, 0}, false},
        {"a video encoder without threads", {true, T::None, false, 1920 * 1080}, false},
        {"frame threads, a small picture", {true, T::Frames, false, 160 * 120}, true},
        {"frame threads, size unknown", {true, T::Frames, false, 0}, true},
        {"slice threads below the size where they pay", {true, T::Slices, false, small}, false},
        {"slice threads from that size on", {true, T::Slices, false, big}, true},
        {"slice threads, size unknown", {true, T::Slices, false, 0}, true},
        {"streams copied", {false, T::None, true, 0}, true},
        {"a copy beside a small slice-threaded encode", {true, T::Slices, true, small}, true},
    };
    for (const auto& s : shapes) EXPECT_EQ(runsAlone(s.shape), s.alone) << s.what;
    // the size lies where the bench put it: above a 320x240 clip, below 1080p
    EXPECT_GT(kSlicesPayFromPixels, 320 * 240);
    EXPECT_LE(kSlicesPayFromPixels, 1920 * 1080);

    // With no processor count there is still one row; 2 processors give 2 rows, and 64 are capped
    // at 8. In rowLimitFor a first argument of 0 means Auto, while 3 overrides the 64 processors.
    EXPECT_EQ(autoRowLimit(0), 1);
    EXPECT_EQ(autoRowLimit(2), 2);
    EXPECT_EQ(autoRowLimit(64), 8);
    EXPECT_EQ(rowLimitFor(3, 64), 3);
    EXPECT_EQ(rowLimitFor(0, 6), 6);

    const RowOutputShape sound{false, T::None, false, 0};
    const RowOutputShape video{true, T::Frames, false, 1920 * 1080};
    const int64_t gb = int64_t(1) << 30;
    // Each question holds the chosen number (0 for Auto), processors, rows running, whether one of
    // them runs alone, the new row's shape, the bytes it needs and the bytes free. For example,
    // 600 MiB out of 1024 would leave 424, under the half of 512, so that row waits; 200 MiB would
    // leave 824, so the video row is held back by its threads and not by memory.
    const struct {
        const char* what;
        StartQuestion q;
        bool start;
    } cases[] = {
        {"the first row always starts, whatever it needs", {0, 1, 0, false, video, 8 * gb, gb}, true},
        {"sound beside sound", {0, 4, 1, false, sound, 40 << 20, gb}, true},
        {"every processor has a row", {0, 2, 2, false, sound, 40 << 20, gb}, false},
        {"nothing beside a row that runs alone", {0, 4, 1, true, sound, 40 << 20, gb}, false},
        {"a threaded video row waits for the others", {0, 4, 1, false, video, 200 << 20, gb}, false},
        {"less than half the free memory would stay", {0, 4, 1, false, sound, 600 << 20, gb}, false},
        {"free memory unknown", {0, 4, 1, false, sound, 600 << 20, -1}, true},
        {"a chosen number is taken as it stands", {3, 1, 2, true, video, 8 * gb, gb}, true},
        {"up to the chosen number", {3, 16, 3, false, sound, 0, gb}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(mayStartRow(c.q), c.start) << c.what;

    // a 1080p picture row is expected to need far more than a sound row
    EXPECT_GT(expectedRowBytes(video, 1920, 1080), 4 * expectedRowBytes(sound, 0, 0));
}

TEST(RunSlots, TheMachineIsReadAsThisProcessSeesIt)
{
    // At least one processor, so a limit derived from the count is never zero. For memory, -1
    // means unknown, the value that lets a row start in the cases above.
    EXPECT_GE(usableCpuCount(), 1);
    const int64_t available = availableMemoryBytes();
    EXPECT_TRUE(available == -1 || available > 0);
}

TEST(RunSlots, SplitsALongRowAloneWhoseEncoderLeavesProcessorsIdle)
{
    struct Case {
        const char* what;
        SplitQuestion question;
        int pieces;
    };
    auto shape = [](EncoderThreading threading) {
        RowOutputShape s;
        s.hasVideo = true;
        s.videoThreading = threading;
        s.videoPixels = 1920 * 1080;
        return s;
    };
    // On either side of the length from which Auto splits: with all else equal on 2 processors,
    // film gives 2 pieces and clip gives 0.
    const int64_t film = 180'000'000, clip = 60'000'000;
    // Differs from the first case only in its 76,800 pixels, so a result of 0 can come only from
    // the picture size.
    RowOutputShape small = shape(EncoderThreading::None);
    small.videoPixels = 320 * 240;
    const Case cases[] = {
        {"unthreaded, long, alone", {SplitChoice::Auto, 0, 2, false, shape(EncoderThreading::None), film}, 2},
        {"by slices, long, alone", {SplitChoice::Auto, 0, 4, false, shape(EncoderThreading::Slices), film}, 4},
        {"own threads on 2", {SplitChoice::Auto, 0, 2, false, shape(EncoderThreading::Frames), film}, 0},
        {"own threads on 32", {SplitChoice::Auto, 0, 32, false, shape(EncoderThreading::Frames), film}, kMostRowsAtOnce},
        {"short", {SplitChoice::Auto, 0, 2, false, shape(EncoderThreading::None), clip}, 0},
        {"small picture", {SplitChoice::Auto, 0, 2, false, small, film}, 0},
        {"length unknown", {SplitChoice::Auto, 0, 2, false, shape(EncoderThreading::None), 0}, 0},
        {"another row waits", {SplitChoice::Auto, 0, 2, true, shape(EncoderThreading::None), film}, 0},
        {"files at once chosen", {SplitChoice::Auto, 2, 2, false, shape(EncoderThreading::None), film}, 0},
        {"one processor", {SplitChoice::Auto, 0, 1, false, shape(EncoderThreading::None), film}, 0},
        {"never", {SplitChoice::Never, 0, 2, false, shape(EncoderThreading::None), film}, 0},
        {"always, short, beside others", {SplitChoice::Always, 2, 1, true, shape(EncoderThreading::Frames), clip}, 2},
        {"always, sound only", {SplitChoice::Always, 0, 2, false, RowOutputShape{}, film}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(splitPiecesFor(c.question), c.pieces) << c.what;
    // Always would split this shape, and hasVideo stays true, so isCopy alone must bring the
    // answer to 0.
    SplitQuestion copy{SplitChoice::Always, 0, 2, false, shape(EncoderThreading::Frames), film};
    copy.shape.isCopy = true;
    EXPECT_EQ(splitPiecesFor(copy), 0) << "a copy has no picture to encode";
}
