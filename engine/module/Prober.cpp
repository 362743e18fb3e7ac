// Answers what a source file holds: its streams, picture size, frame rate
// and duration. Synchronous; one file at a time.
#include "engine/module/Factories.h"
#include "engine/module/SourceInput.h"

namespace clipvale::engine {
namespace {

// Rates above this are container time bases, not frame rates.
constexpr double kMaxPlausibleFps = 1000.0;

bool isPlausibleRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 && av_q2d(rate) <= kMaxPlausibleFps;
}

// Owner thread only; no threads or callbacks of its own.
class FfmpegProber final : public Prober {
public:
    bool loadFile(const std::string& fileName, const std::string& formatName) override
    {
        m_input.reset();
        try {
            ff::InputContextPtr input;
            if (!openMediaInput(fileName, formatName, m_interrupt, input)) return false;
            if (!hasUsableStream(input.get())) return false;
            m_input = std::move(input);
            return true;
        } catch (...) {
            return false;  // out of memory: not readable now
        }
    }

    int streamCount() const override { return m_input ? static_cast<int>(m_input->nb_streams) : 0; }

    bool isVideoStream(int streamIndex) const override
    {
        const AVStream* st = stream(streamIndex);
        // cover art is a still picture attached to sound, not a video
        return st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st);
    }

    int firstVideoStreamIndex() const override
    {
        for (int i = 0; i < streamCount(); ++i)
            if (isVideoStream(i)) return i;
        return -1;
    }

    // The track a conversion or the preview would play, so that "no audio"
    // means the same here as in the job.
    int firstAudioStreamIndex() const override { return m_input ? chooseAudioStream(m_input.get()) : -1; }

    bool readVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const override
    {
        info = TVideoStreamInfo{};
        const AVStream* st = stream(streamIndex);
        if (!st || !isUsableVideo(st)) return false;
        const AVCodecParameters* par = st->codecpar;
        info.Width = par->width;
        info.Height = par->height;
        if (isPlausibleRate(st->r_frame_rate))
            info.FrameRate = {st->r_frame_rate.num, st->r_frame_rate.den};
        else if (isPlausibleRate(st->avg_frame_rate))
            info.FrameRate = {st->avg_frame_rate.num, st->avg_frame_rate.den};
        AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0) info.SampleAspectRatio = {sar.num, sar.den};
        else info.SampleAspectRatio = {1, 1};
        if (par->bit_rate > 0) info.BitRate = par->bit_rate;
        if (st->duration != AV_NOPTS_VALUE && st->duration >= 0 && st->time_base.num > 0 && st->time_base.den > 0)
            info.Duration = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
        info.CodecName = avcodec_get_name(par->codec_id);
        return true;
    }

    bool getFileStreamInfo(TFileStreamInfo& info) const override
    {
        info = TFileStreamInfo{};
        if (!m_input) return false;
        static_assert(AV_TIME_BASE == 1000000, "durations are passed on in microseconds");
        if (m_input->duration != AV_NOPTS_VALUE && m_input->duration >= 0) info.Duration = m_input->duration;
        if (m_input->start_time != AV_NOPTS_VALUE) info.StartTime = m_input->start_time;
        if (m_input->bit_rate > 0) info.BitRate = m_input->bit_rate;
        info.StreamCount = streamCount();
        info.FormatName = m_input->iformat ? m_input->iformat->name : "";
        return true;
    }

private:
    const AVStream* stream(int index) const
    {
        if (!m_input || index < 0 || index >= streamCount()) return nullptr;
        return m_input->streams[index];
    }

    // declared before m_input: the context's interrupt callback points here
    InputInterrupt m_interrupt;
    ff::InputContextPtr m_input;
};

}  // namespace

std::unique_ptr<Prober> createFfmpegProber() { return std::make_unique<FfmpegProber>(); }

}  // namespace clipvale::engine
