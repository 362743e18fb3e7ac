// Remux stage of a conversion: source streams stored as they are, packet by
// packet, beside (or instead of) the encoded ones.
//
//   source packet --SourceStage: onto the output's clock--> FrameQueue
//     --RemuxStage::write: rescale, timestamp fix-up--> muxer
//
// Whether a stream can be stored as it is, is the muxer's answer, not a list
// of ours: the codec queries of FFmpeg are only a first guess (mp4 says yes
// to FLAC and then refuses it as experimental; matroska says no to WMV2 and
// then stores it), so a stream is copied only when a trial muxer holding it
// copied initialises at normal strictness. A stream that cannot be copied
// is encoded instead (the main picture and sound) or left out (further
// tracks), and the job says so in a note.
//
// planCopies runs on the job's calling thread with the planning; addStreams
// while the muxer is set up on that thread; write() on the thread that muxes
// (the encoding thread; the calling thread of a job that only copies).
#pragma once

#include "engine/EngineTypes.h"
#include "engine/module/transcode/MuxTimestamps.h"
#include "engine/module/transcode/TranscodeCommon.h"

#include <string>
#include <vector>

namespace clipvale::engine::transcode {

class SourceStage;
struct JobPlan;

// One source stream the output stores as it is.
struct CopyPlan {
    int inputIndex = -1;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    bool main = false;  // the picture or sound a conversion would take
};

// Whether `format` stores the source stream `in` copied; when not, `why` is
// what stands in the way, in a few plain words.
bool muxerStoresCopy(const AVOutputFormat* format, const AVStream* in, std::string& why);

// The container as notes name it: "MP4", "MKV", "WebM".
std::string containerShownName(const AVOutputFormat* format);

// Decides which streams the job copies and which it encodes instead, from
// the "copy" codecs of the options: fills plan.copies and plan.notes and, for
// a main stream that must be encoded, the name of its encoder in `videoEncoder`
// or `audioEncoder` (left empty for a stream that is copied or not asked for).
void planCopies(const SourceStage& source, const TOutputOptions& options, JobPlan& plan, std::string& videoEncoder,
                std::string& audioEncoder);

// Sources that flag no track as the default (MPEG-TS, AVI) would leave
// every track of a kind unflagged: the first picture, sound and subtitle
// track of `output` become the default where none of its kind is.
void flagFirstTracksDefault(AVFormatContext* output);

class RemuxStage {
public:
    RemuxStage(const JobPlan& plan, JobFailure& failure) : m_plan(plan), m_failure(failure) {}

    // One output stream per copied source stream of `type` (every type:
    // AVMEDIA_TYPE_UNKNOWN) not added yet, with its tags, flags and side
    // data (the display matrix). Call before the header is written.
    bool addStreams(AVFormatContext* output, const AVFormatContext* input, AVMediaType type = AVMEDIA_TYPE_UNKNOWN);

    // The muxing thread: one packet of a copied stream, its timestamps
    // already on the output's clock in the source stream's time base. Takes
    // the packet's data.
    bool write(AVFormatContext* output, AVPacket* packet);

    bool copiesVideo() const;
    bool copiesAudio() const;
    // False (reported) when a copied main stream got no packet at all.
    bool everyStreamWritten();

    // Progress figures, read on the muxing thread.
    int64_t videoPackets() const { return m_videoPackets; }
    int64_t positionUs() const { return m_positionUs; }

private:
    struct Copied {
        int inputIndex = -1;
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        bool main = false;
        AVRational inputTimeBase{0, 1};
        AVStream* out = nullptr;
        MuxTimestamps timestamps;
        int64_t packets = 0;
    };
    Copied* find(int inputIndex);

    const JobPlan& m_plan;
    JobFailure& m_failure;
    std::vector<Copied> m_streams;
    int64_t m_videoPackets = 0;
    int64_t m_positionUs = 0;  // end of the latest packet written
};

}  // namespace clipvale::engine::transcode
