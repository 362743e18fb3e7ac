/*
 * Reads a job's option texts into numbers and moves requested values to ones an encoder or
 * container accepts. The rate, shape and size parsers trim the text, take an empty one as "not
 * set" and store a result only once the whole text has proved good. The fit functions search the
 * lists an AVCodec carries, add limits those lists do not show, and keep the wish where there is
 * nothing to compare it with. For disc targets chooseDiscNorm settles PAL or NTSC first, and
 * discSettings turns that into a full set of fixed values. No state is kept between calls.
 */
#include "engine/module/transcode/TranscodeOptions.h"

extern "C" {
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace clipvale::engine::transcode {

namespace {

// A text of nothing but blanks comes back empty, so callers need a single check for "not set".
// Stripping \r matters to parseExtOptions, which splits at \n alone.
std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A zero denominator gives 0 instead of a division by zero, so an unset {0, 0} rate reads as 0.
double toDouble(AVRational q) { return q.den ? double(q.num) / q.den : 0.0; }

bool parsePositive(const std::string& digits, int& value)
{
    // Six digits at most keep atoi well inside int. The loop refuses signs, blanks and decimal
    // points; "0" or "000" fails only at the last test, after value has been written.
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::atoi(digits.c_str());
    return value > 0;
}

// The MPEG-1/2 rates a player is sure to accept; the encoders' lists also
// carry unofficial ones they refuse under normal compliance.
constexpr AVRational kOfficialMpegRates[] = {
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};

// The codecs whose time base fitTimeBase limits. MPEG-1 and MPEG-2 are not among them:
// fitFrameRate holds those two to a fixed list of rates instead.
bool isMpegVideoFamily(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG4: case AV_CODEC_ID_H263: case AV_CODEC_ID_H263P: case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MSMPEG4V2: case AV_CODEC_ID_MSMPEG4V3: case AV_CODEC_ID_WMV1: case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_RV10: case AV_CODEC_ID_RV20:
        return true;
    default:
        return false;
    }
}

bool formatIs(const AVOutputFormat* format, const char* name)
{
    return format && format->name && std::strcmp(format->name, name) == 0;
}

}  // namespace

bool parseFrameRate(const std::string& text, AVRational& rate)
{
    // Written first, so that an empty and a refused text both leave {0, 0} behind; only the return
    // value tells them apart.
    rate = {0, 0};
    std::string value = trimmed(text);
    if (value.empty()) return true;
    AVRational parsed{0, 1};
    if (av_parse_video_rate(&parsed, value.c_str()) < 0 || parsed.num <= 0 || parsed.den <= 0) return false;
    rate = parsed;
    return true;
}

bool parseAspectRatio(const std::string& text, AVRational& displayAspect)
{
    displayAspect = {0, 0};
    std::string value = trimmed(text);
    if (value.empty()) return true;
    AVRational parsed{0, 1};
    // 255 caps both terms of the fraction: "2.35" becomes 47/20. A text such as "0:1" parses, but
    // is refused here for its zero term.
    if (av_parse_ratio(&parsed, value.c_str(), 255, 0, nullptr) < 0 || parsed.num <= 0 || parsed.den <= 0)
        return false;
    displayAspect = parsed;
    return true;
}

bool parseFrameSize(const std::string& text, int& width, int& height)
{
    width = height = 0;
    std::string value = trimmed(text);
    if (value.empty()) return true;
    // "1280x720" splits into "1280" and "720". Blanks beside the x, a second x or a missing number
    // fail in parsePositive, which takes digits only.
    size_t x = value.find_first_of("xX");
    if (x == std::string::npos) return false;
    int w = 0, h = 0;
    if (!parsePositive(value.substr(0, x), w) || !parsePositive(value.substr(x + 1), h)) return false;
    width = w;
    height = h;
    return true;
}

bool parseOptionTexts(const TOutputOptions& options, OptionTexts& parsed, std::string& error)
{
    // Stops at the first bad text: error names one problem, and the fields not yet reached keep
    // what they held before the call.
    if (!parseFrameRate(options.FrameRate, parsed.frameRate)) {
        error = "Incorrect frame rate";
        return false;
    }
    if (!parseAspectRatio(options.FrameAspectRatio, parsed.displayAspect)) {
        error = "Incorrect aspect ratio specification.";
        return false;
    }
    if (!parseFrameSize(options.FrameSize, parsed.width, parsed.height)) {
        error = "Incorrect frame size";
        return false;
    }
    return true;
}

std::vector<ExtOption> parseExtOptions(const std::string& text)
{
    std::vector<ExtOption> options;
    size_t pos = 0;
    // The <= allows one last, empty line when pos equals the size; after it pos is past the size
    // and the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trimmed(text.substr(pos, end - pos));
        size_t eq = line.find('=');
        // Only the first "=" splits, so "a=b=c" gives the name "a" and the value "b=c". An empty
        // value is kept, while a line that starts with "=" has no name and is skipped.
        if (eq != std::string::npos && eq > 0)
            options.push_back({trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))});
        pos = end + 1;
    }
    return options;
}

// An empty result has a meaning: chooseEncoder in TranscodePlan.cpp then takes the container's
// default codec.
std::string encoderName(const std::string& requested)
{
    std::string name = trimmed(requested);
    // The old FAAC wrapper is gone from FFmpeg; its native encoder stands in.
    if (name == "libfaac") return "aac";
    return name;
}

AVRational snapNtscRate(AVRational rate)
{
    if (rate.num <= 0 || rate.den <= 0) return rate;
    double value = toDouble(rate);
    for (int base : {15, 24, 30, 48, 60, 120}) {
        double ntsc = base * 1000.0 / 1001.0;
        // "29.97" arrives as 2997/100, which is 0.00003 from 30000/1001 but 0.03 from 30, and so
        // becomes 30000/1001. The two rates of a base are at least 0.015 apart (at 15), so an
        // exact 15 or 30 stays as it is.
        if (std::fabs(value - ntsc) < 0.006 && std::fabs(value - base) > 0.006) return {base * 1000, 1001};
    }
    return rate;
}

AVRational fitFrameRate(const AVCodec* encoder, const AVOutputFormat* format, AVRational rate)
{
    // From here on the rate is positive, which the comparisons below rely on.
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    if (encoder && (encoder->id == AV_CODEC_ID_MPEG1VIDEO || encoder->id == AV_CODEC_ID_MPEG2VIDEO)) {
        AVRational best = kOfficialMpegRates[0];
        double bestDiff = 1e9;
        for (AVRational official : kOfficialMpegRates) {
            if (av_cmp_q(official, rate) == 0) return official;
            double diff = std::fabs(toDouble(official) - toDouble(rate));
            // The table ascends and the test is strict, so a tie goes to the lower rate: 40 is 10
            // away from both 30 and 50 and becomes 30.
            if (diff < bestDiff) {
                bestDiff = diff;
                best = official;
            }
        }
        rate = best;
    } else if (encoder && encoder->supported_framerates) {
        rate = encoder->supported_framerates[av_find_nearest_q_idx(rate, encoder->supported_framerates)];
    }
    // RealMedia stores a whole number of frames per second.
    if (formatIs(format, "rm")) rate = {std::max(1, int(std::lround(toDouble(rate)))), 1};
    return rate;
}

AVRational fitTimeBase(const AVCodec* encoder, AVRational timeBase)
{
    // 1001/120000 is over the limit and gets the closest fraction whose terms fit, while
    // 1001/60000 passes unchanged.
    if (encoder && isMpegVideoFamily(encoder->id) && timeBase.den > 65535) {
        AVRational reduced{};
        av_reduce(&reduced.num, &reduced.den, timeBase.num, timeBase.den, 65535);
        return reduced;
    }
    return timeBase;
}

int fitSampleRate(const AVCodec* encoder, const AVOutputFormat* format, int wanted)
{
    std::vector<int> allowed;
    // Encoders that check the rate themselves without listing it.
    if (encoder && encoder->id == AV_CODEC_ID_AMR_NB) return 8000;
    if (encoder && encoder->id == AV_CODEC_ID_AMR_WB) return 16000;
    if (encoder && encoder->supported_samplerates)
        for (const int* r = encoder->supported_samplerates; *r; ++r) allowed.push_back(*r);
    // Flash containers carry MP3 only at the 11025 Hz family of rates.
    if (encoder && encoder->id == AV_CODEC_ID_MP3 && (formatIs(format, "flv") || formatIs(format, "swf"))) {
        std::vector<int> flash{44100, 22050, 11025};
        if (!allowed.empty()) {
            std::vector<int> both;
            for (int r : flash)
                if (std::find(allowed.begin(), allowed.end(), r) != allowed.end()) both.push_back(r);
            // When the encoder lists none of the three rates this is empty, and the wish is
            // returned unchanged below.
            flash = both;
        }
        allowed = flash;
    }
    if (allowed.empty()) return wanted;
    int best = allowed.front();
    for (int r : allowed) {
        int diff = std::abs(r - wanted), bestDiff = std::abs(best - wanted);
        // A tie goes to the higher rate: with the three Flash rates, 33075 is 11025 away from both
        // 44100 and 22050 and becomes 44100.
        if (diff < bestDiff || (diff == bestDiff && r > best)) best = r;
    }
    return best;
}

int fitChannelCount(const AVCodec* encoder, int wanted)
{
    if (!encoder) return wanted;
    // Encoders that check the count themselves without listing layouts.
    if (encoder->id == AV_CODEC_ID_AMR_NB || encoder->id == AV_CODEC_ID_AMR_WB) return 1;
    if (!encoder->ch_layouts) return wanted;
    int best = 0;
    for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l) {
        int n = l->nb_channels;
        if (n == wanted) return wanted;
        int diff = std::abs(n - wanted), bestDiff = std::abs(best - wanted);
        // A best of 0 means nothing has been looked at yet. Ties go to fewer channels: a wish for
        // 3 against layouts of 2 and 4 gives 2.
        if (best == 0 || diff < bestDiff || (diff == bestDiff && n < best)) best = n;
    }
    return best > 0 ? best : wanted;
}

AVSampleFormat fitSampleFormat(const AVCodec* encoder, AVSampleFormat source)
{
    if (!encoder || !encoder->sample_fmts) return source;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == source) return source;
    // The encoder's first format is taken without weighing which one loses least.
    return encoder->sample_fmts[0];
}

AVPixelFormat fitPixelFormat(const AVCodec* encoder, AVPixelFormat source)
{
    if (!encoder || !encoder->pix_fmts) return source;
    // 4:2:0 is what every player of these formats decodes.
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_YUV420P) return AV_PIX_FMT_YUV420P;
    // With no source format known there is nothing to compare, so the encoder's first one is used.
    if (source == AV_PIX_FMT_NONE) return encoder->pix_fmts[0];
    return avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, source, 0, nullptr);
}

bool containerTakesTag(const AVOutputFormat* format, AVCodecID codec, uint32_t tag)
{
    if (!format || !format->codec_tag) return true;
    // The lookup goes from tag to codec: a code the container keeps for another codec is refused,
    // since a reader would pick the wrong decoder by it.
    AVCodecID tagged = av_codec_get_id(format->codec_tag, tag);
    if (tagged == codec) return true;
    if (tagged != AV_CODEC_ID_NONE) return false;
    // An unknown code is refused where the container has a code of its own for the codec.
    return av_codec_get_tag(format->codec_tag, codec) == 0;
}

DiscNorm chooseDiscNorm(TNormType norm, TNormType normDefault, AVRational requestedRate, AVRational sourceRate)
{
    if (norm == ntPAL) return DiscNorm::Pal;
    if (norm == ntNTSC) return DiscNorm::Ntsc;
    // Writes out only when it returns true, so a failed try on the requested rate leaves nothing
    // behind for the try on the source's. Film rates (23.976 and 24) count as NTSC; a rate such as
    // 12 fits neither norm.
    auto classify = [](AVRational rate, DiscNorm& out) {
        if (rate.num <= 0 || rate.den <= 0) return false;
        double fps = toDouble(rate);
        if (std::fabs(fps - 25) < 0.5 || std::fabs(fps - 50) < 0.5) {
            out = DiscNorm::Pal;
            return true;
        }
        for (double ntsc : {23.976, 24.0, 29.97, 30.0, 59.94, 60.0})
            if (std::fabs(fps - ntsc) < 0.02) {
                out = DiscNorm::Ntsc;
                return true;
            }
        return false;
    };
    DiscNorm result{};
    // The || keeps the order of preference: the source's rate is looked at only when the requested
    // one is unset or fits neither norm.
    if (classify(requestedRate, result) || classify(sourceRate, result)) return result;
    return normDefault == ntNTSC ? DiscNorm::Ntsc : DiscNorm::Pal;
}

// The values below are matched to DiscSettings by position, so a field added or moved there must
// be moved in all three lists too.
DiscSettings discSettings(TTargetType target, DiscNorm norm)
{
    const bool pal = norm == DiscNorm::Pal;
    const AVRational rate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
    // Both come to about 0.6 seconds between key frames: 15 / 25 and 18 / 29.97.
    const int gop = pal ? 15 : 18;
    switch (target) {
    case ttVCD:
        return {"vcd", "mpeg1video", "mp2", 352, pal ? 288 : 240, rate, gop,
                1150000, 1150000, 1150000, 327680, 224000, 44100, 2, 2324, 1411200, 440000, false};
    case ttSVCD:
        return {"svcd", "mpeg2video", "mp2", 480, pal ? 576 : 480, rate, gop,
                2040000, 2516000, 0, 1835008, 224000, 44100, 0, 2324, 0, -1, true};
    // Every target other than VCD and SVCD lands here; planJob does not call this for ttIgnore.
    case ttDVD:
    default:
        return {"dvd", "mpeg2video", "ac3", 720, pal ? 576 : 480, rate, gop,
                6000000, 9000000, 0, 1835008, 448000, 48000, 0, 2048, 10080000, -1, false};
    }
}

}  // namespace clipvale::engine::transcode
