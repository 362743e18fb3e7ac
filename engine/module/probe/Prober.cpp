// Answers what a source file holds: its streams, picture size, frame rate
// and duration. Synchronous; one file at a time.
#include "engine/module/Factories.h"
#include "engine/module/common/FailureReason.h"
#include "engine/module/common/SourceInput.h"
#include "engine/module/output/ReadBack.h"

#include <vector>

namespace clipvale::engine {
namespace {

// Rates above this are container time bases, not frame rates.
constexpr double kMaxPlausibleFps = 1000.0;

bool isPlausibleRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 && av_q2d(rate) <= kMaxPlausibleFps;
}

// What a probed file's answers are made of.
struct StreamFacts {
    bool video = false;  // a picture stream, cover art excluded
    bool audio = false;
    bool usableVideo = false;
    TVideoStreamInfo videoInfo;
};

TVideoStreamInfo videoInfoOf(const AVStream* st)
{
    TVideoStreamInfo info;
    const AVCodecParameters* par = st->codecpar;
    info.Width = par->width;
    info.Height = par->height;
    if (isPlausibleRate(st->r_frame_rate))
        info.FrameRate = {st->r_frame_rate.num, st->r_frame_rate.den};
    else if (isPlausibleRate(st->avg_frame_rate))
        info.FrameRate = {st->avg_frame_rate.num, st->avg_frame_rate.den};
    return info;
}

// Owner thread only; no threads or callbacks of its own. The file is closed
// again as soon as its facts are read: an opened context holds the packets
// the probe read ahead (megabytes for HD), which would stay in memory for
// as long as the answer is kept, a whole conversion included.
class FfmpegProber final : public Prober {
public:
    bool loadFile(const std::string& fileName, const std::string& formatName, TFailure& failure) override
    {
        m_loaded = false;
        m_streams.clear();
        m_file = TFileStreamInfo{};
        m_audioIndex = -1;
        try {
            ff::InputContextPtr input;
            if (const OpenResult opened = openMediaInput(fileName, formatName, m_interrupt, input); !opened) {
                failure = failureOf(openFailureReason(opened));
                return false;
            }
            if (!hasUsableStream(input.get())) {
                failure = failureOf(FailureKind::NoSoundOrPicture);
                return false;
            }
            readFacts(input.get());
            m_loaded = true;
            return true;
        } catch (...) {
            m_streams.clear();
            failure = failureOf(FailureKind::OutOfMemory);  // not readable now
            return false;
        }
    }

    int streamCount() const override { return static_cast<int>(m_streams.size()); }

    bool isVideoStream(int streamIndex) const override
    {
        const StreamFacts* st = stream(streamIndex);
        return st && st->video;
    }

    int firstVideoStreamIndex() const override
    {
        for (int i = 0; i < streamCount(); ++i)
            if (m_streams[size_t(i)].video) return i;
        return -1;
    }

    // The track a conversion or the preview would play, so that "no audio"
    // means the same here as in the job.
    int firstAudioStreamIndex() const override { return m_audioIndex; }

    bool readVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const override
    {
        info = TVideoStreamInfo{};
        const StreamFacts* st = stream(streamIndex);
        if (!st || !st->usableVideo) return false;
        info = st->videoInfo;
        return true;
    }

    bool getFileStreamInfo(TFileStreamInfo& info) const override
    {
        info = m_loaded ? m_file : TFileStreamInfo{};
        return m_loaded;
    }

    bool readsToItsEnd(const std::string& fileName, bool video, bool audio, int64_t sourceDurationUs,
                       std::string& why) override
    {
        constexpr int64_t kSlackUs = 1000000;
        const FileEnd end = readFileEnd(fileName, video, audio, sourceDurationUs, kSlackUs, m_interrupt);
        why = end.why;
        return end.complete;
    }

private:
    void readFacts(AVFormatContext* ic)
    {
        static_assert(AV_TIME_BASE == 1000000, "durations are passed on in microseconds");
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream* st = ic->streams[i];
            StreamFacts facts;
            // cover art is a still picture attached to sound, not a video
            facts.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st);
            facts.audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            facts.usableVideo = isUsableVideo(st);
            if (facts.usableVideo) facts.videoInfo = videoInfoOf(st);
            m_streams.push_back(std::move(facts));
        }
        if (ic->duration != AV_NOPTS_VALUE && ic->duration >= 0) m_file.Duration = ic->duration;
        m_audioIndex = chooseAudioStream(ic);
    }

    const StreamFacts* stream(int index) const
    {
        if (index < 0 || index >= streamCount()) return nullptr;
        return &m_streams[size_t(index)];
    }

    InputInterrupt m_interrupt;
    bool m_loaded = false;
    std::vector<StreamFacts> m_streams;
    TFileStreamInfo m_file;
    int m_audioIndex = -1;
};

}  // namespace

std::unique_ptr<Prober> createFfmpegProber() { return std::make_unique<FfmpegProber>(); }

}  // namespace clipvale::engine
