// How the transcoder reads a job's option texts and fits the requested values
// to what an encoder or container can take.
#pragma once

#include "engine/EngineTypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

#include <string>
#include <vector>

namespace clipvale::engine::transcode {

// Empty text gives {0, 0} (leave the rate to the engine). False for text
// that is not a positive rate.
bool parseFrameRate(const std::string& text, AVRational& rate);
// Empty text gives {0, 0} (keep the source's shape).
bool parseAspectRatio(const std::string& text, AVRational& displayAspect);
// "WxH" with two positive numbers; empty text gives 0x0 (source's size).
bool parseFrameSize(const std::string& text, int& width, int& height);

// The three option texts, parsed together. On a bad text, error gets the
// message callers show for it and the result is false.
struct OptionTexts {
    AVRational frameRate{0, 0};
    AVRational displayAspect{0, 0};
    int width = 0;
    int height = 0;
};
bool parseOptionTexts(const TOutputOptions& options, OptionTexts& parsed, std::string& error);

struct ExtOption {
    std::string name;
    std::string value;
};
// One "name=value" per line, CR LF or LF; blank lines and lines without "=" are skipped.
std::vector<ExtOption> parseExtOptions(const std::string& text);

// Encoder names the program passes that this FFmpeg spells differently.
std::string encoderName(const std::string& requested);

// 29.97 written as text means the NTSC rate 30000/1001 (likewise 23.976, 59.94, ...).
AVRational snapNtscRate(AVRational rate);
// The rate the encoder and the container will take, as close to the wish as they allow.
AVRational fitFrameRate(const AVCodec* encoder, const AVOutputFormat* format, AVRational rate);
// Time base denominator limit of the MPEG-4 family.
AVRational fitTimeBase(const AVCodec* encoder, AVRational timeBase);
int fitSampleRate(const AVCodec* encoder, const AVOutputFormat* format, int wanted);
int fitChannelCount(const AVCodec* encoder, int wanted);
AVSampleFormat fitSampleFormat(const AVCodec* encoder, AVSampleFormat source);
AVPixelFormat fitPixelFormat(const AVCodec* encoder, AVPixelFormat source);
// Whether the container can store this four-character code for the codec.
bool containerTakesTag(const AVOutputFormat* format, AVCodecID codec, uint32_t tag);

enum class DiscNorm { Pal, Ntsc };

// What the standard disc targets prescribe.
struct DiscSettings {
    const char* muxer;
    const char* videoEncoder;
    const char* audioEncoder;
    int width;
    int height;
    AVRational frameRate;
    int gopSize;
    int64_t videoBitrate;
    int64_t maxRate;
    int64_t minRate;
    int bufferSize;
    int64_t audioBitrate;
    int sampleRate;
    int channels;  // 0: not prescribed
    int packetSize;
    int muxRate;    // 0: muxer default
    int preloadUs;  // -1: muxer default
    bool scanOffset;
};

// Norm of a disc job: the explicit norm, else the requested rate, else the
// source's rate, else the default norm.
DiscNorm chooseDiscNorm(TNormType norm, TNormType normDefault, AVRational requestedRate, AVRational sourceRate);
DiscSettings discSettings(TTargetType target, DiscNorm norm);

}  // namespace clipvale::engine::transcode
