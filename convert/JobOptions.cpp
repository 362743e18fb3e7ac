#include "convert/JobOptions.h"

#include "convert/Loudness.h"

#include "convert/ConvertRules.h"
#include "profiles/Catalogue.h"
#include "profiles/ListState.h"
#include "profiles/ListValues.h"

#include <array>
#include <iterator>

namespace convert {

using profiles::itemValue;
using profiles::ItemValue;
using profiles::SizeChoice;

namespace {

// The norm each frame-rate item of a disc entry asks for.
struct DiscPreset {
    DiscTarget disc;
    TTargetType target;
    TNormType firstRate;   // "29.97 fps [NTSC]"
    TNormType secondRate;  // "25 fps [PAL]"
};
constexpr DiscPreset kDiscPresets[] = {
    {DiscTarget::DVD, ttDVD, ntAuto, ntPAL},
    {DiscTarget::SVCD, ttSVCD, ntNTSC, ntPAL},
    {DiscTarget::VCD, ttVCD, ntNTSC, ntPAL},
};

// The volume in the engine's scale that leaves the source's loudness.
constexpr int kSourceVolumeLevel = 255;

}  // namespace

QString ExtractProfileParameters(const JobChoices& choices, TOutputOptions& options)
{
    const OutputEntry* entry = FindOutputEntry(choices.outputEntry);
    if (!entry || !entry->listsExtracted) return {};
    return ExtractListParameters(choices, options);
}

QString ExtractListParameters(const JobChoices& choices, TOutputOptions& options)
{
    const ItemValue size = itemValue(ListId::VideoSize, choices.videoSize.text);
    if (size.size == SizeChoice::Pixels) options.FrameSize = size.frameSizeText().toStdString();

    // Each number is written as soon as it is known: an item that names no
    // number leaves the later fields as the initialiser set them.
    auto unusable = [](const ListChoice& choice, const char* what) {
        return QStringLiteral("'%1' is not a valid %2").arg(choice.text, QLatin1String(what));
    };
    const ItemValue videoBitrate = itemValue(ListId::VideoBitrate, choices.videoBitrate.text);
    if (videoBitrate.qualityLevel >= 0) {
        // constant quality: the encoder gets no bitrate
        options.VideoQuality = videoBitrate.qualityLevel;
        options.VideoBitrate = 0;
    } else if (videoBitrate.bitsPerSecond < 0) {
        return unusable(choices.videoBitrate, "video bitrate");
    } else {
        options.VideoBitrate = int(videoBitrate.bitsPerSecond);
    }
    const ItemValue audioBitrate = itemValue(ListId::AudioBitrate, choices.audioBitrate.text);
    if (audioBitrate.bitsPerSecond < 0) return unusable(choices.audioBitrate, "audio bitrate");
    options.AudioBitrate = int(audioBitrate.bitsPerSecond);
    const ItemValue sampleRate = itemValue(ListId::SamplingRate, choices.samplingRate.text);
    if (sampleRate.sampleRateHz < 0) return unusable(choices.samplingRate, "sampling rate");
    options.AudioSampleRate = sampleRate.sampleRateHz;
    return {};
}

namespace {

// A copied stream is stored as it is: nothing that would shape an encoded
// one is set for it. Where its container cannot store it, the engine
// encodes it with the entry's own encoders (or its defaults).
void leaveCopiedStreamsAlone(const OutputEntry* entry, const JobChoices& choices, TOutputOptions& options,
                             JobBuild& build)
{
    if (options.VideoCodec == kCopyCodec) {
        options.FrameSize.clear();
        options.FrameRate.clear();
        options.FrameAspectRatio.clear();
        options.VideoTag.clear();
        options.VideoBitrate = -1;
        options.VideoQuality = -1;
        if (entry && entry->videoInsteadOfCopy)
            options.VideoFallbackCodec =
                itemValue(ListId::VideoCodec, QLatin1String(entry->videoInsteadOfCopy)).encoder.toStdString();
    }
    if (options.AudioCodec == kCopyCodec) {
        options.AudioBitrate = -1;
        options.AudioSampleRate = -1;
        options.AudioChannels = -1;
        options.AudioVolume = -1;
        if (entry && entry->audioInsteadOfCopy)
            options.AudioFallbackCodec =
                itemValue(ListId::AudioCodec, QLatin1String(entry->audioInsteadOfCopy)).encoder.toStdString();
        if (choices.volumeLevel != kSourceVolumeLevel)
            build.note = QStringLiteral("The volume setting was not applied: the sound was copied as it is");
    }
    options.CopyAllTracks = entry && entry->copiesStreams;
}

}  // namespace

bool writesPicture(const JobChoices& choices)
{
    // the sound-only entries leave both lists empty
    return !(choices.videoCodec.text.isEmpty() && choices.videoSize.text.isEmpty());
}

bool canConvertWithoutSound(const JobChoices& choices, const ProbedSource& source)
{
    if (!source.probed || source.hasAudio) return true;
    // a copy keeps whatever tracks the source has
    const OutputEntry* entry = FindOutputEntry(choices.outputEntry);
    if (entry && entry->copiesStreams) return true;
    // a screen recording or a time-lapse: its picture, where the entry writes one
    const bool hasPicture = source.width > 0 && source.height > 0;
    return hasPicture && writesPicture(choices);
}

JobBuild buildJobOptions(const JobChoices& choices, const ProbedSource& source)
{
    JobBuild build;
    if (!canConvertWithoutSound(choices, source)) {
        build.error = JobError::NoAudio;
        build.reason = QStringLiteral("the source has no audio stream");
        return build;
    }
    TOutputOptions options;
    if (!choices.cut.whole()) {
        const CheckedCut cut = checkCut(choices.cut, source.frameRate, source.durationUs);
        if (!cut.cut) {
            build.error = JobError::BadCut;
            build.reason = cut.error;
            return build;
        }
        applyCut(*cut.cut, options);
    }
    const QString unread = ExtractProfileParameters(choices, options);
    if (!unread.isEmpty()) {
        build.error = JobError::BadListText;
        build.reason = unread;
        return build;
    }

    const ItemValue video = itemValue(ListId::VideoCodec, choices.videoCodec.text);
    options.VideoCodec = video.encoder.toStdString();
    if (!video.encoderTag.isEmpty()) options.VideoTag = video.encoderTag.toStdString();

    const QString audioCodec = itemValue(ListId::AudioCodec, choices.audioCodec.text).encoder;
    options.AudioCodec = audioCodec.toStdString();
    if (audioCodec == QLatin1String("libvorbis"))
        options.ExtOptions = "astrict=experimental\r\n" + options.ExtOptions;

    const QString aspect = itemValue(ListId::AspectRatio, choices.aspectRatio.text).aspect;
    if (!aspect.isEmpty()) options.FrameAspectRatio = aspect.toStdString();

    const QString& sizeText = choices.videoSize.text;
    if (itemValue(ListId::VideoSize, sizeText).size == SizeChoice::Source) {
        // A source without a picture (an MP3 into a video entry) has no size
        // to keep: the engine writes its sound alone, as it does when a size
        // is picked.
        const bool hasPicture = source.width > 0 && source.height > 0;
        options.FrameSize = source.probed && hasPicture
                                ? std::to_string(source.width) + 'x' + std::to_string(source.height)
                                : std::string();
    }
    if (!source.probed) options.FrameSize = "640x480";

    const OutputEntry* entry = FindOutputEntry(choices.outputEntry);
    if (entry && entry->container) options.ForceFormat = entry->container;
    const ItemValue frameRate = itemValue(ListId::VideoFramerate, choices.videoFramerate.text);
    if (entry && entry->sourceRateOnAuto && frameRate.automaticRate)
        options.FrameRate.clear();  // the source's own rate
    else
        options.FrameRate = frameRate.rate.engineText().toStdString();
    options.AudioVolume = choices.volumeLevel;
    options.LoudnessTarget = loudnessTarget(choices.loudness);
    const bool stereo = itemValue(ListId::AudioChannels, choices.audioChannels.text).channels == 2;
    options.AudioChannels = stereo ? 2 : 1;

    // 3GP players take AMR in mono and AAC in stereo, at one fixed rate
    if (choices.rowOutput == QLatin1String("3GP")) {
        options.AudioCodec = stereo ? "libfaac" : "libopencore_amrnb";
        options.AudioBitrate = 12200;
        options.AudioSampleRate = 8000;
    }

    for (const DiscPreset& disc : kDiscPresets) {
        if (!entry || entry->disc != disc.disc) continue;
        options.TargetType = disc.target;
        if (choices.videoFramerate.index == 0) options.NormType = disc.firstRate;
        else if (choices.videoFramerate.index == 1) options.NormType = disc.secondRate;
    }

    if (!writesPicture(choices)) options.DisableVideo = true;
    // a silent source: the picture alone, and nothing asked of sound
    if (source.probed && !source.hasAudio) options.DisableAudio = true;
    leaveCopiedStreamsAlone(entry, choices, options, build);
    build.options = std::move(options);
    return build;
}

bool isCopyJob(const TOutputOptions& options)
{
    return options.VideoCodec == kCopyCodec && options.AudioCodec == kCopyCodec;
}

QString doneRowNote(const QString& jobNote, const std::string& engineNote)
{
    QStringList lines;
    if (!jobNote.isEmpty()) lines << jobNote;
    if (!engineNote.empty()) lines << QString::fromStdString(engineNote);
    return lines.join(u'\n');
}

JobChoices listChoicesOf(const QString& outputEntry, const std::function<ListChoice(ListId)>& pick)
{
    JobChoices c;
    c.outputEntry = outputEntry;
    const TheAVCodec* row = FindOutputFormat(outputEntry);
    c.outputFormat = c.rowOutput = row ? row->OutFormat : QString();
    c.videoCodec = pick(ListId::VideoCodec);
    c.videoSize = pick(ListId::VideoSize);
    c.videoBitrate = pick(ListId::VideoBitrate);
    c.videoFramerate = pick(ListId::VideoFramerate);
    c.audioCodec = pick(ListId::AudioCodec);
    c.audioBitrate = pick(ListId::AudioBitrate);
    c.audioChannels = pick(ListId::AudioChannels);
    c.samplingRate = pick(ListId::SamplingRate);
    c.videoQuality = pick(ListId::VideoQuality);
    c.audioQuality = pick(ListId::AudioQuality);
    c.aspectRatio = pick(ListId::AspectRatio);
    c.letterBox = pick(ListId::LetterBox);
    return c;
}

JobChoices listChoicesOf(const ListState& state)
{
    JobChoices c = listChoicesOf(state.outputEntry,
                                 [&state](ListId id) { return ListChoice{state[id].currentText(), state[id].index}; });
    c.simpleView = state.simpleView;
    return c;
}

}  // namespace convert
