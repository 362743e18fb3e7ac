#include "convert/JobOptions.h"

#include "convert/Loudness.h"

#include "convert/ConvertRules.h"
#include "profiles/Catalogue.h"

#include <array>
#include <iterator>

namespace convert {

namespace {

// The disc entries hold only "Auto" in these lists; the disc presets of the
// job decide size and bitrates for them.
bool hasNoExtraction(int number)
{
    return number == 34 || number == 35 || number == 47;
}

struct DiscPreset {
    const char* entry;
    TTargetType target;
    TNormType firstRate;   // "29.97 fps [NTSC]"
    TNormType secondRate;  // "25 fps [PAL]"
};
constexpr std::array<DiscPreset, 3> kDiscPresets{{
    {"DVD - DVD Mpeg2 Format (*.mpg)", ttDVD, ntAuto, ntPAL},
    {"Super Video CD (*.mpg)", ttSVCD, ntNTSC, ntPAL},
    {"Video CD (*.mpg)", ttVCD, ntNTSC, ntPAL},
}};

// The modern entries name their container outright, and their "Auto"
// frame rate keeps the source's rate (the older entries make it 29.97).
struct ModernEntry {
    int number;
    const char* container;  // FFmpeg muxer name
};
constexpr ModernEntry kModernEntries[] = {
    {77, "matroska"}, {78, "webm"}, {79, "webm"}, {80, "mp4"}, {81, "flac"}, {82, "opus"},
};

const ModernEntry* modernEntryFor(const QString& outputEntry)
{
    const TheAVCodec* format = FindOutputFormat(outputEntry);
    if (!format) return nullptr;
    for (const ModernEntry& entry : kModernEntries)
        if (entry.number == format->Number) return &entry;
    return nullptr;
}

struct AspectChoice {
    int index;  // in the aspect list
    const char* ratio;
};
constexpr AspectChoice kAspectRatios[] = {{1, "4:3"}, {2, "16:9"}};

}  // namespace

QString ParseFrameSize(const QString& text)
{
    QString size = text;
    const qsizetype bracket = size.indexOf(u'(');
    if (bracket >= 0) size.truncate(bracket);
    size.remove(u' ');
    return size;
}

int qualityLevelFromText(const QString& text)
{
    for (int level = 0; level < int(std::size(kQualityChoices)); ++level)
        if (text == QLatin1String(kQualityChoices[level])) return level;
    return -1;
}

QString ExtractProfileParameters(const JobChoices& choices, TOutputOptions& options)
{
    const TheAVCodec* format = FindOutputFormat(choices.outputEntry);
    if (!format || hasNoExtraction(format->Number)) return {};
    return ExtractListParameters(choices, options);
}

QString ExtractListParameters(const JobChoices& choices, TOutputOptions& options)
{
    const QString& videoBitrate = choices.videoBitrate.text;
    const QString& audioBitrate = choices.audioBitrate.text;
    const QString& sampleRate = choices.samplingRate.text;
    const QString& videoSize = choices.videoSize.text;

    if (videoSize != QLatin1String("Original Video Size") && videoSize != QLatin1String("Auto"))
        options.FrameSize = ParseFrameSize(videoSize).toStdString();

    // Each number is written as soon as it is read: a later text that is not
    // a number leaves the later fields as the initialiser set them.
    try {
        const int quality = qualityLevelFromText(videoBitrate);
        if (quality >= 0) {
            // constant quality: the encoder gets no bitrate
            options.VideoQuality = quality;
            options.VideoBitrate = 0;
        } else if (videoBitrate.startsWith(QLatin1String(kQualityPrefix))) {
            throw JobBuildError("'" + videoBitrate.toStdString() + "' is not a valid video quality");
        } else {
            options.VideoBitrate =
                toIntOrThrow(leadingNumber(videoBitrate) + QLatin1String("000"), "video bitrate");
        }
        QString audio = leadingNumber(audioBitrate);
        if (audioBitrate.contains(QLatin1String("Kbps"))) audio += QLatin1String("000");
        options.AudioBitrate = toIntOrThrow(audio, "audio bitrate");
        options.AudioSampleRate = toIntOrThrow(leadingNumber(sampleRate), "sampling rate");
    } catch (const JobBuildError& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

JobBuild buildJobOptions(const JobChoices& choices, const ProbedSource& source)
{
    JobBuild build;
    if (source.probed && !source.hasAudio) {
        build.error = JobError::NoAudio;
        build.reason = QStringLiteral("the source has no audio stream");
        return build;
    }
    const QString probedSize =
        source.probed ? QString::number(source.width) + u'x' + QString::number(source.height) : QString();

    TOutputOptions options;
    const QString unread = ExtractProfileParameters(choices, options);
    if (!unread.isEmpty()) {
        build.error = JobError::BadListText;
        build.reason = unread;
        return build;
    }

    const VideoEncoder video = videoEncoderFor(choices.videoCodec.text);
    options.VideoCodec = video.codec.toStdString();
    if (!video.tag.isEmpty()) options.VideoTag = video.tag.toStdString();

    const QString audioCodec = audioEncoderFor(choices.audioCodec.text);
    options.AudioCodec = audioCodec.toStdString();
    if (audioCodec == QLatin1String("libvorbis"))
        options.ExtOptions = "astrict=experimental\r\n" + options.ExtOptions;

    for (const AspectChoice& aspect : kAspectRatios)
        if (choices.aspectRatio.index == aspect.index) options.FrameAspectRatio = aspect.ratio;

    const QString& sizeText = choices.videoSize.text;
    if (sizeText == QLatin1String("Original Video Size")) options.FrameSize = probedSize.toStdString();
    if (probedSize.isEmpty()) options.FrameSize = "640x480";

    const ModernEntry* modern = modernEntryFor(choices.outputEntry);
    if (modern) options.ForceFormat = modern->container;
    if (modern && choices.videoFramerate.text == QLatin1String("Auto"))
        options.FrameRate.clear();  // the source's own rate
    else
        options.FrameRate = frameRateFromText(choices.videoFramerate.text).toStdString();
    options.AudioVolume = choices.volumeLevel;
    options.LoudnessTarget = loudnessTarget(choices.loudness);
    const bool stereo = choices.audioChannels.text == QLatin1String("Stereo");
    options.AudioChannels = stereo ? 2 : 1;

    // 3GP players take AMR in mono and AAC in stereo, at one fixed rate
    if (choices.rowOutput == QLatin1String("3GP")) {
        options.AudioCodec = stereo ? "libfaac" : "libopencore_amrnb";
        options.AudioBitrate = 12200;
        options.AudioSampleRate = 8000;
    }

    for (const DiscPreset& disc : kDiscPresets) {
        if (choices.outputEntry != QLatin1String(disc.entry)) continue;
        options.TargetType = disc.target;
        if (choices.videoFramerate.index == 0) options.NormType = disc.firstRate;
        else if (choices.videoFramerate.index == 1) options.NormType = disc.secondRate;
    }

    if (choices.videoCodec.text.isEmpty() && sizeText.isEmpty()) options.DisableVideo = true;
    build.options = std::move(options);
    return build;
}

}  // namespace convert
