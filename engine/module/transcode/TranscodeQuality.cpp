#include "engine/module/transcode/TranscodeQuality.h"

#include <cctype>
#include <cstring>
#include <string>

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

// Chosen on a 1920x1080 30 fps Mandelbrot zoom with light grain (8 Mb/s
// H.264) on two cores: the default level ("Quality: High", index 1) keeps
// SSIM near 0.97 at well under half the size of the 6 Mb/s MPEG-4 output.
// x265 "veryfast" matched "fast" in size and SSIM at two thirds of the
// time; SVT-AV1 preset 8 is twice as slow as 10 for 13% smaller files; VP9
// gets no faster above cpu-used 5 in the "good" deadline.
constexpr QualityRow kQualityRows[] = {
    {"libx265", "crf", {24, 30, 33, 36, 40}, 1, {{"preset", "veryfast"}, {"b", "0"}}},
    {"libx264", "crf", {18, 23, 26, 29, 32}, 1, {{"preset", "medium"}, {"b", "0"}}},
    {"libsvtav1", "crf", {36, 44, 48, 52, 56}, 1, {{"preset", "8"}, {"b", "0"}}},
    {"libaom-av1", "crf", {36, 44, 48, 52, 56}, 1, {{"cpu-used", "6"}, {"row-mt", "1"}, {"b", "0"}}},
    {"libvpx-vp9", "crf", {40, 50, 53, 56, 60}, 1,
     {{"b", "0"}, {"deadline", "good"}, {"cpu-used", "5"}, {"row-mt", "1"}}},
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

void setEncoderDefaults(const AVCodec* encoder, int codecThreads, ff::Dictionary& options)
{
    if (!encoder || std::strcmp(encoder->name, "libx265") != 0) return;
    // libx265 sizes its own thread pool from every core of the host and
    // ignores the codec context's thread count; "pools" is what bounds it
    // (its frame threads follow from the pool size).
    std::string params = "log-level=error";
    if (codecThreads > 0) params += ":pools=" + std::to_string(codecThreads);
    options.set("x265-params", params.c_str());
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
