// Stream copy from the lists to the engine's options, as plain values: the
// two copy entries and "Copy" in the codec lists of the modern entries,
// what they lock, and what the job builder leaves unset for a copied stream.
#include "convert/JobOptions.h"
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const char kCopyMKV[] = "MKV - Copy Streams, No Re-encoding (*.mkv)";
const char kCopyMP4[] = "MP4 - Copy Streams, No Re-encoding (*.mp4)";
const char kMKV[] = "MKV - Matroska Video (*.mkv)";

// Builds the lists as they stand once an entry is picked. The simple view is refreshed last
// because the presets have changed the lists by then. A null from the presets is only an EXPECT,
// since ASSERT cannot be used in a function that returns a value, so the state comes back even
// after that failure.
ListState chosen(const QString& entry)
{
    ListState state;
    state.outputEntry = entry;
    state[ListId::AudioChannels].fill({"Stereo", "Mono"});
    state[ListId::AspectRatio].fill({"Original", "4:3 (Standard", "16:9 (Wide Screen)"});
    state[ListId::LetterBox].fill({"None", "LetterBox"});
    profiles::fillQualityLists(state);
    EXPECT_NE(profiles::applyOutputFormatPresets(state), nullptr) << entry.toStdString();
    profiles::refreshSimpleView(state);
    return state;
}

// ASSERT leaves only this function, not the calling test. A text the list does not hold fails the
// test and keeps the old selection, and the caller's later checks still run.
void pick(ListState& state, ListId id, const QString& text)
{
    const int index = state[id].findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    state[id].select(index);
}

// The volume is not one of the lists, so it is set by hand on top of what the lists give.
convert::JobChoices choicesOf(const ListState& state, int volumeLevel = 255)
{
    convert::JobChoices c = convert::listChoicesOf(state);
    c.volumeLevel = volumeLevel;
    return c;
}

bool locked(const profiles::CopyLocks& locks, ListId id)
{
    return std::find(locks.lists.begin(), locks.lists.end(), id) != locks.lists.end();
}

}  // namespace

TEST(CopyChoices, WhatEachChoiceLocksAndWhatTheJobLeavesUnset)
{
    // The simple view's lists stand beside the full ones, so a copied stream has to lock both
    // views of the same setting.
    const ListId videoOnly[] = {ListId::VideoSize, ListId::VideoBitrate, ListId::VideoFramerate, ListId::VideoQuality,
                                ListId::SimpleVideoSize, ListId::SimpleVideoFramerate, ListId::AspectRatio};
    const ListId audioOnly[] = {ListId::AudioBitrate, ListId::AudioChannels, ListId::SamplingRate,
                                ListId::AudioQuality, ListId::SimpleAudioChannels};
    struct Case {
        const char* entry;
        const char* videoPick;  // null: the entry's default
        const char* audioPick;
        bool videoCopied, audioCopied, allTracks;
        const char* container;
        // Empty when no replacement is expected. WebM with both streams on "Copy" names libvpx-vp9
        // and libopus, while with "AV1" picked the picture is encoded anyway and only libopus is
        // named.
        const char* videoInstead;  // encoder for a video the container refuses
        const char* audioInstead;
    } cases[] = {
        {kCopyMKV, nullptr, nullptr, true, true, true, "matroska", "", ""},
        {kCopyMP4, nullptr, nullptr, true, true, true, "mp4", "", ""},
        {kMKV, "Copy", "aac", true, false, false, "matroska", "", ""},
        {kMKV, "H264", "Copy", false, true, false, "matroska", "", ""},
        {"WebM - VP9 Video (*.webm)", "Copy", "Copy", true, true, false, "webm", "libvpx-vp9", "libopus"},
        {"WebM - AV1 Video (*.webm)", "AV1", "Copy", false, true, false, "webm", "", "libopus"},
        {"MP4 - H.265/HEVC Video (*.mp4)", "Copy", "aac", true, false, false, "mp4", "", ""},
        {kMKV, nullptr, nullptr, false, false, false, "matroska", "", ""},
    };
    for (const Case& c : cases) {
        // The Matroska entry appears three times in the table, so the trace names the picks too.
        SCOPED_TRACE(std::string(c.entry) + " / " + (c.videoPick ? c.videoPick : "-") + " / " +
                     (c.audioPick ? c.audioPick : "-"));
        ListState state = chosen(c.entry);
        if (c.videoPick) pick(state, ListId::VideoCodec, c.videoPick);
        if (c.audioPick) pick(state, ListId::AudioCodec, c.audioPick);

        const profiles::CopyLocks locks = profiles::copyLocks(state);
        // Comparing with the flag checks both directions: the lists are locked when the stream is
        // copied and open when it is not.
        for (ListId id : videoOnly) EXPECT_EQ(locked(locks, id), c.videoCopied) << int(id);
        for (ListId id : audioOnly) EXPECT_EQ(locked(locks, id), c.audioCopied) << int(id);
        EXPECT_EQ(locks.volume, c.audioCopied);
        // The codec lists stay open in every case, otherwise "Copy" could not be changed back to
        // an encoder.
        EXPECT_FALSE(locked(locks, ListId::VideoCodec) || locked(locks, ListId::AudioCodec));

        // a volume away from the source's: noted for a copied sound, applied otherwise
        const convert::JobBuild build = convert::buildJobOptions(choicesOf(state, 400), {true, 320, 240, true, {}, kNoTimeValue});
        // Has to stop the test on an error, because the options are dereferenced next.
        ASSERT_EQ(build.error, convert::JobError::None) << build.reason.toStdString();
        const TOutputOptions& o = *build.options;
        EXPECT_EQ(o.ForceFormat, c.container);
        EXPECT_EQ(o.CopyAllTracks, c.allTracks);
        EXPECT_EQ(o.VideoCodec == kCopyCodec, c.videoCopied);
        EXPECT_EQ(o.AudioCodec == kCopyCodec, c.audioCopied);
        // A copy job needs both streams copied: Matroska with "Copy" and "aac" copies its picture
        // but is not one.
        EXPECT_EQ(convert::isCopyJob(o), c.videoCopied && c.audioCopied);
        EXPECT_EQ(o.VideoFallbackCodec, c.videoInstead);
        EXPECT_EQ(o.AudioFallbackCodec, c.audioInstead);
        if (c.videoCopied) {
            // An empty text or -1 is how an option is left unset, so no size, rate or quality is
            // asked for a stream that is not encoded.
            EXPECT_EQ(o.FrameSize, "");
            EXPECT_EQ(o.FrameRate, "");
            EXPECT_EQ(o.FrameAspectRatio, "");
            EXPECT_EQ(o.VideoBitrate, -1);
            EXPECT_EQ(o.VideoQuality, -1);
        } else {
            // The size of the source handed to the builder, which the encoded cases here keep.
            EXPECT_EQ(o.FrameSize, "320x240");
        }
        if (c.audioCopied) {
            EXPECT_EQ(o.AudioBitrate, -1);
            EXPECT_EQ(o.AudioSampleRate, -1);
            EXPECT_EQ(o.AudioChannels, -1);
            EXPECT_EQ(o.AudioVolume, -1);
            // The volume of 400 is dropped without an error, and the note is what tells the user.
            EXPECT_EQ(build.note, "The volume setting was not applied: the sound was copied as it is");
        } else {
            // The three cases that encode their sound expect this same bitrate, and the volume of
            // 400 passes through unchanged.
            EXPECT_EQ(o.AudioBitrate, 128000);
            EXPECT_EQ(o.AudioVolume, 400);
            EXPECT_EQ(build.note, "");
        }
    }
}

TEST(CopyChoices, CopyEntriesReadNoNumbersAndTakeSilentSources)
{
    ListState state = chosen(kCopyMP4);
    convert::JobChoices choices = choicesOf(state);
    // list texts that are no numbers stop no copy: nothing is read from them
    choices.videoBitrate.text = "Copy";
    choices.audioBitrate.text = "Copy";
    // An empty return means no error. The bitrate must still be unset afterwards, which shows that
    // the text "Copy" was not turned into a number.
    TOutputOptions options;
    EXPECT_EQ(convert::ExtractProfileParameters(choices, options), "");
    EXPECT_EQ(options.VideoBitrate, -1);

    // a picture without sound is copied as it is, and converted into its picture alone;
    // a sound-only entry has nothing to make of it
    const convert::JobBuild silent = convert::buildJobOptions(choices, {true, 320, 240, false, {}, kNoTimeValue});
    // The fourth value of the source is hasAudio, false here; the empty rate and kNoTimeValue
    // leave frame rate and length unknown.
    EXPECT_EQ(silent.error, convert::JobError::None);
    const convert::JobBuild converted = convert::buildJobOptions(choicesOf(chosen(kMKV)), {true, 320, 240, false, {}, kNoTimeValue});
    ASSERT_EQ(converted.error, convert::JobError::None);
    // The missing sound is switched off in the options rather than reported as an error.
    EXPECT_TRUE(converted.options->DisableAudio);
    EXPECT_FALSE(converted.options->DisableVideo);
    const convert::JobBuild soundOnly =
        convert::buildJobOptions(choicesOf(chosen("MP3 - Mpeg Layer3 Audio (*.mp3)")), {true, 320, 240, false, {}, kNoTimeValue});
    EXPECT_EQ(soundOnly.error, convert::JobError::NoAudio);

    // Two empty parts give no text, not a lone line break, and a part that already has several
    // lines is kept as it is.
    EXPECT_EQ(convert::doneRowNote("", ""), "");
    EXPECT_EQ(convert::doneRowNote("a", "b\nc"), "a\nb\nc");
}
