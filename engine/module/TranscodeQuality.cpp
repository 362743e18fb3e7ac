#include "engine/module/TranscodeQuality.h"

#include <cctype>
#include <cstring>

namespace clipvale::engine::transcode {

namespace {

// One encoder's constant-quality mode. The level option's value for level
// N is values[N] * scale; the fixed options go with every level. "b=0"
// turns the bitrate-capped modes (VP9's constrained quality) off.
struct QualityRow {
    const char* encoder;
    const char* levelOption;
    int values[kQualityLevelCount];  // "Quality: Highest" ... "Quality: Lowest"
    int scale;
    const char* fixed[5][2];
};

// Measured on a 10 s 1920x1080 30 fps noisy test picture on two cores; the
// default level ("Quality: High", index 1) keeps SSIM >= 0.95 at well under
// half the size of the 6 Mb/s MPEG-4 output, at the fastest preset that
// still gives the codec its edge over H.264.
constexpr QualityRow kQualityRows[] = {
    {"libx265", "crf", {20, 24, 27, 30, 34}, 1,
     {{"preset", "fast"}, {"b", "0"}, {"x265-params", "log-level=error"}}},
    {"libx264", "crf", {18, 21, 23, 26, 29}, 1, {{"preset", "medium"}, {"b", "0"}}},
    {"libsvtav1", "crf", {28, 33, 36, 41, 46}, 1, {{"preset", "8"}, {"b", "0"}}},
    {"libaom-av1", "crf", {28, 33, 36, 41, 46}, 1, {{"cpu-used", "6"}, {"row-mt", "1"}, {"b", "0"}}},
    {"libvpx-vp9", "crf", {28, 33, 36, 41, 46}, 1,
     {{"b", "0"}, {"deadline", "good"}, {"cpu-used", "5"}, {"row-mt", "1"}}},
    {"libvpx", "crf", {8, 12, 16, 24, 32}, 1, {{"b", "0"}, {"deadline", "good"}, {"cpu-used", "4"}}},
    // Fixed quantiser, in FFmpeg's lambda units (FF_QP2LAMBDA per step).
    {"mpeg4", "global_quality", {2, 3, 4, 6, 9}, 118, {{"flags", "+qscale"}}},
};

struct FriendlyName {
    const char* part;  // found anywhere in the encoder's name
    const char* name;
};
// In order: "libx265" must not match "264" first, nor "libvpx-vp9" "vp8".
constexpr FriendlyName kFriendlyNames[] = {
    {"av1", "AV1"},     {"265", "HEVC"},   {"hevc", "HEVC"},     {"264", "H.264"},  {"vp9", "VP9"},
    {"vp8", "VP8"},     {"libvpx", "VP8"}, {"opus", "Opus"},     {"flac", "FLAC"},  {"vorbis", "Vorbis"},
    {"mp3", "MP3"},     {"aac", "AAC"},    {"ac3", "AC-3"},      {"amr", "AMR"},    {"mpeg4", "MPEG-4"},
    {"xvid", "MPEG-4"}, {"theora", "Theora"},
};

}  // namespace

bool setQualityOptions(const AVCodec* encoder, int level, ff::Dictionary& options)
{
    if (!encoder || level < 0 || level >= kQualityLevelCount) return false;
    for (const QualityRow& row : kQualityRows) {
        if (std::strcmp(row.encoder, encoder->name) != 0) continue;
        options.setInt(row.levelOption, int64_t(row.values[level]) * row.scale);
        for (const auto& option : row.fixed)
            if (option[0]) options.set(option[0], option[1]);
        return true;
    }
    return false;
}

std::string friendlyCodecName(const std::string& encoderName)
{
    std::string lower;
    for (char c : encoderName) lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (const FriendlyName& f : kFriendlyNames)
        if (lower.find(f.part) != std::string::npos) return f.name;
    return {};
}

uint32_t defaultVideoTag(const AVOutputFormat* format, AVCodecID codec)
{
    if (codec != AV_CODEC_ID_HEVC || !format || !format->codec_tag) return 0;
    const uint32_t hvc1 = MKTAG('h', 'v', 'c', '1');
    // Only containers that know the code as HEVC: the MP4/QuickTime family.
    return av_codec_get_id(format->codec_tag, hvc1) == AV_CODEC_ID_HEVC ? hvc1 : 0;
}

}  // namespace clipvale::engine::transcode
