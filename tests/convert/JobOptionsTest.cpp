// The job builder, the reading of list texts as numbers and the disc, 3GP and
// codec rules, as tables of plain choices: no window is involved.
#include "convert/JobOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using convert::JobChoices;
using convert::JobError;
using convert::ProbedSource;

namespace {

// The lists a job reads, as the entry's preset (and the user's picks) left them.
struct Lists {
    // Rows of the tables fill this by position, so the order of the fields is part of every
    // initialiser below; a new field belongs at the end, with a default.
    QString entry, rowOutput;
    QString videoCodec, videoSize, videoBitrate, videoFramerate;
    // Kept apart from the text because the disc norm follows the index: the Super Video CD row
    // changes the index alone, to 1, and gets PAL although its text still says NTSC. Entries
    // without a picture use -1.
    int framerateIndex;
    QString audioCodec, audioBitrate, audioChannels, samplingRate;
    // Last and defaulted, so that a row which does not care about the aspect can leave it out.
    int aspectIndex = 0;
};

// Turns the short form into what the builder takes. What is not set here, such as the volume
// level, keeps the default of JobChoices, and the tests count on that.
JobChoices choicesOf(const Lists& l)
{
    JobChoices c;
    c.outputEntry = l.entry;
    c.rowOutput = l.rowOutput;
    c.outputFormat = l.rowOutput;
    // An empty text stands for a list with nothing selected, hence index -1; any other text gets
    // 0, whatever its place in a real list would be.
    c.videoCodec = {l.videoCodec, l.videoCodec.isEmpty() ? -1 : 0};
    c.videoSize = {l.videoSize, l.videoSize.isEmpty() ? -1 : 0};
    c.videoBitrate = {l.videoBitrate, l.videoBitrate.isEmpty() ? -1 : 0};
    // The index comes from the caller, not from the text, so a test can set the two independently.
    c.videoFramerate = {l.videoFramerate, l.framerateIndex};
    c.audioCodec = {l.audioCodec, 0};
    c.audioBitrate = {l.audioBitrate, 0};
    // The index has to agree with the text here: "Stereo" is 0, anything else counts as mono and
    // is 1.
    c.audioChannels = {l.audioChannels, l.audioChannels == "Stereo" ? 0 : 1};
    c.samplingRate = {l.samplingRate, 0};
    const char* aspects[] = {"Original", "4:3 (Standard", "16:9 (Wide Screen)"};
    // Text and index come from the same number, which must lie within 0 to 2 because nothing
    // checks it before the array is read.
    c.aspectRatio = {aspects[l.aspectIndex], l.aspectIndex};
    return c;
}

// A readable source with a 320 by 240 picture and sound. The tests below vary the two sizes and
// the second flag to take the picture or the sound away.
const ProbedSource kVideoWithSound{true, 320, 240, true, {}, kNoTimeValue};

const Lists kMP4 = {"MP4 - MPEG4 Video (*.mp4)", "MP4", "MPEG4", "Original Video Size", "6000 Kbps", "Auto", 0,
                    "mpeg4aac", "128 Kbps", "Stereo", "44100 Hz"};
// The sampling rate reads "8000  bps", with two spaces and an odd unit; it still has to come out
// as 8000.
const Lists k3GP = {"3GP - Mobile Video Format (*.3gp)", "3GP", "MPEG4", "176 x 144 (QCIF)", "128 Kbps", "Auto", 0,
                    "amr_nb", "7400 bps", "Mono", "8000  bps"};
// "Auto" as an audio bitrate is refused for an MP4 entry but accepted here, since the list texts
// of disc entries are not read as numbers.
const Lists kDVD = {"DVD - DVD Mpeg2 Format (*.mpg)", "MPG", "MPEG2VIDEO", "Auto", "Auto", "29.97 fps [NTSC]", 0,
                    "ac3", "Auto", "Stereo", "Auto"};

// Works on its own copy, so the shared constants stay unchanged and a row states just what differs
// from its base.
Lists with(Lists lists, const std::function<void(Lists&)>& change)
{
    change(lists);
    return lists;
}

}  // namespace

// Each row goes through choicesOf and buildJobOptions, and its own check then looks at the options
// that the row is about, not at all of them.
TEST(JobBuilder, OptionsOfEachChoice)
{
    struct Case {
        const char* name;
        Lists lists;
        ProbedSource source;
        std::function<void(const TOutputOptions&)> check;
    };
    const std::vector<Case> cases = {
        {"MP4 with XVid", with(kMP4, [](Lists& l) { l.videoCodec = "XVid"; }), kVideoWithSound,
         [](const TOutputOptions& o) {
             // XVid and DIVX share the encoder mpeg4; the tag alone tells them apart, as the next
             // row shows.
             EXPECT_EQ(o.VideoCodec, "mpeg4");
             EXPECT_EQ(o.VideoTag, "xvid");
             EXPECT_EQ(o.AudioCodec, "libfaac");
             // "Original Video Size" holds no number, so the size comes from the source. With a
             // default ProbedSource, which has no size to offer, the last row expects 640x480
             // instead.
             EXPECT_EQ(o.FrameSize, "320x240");  // the probed size
             EXPECT_EQ(o.FrameRate, "29.97");    // "Auto"
             // No volume was chosen, so this is the default passed through.
             EXPECT_EQ(o.AudioVolume, 255);
             EXPECT_EQ(o.AudioChannels, 2);
             // Kbps is taken as a factor of 1000, not 1024: 6000 Kbps becomes 6000000.
             EXPECT_EQ(o.VideoBitrate, 6000000);
             EXPECT_EQ(o.AudioBitrate, 128000);
             EXPECT_EQ(o.AudioSampleRate, 44100);
             EXPECT_EQ(o.TargetType, ttIgnore);
             EXPECT_EQ(o.FrameAspectRatio, "");
             EXPECT_FALSE(o.DisableVideo);
         }},
        {"AVI with DIVX at 16:9",
         {"AVI - Audio Video Interleave (*.avi)", "AVI", "DIVX", "Original Video Size", "6000 Kbps", "Auto", 0, "mp3",
          "128 Kbps", "Stereo", "44100 Hz", 2},
         kVideoWithSound,
         [](const TOutputOptions& o) {
             EXPECT_EQ(o.VideoCodec, "mpeg4");
             EXPECT_EQ(o.VideoTag, "DIVX");
             EXPECT_EQ(o.FrameAspectRatio, "16:9");
             EXPECT_EQ(o.AudioCodec, "libmp3lame");
         }},
        {"aspect 4:3", with(kMP4, [](Lists& l) { l.aspectIndex = 1; }), kVideoWithSound,
         [](const TOutputOptions& o) { EXPECT_EQ(o.FrameAspectRatio, "4:3"); }},
        {"3GP mono", k3GP, kVideoWithSound, [](const TOutputOptions& o) {
             EXPECT_EQ(o.AudioCodec, "libopencore_amrnb");
             EXPECT_EQ(o.AudioChannels, 1);
             // The list says 7400 bps, yet 3GP comes out at 12200: the rule for this format
             // overrides the chosen bitrate.
             EXPECT_EQ(o.AudioBitrate, 12200);
             EXPECT_EQ(o.AudioSampleRate, 8000);
             EXPECT_EQ(o.FrameSize, "176x144");
         }},
        {"3GP stereo", with(k3GP, [](Lists& l) { l.audioChannels = "Stereo"; }), kVideoWithSound,
         [](const TOutputOptions& o) {
             // Stereo moves 3GP from the AMR encoder to AAC, while the fixed bitrate of 12200
             // stays.
             EXPECT_EQ(o.AudioCodec, "libfaac");
             EXPECT_EQ(o.AudioChannels, 2);
             EXPECT_EQ(o.AudioBitrate, 12200);
         }},
        {"3G2 keeps its own audio",
         with(k3GP, [](Lists& l) {
             // Entry and row output change together. The same lists then keep the AMR encoder, two
             // channels and the chosen 7400, so the special audio rule must not reach beyond 3GP.
             l.entry = "3G2 - Mobile Video Format (*.3g2)";
             l.rowOutput = "3G2";
             l.audioChannels = "Stereo";
         }),
         kVideoWithSound,
         [](const TOutputOptions& o) {
             EXPECT_EQ(o.AudioCodec, "libopencore_amrnb");
             EXPECT_EQ(o.AudioChannels, 2);
             EXPECT_EQ(o.AudioBitrate, 7400);
         }},
        {"DVD at PAL", with(kDVD, [](Lists& l) { l.videoFramerate = "25 fps [PAL]"; l.framerateIndex = 1; }),
         kVideoWithSound,
         [](const TOutputOptions& o) {
             EXPECT_EQ(o.TargetType, ttDVD);
             EXPECT_EQ(o.NormType, ntPAL);
             EXPECT_EQ(o.FrameRate, "25");
             EXPECT_EQ(o.VideoCodec, "mpeg2video");
             // The value that a fresh TOutputOptions starts with: for a disc the bitrate is left
             // alone, not set to 0.
             EXPECT_EQ(o.VideoBitrate, -1);
         }},
        {"DVD at NTSC", kDVD, kVideoWithSound, [](const TOutputOptions& o) { EXPECT_EQ(o.NormType, ntAuto); }},
        {"Video CD",
         with(kDVD, [](Lists& l) {
             l.entry = "Video CD (*.mpg)";
             l.videoCodec = "MPEG1VIDEO";
             l.audioCodec = "mp2";
         }),
         kVideoWithSound,
         [](const TOutputOptions& o) {
             EXPECT_EQ(o.TargetType, ttVCD);
             // Frame rate index 0 means plain NTSC for a Video CD, whereas the DVD row above gets
             // ntAuto from the same index.
             EXPECT_EQ(o.NormType, ntNTSC);
             EXPECT_EQ(o.VideoCodec, "mpeg1video");
         }},
        {"Super Video CD at PAL",
         with(kDVD, [](Lists& l) {
             l.entry = "Super Video CD (*.mpg)";
             // The text still reads "29.97 fps [NTSC]"; the PAL norm expected below can come from
             // the index alone.
             l.framerateIndex = 1;
         }),
         kVideoWithSound, [](const TOutputOptions& o) {
             EXPECT_EQ(o.TargetType, ttSVCD);
             EXPECT_EQ(o.NormType, ntPAL);
         }},
        {"OGG mono",
         {"OGG - Ogg Vorbis Audio (*.ogg)", "OGG", "", "", "", "", -1, "vorbis", "160 Kbps", "Mono", "48000 Hz"},
         kVideoWithSound,
         [](const TOutputOptions& o) {
             // The source does have a picture; it is the entry with its empty video lists that
             // switches it off.
             EXPECT_TRUE(o.DisableVideo);
             EXPECT_EQ(o.AudioCodec, "libvorbis");
             EXPECT_EQ(o.ExtOptions, "astrict=experimental\r\n");
             EXPECT_EQ(o.AudioChannels, 1);
             // An empty bitrate text reads as 0, unlike the -1 of a disc entry, where the text is
             // not read at all.
             EXPECT_EQ(o.VideoBitrate, 0);
             EXPECT_EQ(o.FrameRate, "");
         }},
        {"iPad at 15 fps",
         {"Apple iPad (*.mp4)", "MP4", "MPEG4", "640 x 480", "2500 Kbps", "15 fps", 0, "mpeg4aac", "128 Kbps",
          "Stereo", "44100 Hz"},
         kVideoWithSound,
         [](const TOutputOptions& o) {
             EXPECT_EQ(o.FrameRate, "15");
             EXPECT_EQ(o.FrameSize, "640x480");
         }},
        {"a source the prober could not read", kMP4, ProbedSource{},
         [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "640x480"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const convert::JobBuild job = convert::buildJobOptions(choicesOf(c.lists), c.source);
        // Both assertions guard the dereference below. A failure ends the whole test, so the rows
        // after it do not run.
        ASSERT_EQ(job.error, JobError::None) << job.reason.toStdString();
        ASSERT_TRUE(job.options.has_value());
        c.check(*job.options);
    }
}

TEST(JobBuilder, VolumeAndRefusals)
{
    JobChoices louder = choicesOf(kMP4);
    // Well above the default of 255, to show that the level is passed on without being capped
    // there.
    louder.volumeLevel = 600;
    EXPECT_EQ(convert::buildJobOptions(louder, kVideoWithSound).options->AudioVolume, 600);

    // a silent picture: the picture alone; an entry for sound alone refuses it
    const ProbedSource pictureOnly{true, 320, 240, false, {}, kNoTimeValue};
    const convert::JobBuild silent = convert::buildJobOptions(choicesOf(kMP4), pictureOnly);
    // Has to be an assertion, since the lines after it read through the optional.
    ASSERT_EQ(silent.error, JobError::None);
    EXPECT_TRUE(silent.options->DisableAudio);
    EXPECT_FALSE(silent.options->DisableVideo);
    EXPECT_EQ(silent.options->FrameSize, "320x240");
    const Lists mp3 = {"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", "", "", "", "", -1, "mp3", "128 Kbps", "Stereo",
                       "44100 Hz"};
    const convert::JobBuild soundOnly = convert::buildJobOptions(choicesOf(mp3), pictureOnly);
    // With the picture switched off by the entry and no sound in the source, nothing would be left
    // to convert.
    EXPECT_EQ(soundOnly.error, JobError::NoAudio);
    EXPECT_FALSE(soundOnly.options.has_value());
    EXPECT_EQ(convert::buildJobOptions(choicesOf(kMP4), ProbedSource{true, -1, -1, false, {}, kNoTimeValue}).error, JobError::NoAudio)
        << "neither picture nor sound";

    const convert::JobBuild bad =
        convert::buildJobOptions(choicesOf(with(kMP4, [](Lists& l) { l.audioBitrate = "Auto"; })), kVideoWithSound);
    // "Auto" is fine as a video bitrate, where it reads as 0, but an audio bitrate needs a number.
    EXPECT_EQ(bad.error, JobError::BadListText);
    EXPECT_FALSE(bad.options.has_value()) << "a half-built job must not be handed on";
    // The reason names the list at fault, so the user can tell which choice to change.
    EXPECT_TRUE(bad.reason.contains("audio bitrate")) << bad.reason.toStdString();
}

// Calls the extraction directly, without a source, so a missing size shows as an empty text and is
// not filled in from a probe.
TEST(ProfileExtraction, LeadingNumbersOfTheListTexts)
{
    struct Case {
        QString size, videoBitrate, audioBitrate, sampleRate;
        std::string frameSize;
        int videoBps, audioBps, sampleRateHz;
    };
    // The rows mix units, doubled and trailing blanks, and words after the number. "176 x 144
    // (QCIF)" gives 176x144, "7400 bps" stays 7400 and "384  Kbps" gives 384000; a size or video
    // bitrate without a number gives an empty text or 0.
    const Case cases[] = {
        {"320 x 240", "512 Kbps", "128 Kbps", "44100 Hz", "320x240", 512000, 128000, 44100},
        {"176 x 144 (QCIF)", "1800 Kbps", "7400 bps", "8000  bps", "176x144", 1800000, 7400, 8000},
        {"320 x 240 ", "384  Kbps", "4750 bps", "8000  Hz", "320x240", 384000, 4750, 8000},
        {"720 x 406", "6000 Kbps", "320 Kbps", "48000 Hz", "720x406", 6000000, 320000, 48000},
        {"Original Video Size", "Auto", "64 Kbps", "22050 Hz", "", 0, 64000, 22050},
        {"Auto", QString(), "32 Kbps", "8000 Hz", "", 0, 32000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.toStdString() + " | " + c.videoBitrate.toStdString());
        JobChoices choices;
        // Any entry that is neither a disc nor a separator would do; with an empty entry nothing
        // would be extracted and the checks would fail.
        choices.outputEntry = "Apple iPod Touch (*.mp4)";
        choices.videoSize.text = c.size;
        choices.videoBitrate.text = c.videoBitrate;
        choices.audioBitrate.text = c.audioBitrate;
        choices.samplingRate.text = c.sampleRate;
        TOutputOptions options;
        // An empty result means success; otherwise the text is the reason for the failure.
        EXPECT_EQ(convert::ExtractProfileParameters(choices, options), QString());
        EXPECT_EQ(options.FrameSize, c.frameSize);
        EXPECT_EQ(options.VideoBitrate, c.videoBps);
        EXPECT_EQ(options.AudioBitrate, c.audioBps);
        EXPECT_EQ(options.AudioSampleRate, c.sampleRateHz);
    }

    // A text that is no number stops the extraction: later fields keep their initial values.
    JobChoices bad;
    bad.outputEntry = "Apple iPod Touch (*.mp4)";
    bad.videoSize.text = "320 x 240";
    bad.videoBitrate.text = "512 Kbps";
    bad.audioBitrate.text = "Auto";
    bad.samplingRate.text = "44100 Hz";
    TOutputOptions options;
    // The order is size, video bitrate, audio bitrate, sampling rate. The third stops it, so the
    // first two are already set and the valid "44100 Hz" is not reached.
    EXPECT_FALSE(convert::ExtractProfileParameters(bad, options).isEmpty());
    EXPECT_EQ(options.FrameSize, "320x240");
    EXPECT_EQ(options.VideoBitrate, 512000);
    EXPECT_EQ(options.AudioBitrate, -1);
    EXPECT_EQ(options.AudioSampleRate, -1);
}

TEST(ProfileExtraction, DiscEntriesAndSeparatorsExtractNothing)
{
    // the separator row's text and an empty text are no entry either
    for (const char* entry : {"Video CD (*.mpg)", "Super Video CD (*.mpg)", "DVD - DVD Mpeg2 Format (*.mpg)",
                              "              -----------------------------------------", ""}) {
        JobChoices choices;
        choices.outputEntry = entry;
        // All four texts are readable on purpose: if the options stay untouched, the entry is the
        // cause and not a bad text.
        choices.videoSize.text = "320 x 240";
        choices.videoBitrate.text = "512 Kbps";
        choices.audioBitrate.text = "128 Kbps";
        choices.samplingRate.text = "44100 Hz";
        TOutputOptions options;
        // Extracting nothing is no error, so the reason stays empty.
        EXPECT_EQ(convert::ExtractProfileParameters(choices, options), QString()) << entry;
        EXPECT_EQ(options.FrameSize, "") << entry;
        // Still the initial -1; a 0 would mean that the text had been read as "Auto".
        EXPECT_EQ(options.VideoBitrate, -1) << entry;
        EXPECT_EQ(options.AudioSampleRate, -1) << entry;
    }
}
