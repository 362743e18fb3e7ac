// How option texts are read and how wishes are fitted to encoders and containers.
#include "engine/module/transcode/TranscodeOptions.h"

#include <gtest/gtest.h>

using namespace clipvale::engine::transcode;

namespace {

TEST(TranscoderOptionTexts, FrameRateAspectAndSize)
{
    AVRational q{};
    // An empty text is valid and means that no rate was asked for, which shows as a numerator of
    // 0.
    EXPECT_TRUE(parseFrameRate("", q));
    EXPECT_EQ(q.num, 0);
    EXPECT_TRUE(parseFrameRate("25.0", q));
    // `av_cmp_q` compares values, not digits, so 50/2 would pass as well; the test does not fix
    // how the fraction is written.
    EXPECT_EQ(av_cmp_q(q, AVRational{25, 1}), 0);
    EXPECT_TRUE(parseFrameRate("30000/1001", q));
    EXPECT_EQ(av_cmp_q(q, AVRational{30000, 1001}), 0);
    // The whole text must be a positive number: "25 fps" is refused although it starts with a good
    // one.
    for (const char* bad : {"fps", "0", "-25", "25 fps"}) EXPECT_FALSE(parseFrameRate(bad, q)) << bad;

    EXPECT_TRUE(parseAspectRatio("16:9", q));
    EXPECT_EQ(av_cmp_q(q, AVRational{16, 9}), 0);
    // Zero is refused on either side of the colon.
    for (const char* bad : {"wide", "0:1", "4:0"}) EXPECT_FALSE(parseAspectRatio(bad, q)) << bad;

    int w = 0, h = 0;
    EXPECT_TRUE(parseFrameSize("640x480", w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // `w` still holds 640 from the call above, so this shows that an empty text succeeds and
    // resets the size instead of leaving the old one.
    EXPECT_TRUE(parseFrameSize("", w, h));
    EXPECT_EQ(w, 0);
    // In turn: no height, no width, negative sides, a zero side, a third part, and no digits at
    // all.
    for (const char* bad : {"640", "x480", "-1x-1", "0x480", "640x480x3", "abcxdef"})
        EXPECT_FALSE(parseFrameSize(bad, w, h)) << bad;
}

TEST(TranscoderOptionTexts, ExtOptionLines)
{
    // One text with every oddity: Windows line ends, an empty line, a line without `=`, and blanks
    // around `=`. The unusable lines are dropped without failing the rest, so two options remain,
    // in their written order and trimmed.
    auto options = parseExtOptions("astrict=experimental\r\n\r\ngarbage\nqmax = 31\n");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].name, "astrict");
    EXPECT_EQ(options[0].value, "experimental");
    EXPECT_EQ(options[1].name, "qmax");
    EXPECT_EQ(options[1].value, "31");
    // An old encoder name is translated to the one FFmpeg has; other names pass through unchanged.
    EXPECT_EQ(encoderName("libfaac"), "aac");
    EXPECT_EQ(encoderName("mpeg4"), "mpeg4");
}

TEST(TranscoderFitting, RatesSnapToWhatEncodersAndContainersTake)
{
    const AVCodec* mpeg1 = avcodec_find_encoder_by_name("mpeg1video");
    const AVCodec* mpeg4 = avcodec_find_encoder_by_name("mpeg4");
    const AVOutputFormat* rm = av_guess_format("rm", nullptr, nullptr);
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    // Rounded decimals go to the exact NTSC fraction nearby: 29.97 to 30000/1001 and 23.975 to
    // 24000/1001. A true 30 is only 0.03 away from 29.97 and must still stay 30.
    EXPECT_EQ(av_cmp_q(snapNtscRate({2997, 100}), AVRational{30000, 1001}), 0);
    EXPECT_EQ(av_cmp_q(snapNtscRate({23975, 1000}), AVRational{24000, 1001}), 0);
    EXPECT_EQ(av_cmp_q(snapNtscRate({30, 1}), AVRational{30, 1}), 0);
    EXPECT_EQ(av_cmp_q(fitFrameRate(mpeg1, nullptr, {2997, 100}), AVRational{30000, 1001}), 0);
    // 15 fps lies below the standard MPEG rates, so it gets the lowest of them, 24000/1001.
    EXPECT_EQ(av_cmp_q(fitFrameRate(mpeg1, nullptr, {15, 1}), AVRational{24000, 1001}), 0)
        << "unofficial MPEG rates are avoided";
    // Here the container decides: RealMedia turns 30000/1001 into a whole 30, while MP4 below
    // leaves 2997/100 exactly as asked, not even snapped to the NTSC fraction.
    EXPECT_EQ(av_cmp_q(fitFrameRate(mpeg4, rm, {30000, 1001}), AVRational{30, 1}), 0);
    EXPECT_EQ(av_cmp_q(fitFrameRate(mpeg4, mp4, {2997, 100}), AVRational{2997, 100}), 0);
    // MPEG-4 stores the time base's denominator in 16 bits, so 90000 does not fit.
    EXPECT_LE(fitTimeBase(mpeg4, {1, 90000}).den, 65535);

    const AVCodec* mp3 = avcodec_find_encoder_by_name("libmp3lame");
    const AVCodec* amr = avcodec_find_encoder_by_name("libopencore_amrnb");
    const AVCodec* pcm = avcodec_find_encoder_by_name("pcm_s16le");
    // Encoder and container both limit the rate. MP3 ends at 48000 Hz, but FLV and SWF take only
    // the 44100 family: 48000 becomes 44100, and 16000 becomes 11025, which is 4975 away where
    // 22050 is 6050 away.
    EXPECT_EQ(fitSampleRate(mp3, mp4, 54000), 48000);
    EXPECT_EQ(fitSampleRate(mp3, av_guess_format("flv", nullptr, nullptr), 48000), 44100);
    EXPECT_EQ(fitSampleRate(mp3, av_guess_format("swf", nullptr, nullptr), 16000), 11025);
    // AMR narrowband knows only 8000 Hz and one channel. PCM has no list of rates, so 54000 stays
    // as it is.
    EXPECT_EQ(fitSampleRate(amr, nullptr, 44100), 8000);
    EXPECT_EQ(fitSampleRate(pcm, nullptr, 54000), 54000);
    EXPECT_EQ(fitChannelCount(amr, 2), 1);
    EXPECT_EQ(fitChannelCount(avcodec_find_encoder_by_name("mp2"), 6), 2);

    // libx264 could encode 4:4:4, but 4:2:0 is chosen all the same.
    EXPECT_EQ(fitPixelFormat(avcodec_find_encoder_by_name("libx264"), AV_PIX_FMT_YUV444P), AV_PIX_FMT_YUV420P);
    EXPECT_FALSE(containerTakesTag(mp4, AV_CODEC_ID_MPEG4, MKTAG('x', 'v', 'i', 'd')));
    EXPECT_TRUE(containerTakesTag(av_guess_format("avi", nullptr, nullptr), AV_CODEC_ID_MPEG4, MKTAG('D', 'I', 'V', 'X')));
}

TEST(TranscoderFitting, DiscNorm)
{
    // explicit norm, then the requested rate, then the source's, then the default
    EXPECT_EQ(chooseDiscNorm(ntPAL, ntPAL, {30000, 1001}, {30000, 1001}), DiscNorm::Pal);
    EXPECT_EQ(chooseDiscNorm(ntNTSC, ntPAL, {25, 1}, {25, 1}), DiscNorm::Ntsc);
    // 29.97 asked for beats both the 25 fps source and the PAL default.
    EXPECT_EQ(chooseDiscNorm(ntAuto, ntPAL, {2997, 100}, {25, 1}), DiscNorm::Ntsc);
    EXPECT_EQ(chooseDiscNorm(ntAuto, ntNTSC, {25, 1}, {30000, 1001}), DiscNorm::Pal);
    // A rate of {0, 0} means unknown and is passed over. Film at 24000/1001 then counts as NTSC,
    // while the 12 fps of the next line fits neither norm and leaves the choice to the default.
    EXPECT_EQ(chooseDiscNorm(ntAuto, ntPAL, {0, 0}, {24000, 1001}), DiscNorm::Ntsc);
    EXPECT_EQ(chooseDiscNorm(ntAuto, ntNTSC, {0, 0}, {12, 1}), DiscNorm::Ntsc);
    EXPECT_EQ(chooseDiscNorm(ntAuto, ntPAL, {0, 0}, {0, 0}), DiscNorm::Pal);

    DiscSettings dvd = discSettings(ttDVD, DiscNorm::Ntsc);
    EXPECT_STREQ(dvd.muxer, "dvd");
    EXPECT_EQ(dvd.width, 720);
    EXPECT_EQ(dvd.height, 480);
    EXPECT_EQ(dvd.gopSize, 18);
    // A Video CD has half the lines of a Super Video CD in the same norm: 288 against 576 for PAL.
    EXPECT_EQ(discSettings(ttVCD, DiscNorm::Pal).height, 288);
    EXPECT_EQ(discSettings(ttSVCD, DiscNorm::Pal).height, 576);
}

}  // namespace
