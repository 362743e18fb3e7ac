// Preview player: a demux thread feeds a video and an audio decode thread.
// Pictures are scaled down to preview size and handed to the FrameSink at
// their time; sound goes to SDL's queue. The picture follows the sound
// card's clock when there is one, else the system clock.
#include "engine/module/common/EngineThread.h"
#include "engine/module/Factories.h"
#include "engine/module/common/SourceInput.h"
#include "engine/module/common/SourceTimeline.h"
#include "engine/module/transcode/TranscodeKeep.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace clipvale::engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMaxPictureWidth = 640;
constexpr int kMaxPictureHeight = 480;
// The demuxer reads ahead until every stream holds this many packets, or
// until the queues hold this many bytes in all.
constexpr size_t kEnoughPackets = 25;
constexpr int64_t kMaxQueuedBytes = 16 * 1024 * 1024;
// Sound handed to SDL ahead of the speaker.
constexpr double kAudioAheadSec = 0.2;
// A picture this late is skipped, unless nothing was shown for as long.
constexpr double kDropLateSec = 0.25;
// A timestamp jump beyond this restarts the clock instead of waiting.
constexpr double kMaxWaitSec = 5.0;
constexpr auto kPollSlice = std::chrono::milliseconds(10);

struct AudioOutput {
    std::mutex mutex;
    bool ready = false;
    // the dummy driver plays nothing and keeps no real time
    bool clockless = false;
};
AudioOutput& audioOutput()
{
    static AudioOutput output;
    return output;
}

double secondsOf(int64_t ts, AVRational timeBase)
{
    return (ts == AV_NOPTS_VALUE || timeBase.den <= 0) ? std::nan("") : ts * av_q2d(timeBase);
}

// Packets of one stream; a null entry marks the end of the stream.
struct PacketQueue {
    std::deque<ff::PacketPtr> packets;
    int64_t bytes = 0;
};

// One opened file. Threads: the owner's (open, start, togglePause,
// stopAndJoin, claimEnd, ended), plus the demux, video and audio threads it
// starts. Locks nest only as m_stateMutex > m_clockMutex > m_mutex;
// m_noticeMutex is taken alone. The sink and the listener are called with
// no lock held (deliverNotices; presentFrame from the video thread).
// Nothing thrown leaves a thread: an exception on a player thread (out of
// memory, a sink or listener that throws) ends the session as its end of
// file would, and the other threads follow the stop.
class Session {
public:
    Session(std::atomic<PlayerListener*>* listener, FrameSink* sink) : m_listener(listener), m_sink(sink)
    {
        m_interrupt.cancel = &m_stop;
    }

    ~Session()
    {
        stopAndJoin();
        if (m_audioDevice) SDL_CloseAudioDevice(m_audioDevice);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open(const std::string& fileName)
    {
        if (!openMediaInput(fileName, std::string(), m_interrupt, m_input)) return false;

        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            const AVStream* st = m_input->streams[i];
            if (m_videoIndex < 0 && isUsableVideo(st) && openDecoder(st, m_videoCodec, 2))
                m_videoIndex = static_cast<int>(i);
        }
        // The same track a conversion of this file takes.
        if (const int audio = chooseAudioStream(m_input.get());
            audio >= 0 && openDecoder(m_input->streams[audio], m_audioCodec, 1))
            m_audioIndex = audio;
        if (m_audioIndex >= 0 && !openAudioDevice()) {
            m_audioIndex = -1;  // no sound output: play the pictures alone
            m_audioCodec.reset();
        }
        if (m_videoIndex < 0 && m_audioIndex < 0) return false;

        if (m_videoIndex >= 0) {
            const AVStream* st = m_input->streams[m_videoIndex];
            AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                        : st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0 && av_q2d(rate) <= 1000) m_frameDurationSec = 1.0 / av_q2d(rate);
        }
        return true;
    }

    void start(bool paused)
    {
        m_paused = paused;
        m_clockPaused = paused;
        if (m_audioDevice) SDL_PauseAudioDevice(m_audioDevice, paused ? 1 : 0);
        m_demuxThread = startEngineThread([this] { guarded<&Session::demuxLoop>(); });
        if (m_videoIndex >= 0) m_videoThread = startEngineThread([this] { guarded<&Session::videoLoop>(); });
        if (m_audioIndex >= 0) m_audioThread = startEngineThread([this] { guarded<&Session::audioLoop>(); });
    }

    TPlayerCounters counters() const
    {
        TPlayerCounters c;
        c.PicturesShown = m_picturesShown.load();
        c.PicturesDropped = m_picturesDropped.load();
        c.LateMaxUs = m_lateMaxUs.load();
        c.LateTotalUs = m_lateTotalUs.load();
        return c;
    }

    // Returns false when the session has already ended.
    bool togglePause()
    {
        if (!decidePause()) return false;
        deliverNotices();
        return true;
    }

    void stopAndJoin()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        for (std::thread* t : {&m_demuxThread, &m_videoThread, &m_audioThread})
            if (t->joinable()) t->join();
    }

    // Each session reports exactly one final state: its end or its stop.
    bool claimEnd(TPlayState finalState)
    {
        {
            std::lock_guard stateLock(m_stateMutex);
            if (m_ended) return false;
            m_ended = true;
            queueNotice({finalState, true});
        }
        deliverNotices();
        return true;
    }

    bool ended() const
    {
        std::lock_guard stateLock(m_stateMutex);
        return m_ended;
    }

    // Before the threads start: the opening notices.
    void announce(TPlayState state)
    {
        queueNotice({state, false});
        deliverNotices();
    }

private:
    struct Notice {
        TPlayState state;
        bool clearPicture;  // the sink shows the empty surface first
    };

    // Flips pause under the state lock; the notice is queued in the same
    // order as the decision.
    bool decidePause()
    {
        std::lock_guard stateLock(m_stateMutex);
        if (m_ended) return false;
        const bool pause = !m_paused.load();
        {
            std::lock_guard clockLock(m_clockMutex);
            if (pause) {
                m_clockBasePts = externalClockLocked();
                m_clockPaused = true;
            } else {
                m_clockBaseWall = SteadyClock::now();
                m_clockPaused = false;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_paused = pause;
        }
        m_cv.notify_all();
        if (m_audioDevice) SDL_PauseAudioDevice(m_audioDevice, pause ? 1 : 0);
        queueNotice({pause ? psPause : psResume, false});
        return true;
    }

    void queueNotice(Notice notice)
    {
        std::lock_guard lock(m_noticeMutex);
        m_notices.push_back(notice);
    }

    // A player thread's body; what it throws ends the session.
    template <void (Session::*loop)()>
    void guarded() noexcept
    {
        try {
            (this->*loop)();
        } catch (...) {
            endOnFailure();
        }
    }

    void endOnFailure() noexcept
    {
        try {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_cv.notify_all();
            claimEnd(psEnd);
        } catch (...) {
            // a mutex that cannot be taken: the stop flag alone ends the others
            m_stop = true;
        }
    }

    // Calls the sink and the listener with no lock held, in the order the
    // notices were queued. One thread delivers at a time; a thread that finds
    // another delivering leaves its notices to it. A notice whose receiver
    // throws is lost, never the ones after it.
    void deliverNotices()
    {
        {
            std::lock_guard lock(m_noticeMutex);
            if (m_delivering) return;
            m_delivering = true;
        }
        for (;;) {
            Notice notice;
            {
                std::lock_guard lock(m_noticeMutex);
                if (m_notices.empty()) {
                    m_delivering = false;
                    return;
                }
                notice = m_notices.front();
                m_notices.pop_front();
            }
            try {
                if (notice.clearPicture && m_sink) m_sink->clearFrame();
            } catch (...) {
            }
            try {
                if (PlayerListener* listener = m_listener->load()) listener->onState(notice.state);
            } catch (...) {
            }
        }
    }

    static bool openDecoder(const AVStream* st, ff::CodecContextPtr& out, int threadCount)
    {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return false;
        ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx) return false;
        int ret;
        if ((ret = avcodec_parameters_to_context(ctx.get(), st->codecpar)) < 0) return false;
        ctx->pkt_timebase = st->time_base;
        ctx->thread_count = threadCount;
        if ((ret = avcodec_open2(ctx.get(), codec, nullptr)) < 0) return false;
        out = std::move(ctx);
        return true;
    }

    bool openAudioDevice()
    {
        AudioOutput& output = audioOutput();
        {
            std::lock_guard lock(output.mutex);
            if (!output.ready) return false;
            m_audioClockless = output.clockless;
        }
        SDL_AudioSpec want{};
        want.freq = m_audioCodec->sample_rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(std::clamp(m_audioCodec->ch_layout.nb_channels, 1, 2));
        want.samples = 1024;
        want.callback = nullptr;  // fed through SDL_QueueAudio
        m_audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &m_audioSpec,
                                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (!m_audioDevice) return false;
        m_audioBytesPerSec = static_cast<double>(m_audioSpec.freq) * m_audioSpec.channels * 2;
        return m_audioBytesPerSec > 0;
    }

    // ---- packet queues (all under m_mutex) ----

    bool queuesFullLocked() const
    {
        if (m_video.bytes + m_audio.bytes > kMaxQueuedBytes) return true;
        if (m_videoIndex >= 0 && m_video.packets.size() < kEnoughPackets) return false;
        if (m_audioIndex >= 0 && m_audio.packets.size() < kEnoughPackets) return false;
        return true;
    }

    void push(PacketQueue& queue, ff::PacketPtr packet)
    {
        {
            std::lock_guard lock(m_mutex);
            queue.bytes += packet ? packet->size : 0;
            queue.packets.push_back(std::move(packet));
        }
        m_cv.notify_all();
    }

    // false when stopping; a null packet is the end of the stream
    bool pop(PacketQueue& queue, ff::PacketPtr& packet)
    {
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stop || !queue.packets.empty(); });
            if (m_stop) return false;
            packet = std::move(queue.packets.front());
            queue.packets.pop_front();
            queue.bytes -= packet ? packet->size : 0;
        }
        m_cv.notify_all();
        return true;
    }

    // Waits one poll slice, or less when stopping or the state changes.
    void pause(std::chrono::milliseconds slice)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, slice, [&] { return m_stop.load(); });
    }

    void waitWhilePaused()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_stop || !m_paused; });
    }

    // ---- clock ----

    double externalClockLocked() const
    {
        if (m_clockPaused) return m_clockBasePts;
        return m_clockBasePts + std::chrono::duration<double>(SteadyClock::now() - m_clockBaseWall).count();
    }

    void rebaseLocked(double pts)
    {
        m_clockBasePts = pts;
        m_clockBaseWall = SteadyClock::now();
        m_clockStarted = true;
    }

    // Where playback stands, in stream seconds. The sound card's position
    // leads while sound is queued; the system clock carries on from it
    // otherwise (no sound yet, sound ended, dummy driver).
    double masterClock(double startPts)
    {
        std::lock_guard lock(m_clockMutex);
        if (m_audioDevice && !m_audioClockless) {
            const double endPts = m_audioEndPts.load();
            const Uint32 queued = SDL_GetQueuedAudioSize(m_audioDevice);
            if (!std::isnan(endPts) && queued > 0) {
                const double deviceLatency = static_cast<double>(m_audioSpec.samples) / m_audioSpec.freq;
                const double pts = endPts - queued / m_audioBytesPerSec - deviceLatency;
                rebaseLocked(pts);
                return pts;
            }
        }
        if (!m_clockStarted) rebaseLocked(startPts);
        return externalClockLocked();
    }

    // Sleeps until the clock reaches pts; false when stopping. `late` gets
    // how far behind the clock the picture is.
    bool waitUntil(double pts, double& late)
    {
        for (;;) {
            if (m_stop) return false;
            if (m_paused) {
                waitWhilePaused();
                continue;
            }
            const double now = masterClock(pts);
            const double delay = pts - now;
            if (delay > kMaxWaitSec || delay < -kMaxWaitSec) {
                // broken timestamps: follow the pictures rather than stall
                std::lock_guard lock(m_clockMutex);
                rebaseLocked(pts);
                late = 0;
                return true;
            }
            if (delay <= 0) {
                late = -delay;
                return true;
            }
            pause(std::min(kPollSlice, std::chrono::milliseconds(static_cast<int>(delay * 1000) + 1)));
        }
    }

    // ---- threads ----

    void demuxLoop()
    {
        ff::PacketPtr packet = ff::makePacket();
        SourceTimeline timeline(m_input.get());
        while (packet && !m_stop) {
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_stop || !queuesFullLocked(); });
                if (m_stop) break;
            }
            int ret = av_read_frame(m_input.get(), packet.get());
            if (ret == AVERROR(EAGAIN)) {
                pause(kPollSlice);
                continue;
            }
            if (ret < 0) break;  // end of file, or unreadable from here on: play what was read
            timeline.place(packet.get());
            PacketQueue* queue = packet->stream_index == m_videoIndex ? &m_video
                               : packet->stream_index == m_audioIndex ? &m_audio
                                                                      : nullptr;
            if (!queue) {
                av_packet_unref(packet.get());
                continue;
            }
            ff::PacketPtr owned = ff::makePacket();
            if (!owned) break;
            av_packet_move_ref(owned.get(), packet.get());
            push(*queue, std::move(owned));
        }
        push(m_video, nullptr);
        push(m_audio, nullptr);
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] {
                return m_stop || ((m_videoIndex < 0 || m_videoDone) && (m_audioIndex < 0 || m_audioDone));
            });
        }
        while (!m_stop && m_audioDevice && SDL_GetQueuedAudioSize(m_audioDevice) > 0) pause(kPollSlice);
        if (!m_stop) claimEnd(psEnd);
    }

    // Runs the decoder over the stream's packets; onFrame gets every frame.
    template <typename OnFrame>
    void decodeLoop(PacketQueue& queue, AVCodecContext* codec, OnFrame onFrame)
    {
        ff::FramePtr frame = ff::makeFrame();
        if (!frame) return;
        for (;;) {
            ff::PacketPtr packet;
            if (!pop(queue, packet)) return;
            int ret = avcodec_send_packet(codec, packet.get());  // null packet: drain
            if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
                if (!packet) return;
                continue;  // damaged packet: skip it
            }
            while ((ret = avcodec_receive_frame(codec, frame.get())) >= 0) {
                const bool keepGoing = onFrame(frame.get());
                av_frame_unref(frame.get());
                if (!keepGoing) return;
            }
            if (ret == AVERROR_EOF || !packet) return;
            // AVERROR(EAGAIN): the decoder wants more input; other errors: skip
        }
    }

    void videoLoop()
    {
        const AVRational timeBase = m_input->streams[m_videoIndex]->time_base;
        // a phone's clip is shown upright, as a conversion writes it
        const transcode::Orientation turn = transcode::displayOrientation(m_input->streams[m_videoIndex]);
        ff::SwsPtr scaler;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> turned;
        double lastPts = std::nan("");
        auto lastShown = SteadyClock::time_point{};

        decodeLoop(m_video, m_videoCodec.get(), [&](AVFrame* frame) {
            double pts = secondsOf(frame->best_effort_timestamp, timeBase);
            if (std::isnan(pts)) pts = std::isnan(lastPts) ? 0.0 : lastPts + m_frameDurationSec;
            lastPts = pts;

            int width = 0, height = 0, stride = 0;
            if (!scale(frame, turn.quarterTurn, scaler, pixels, width, height, stride)) return !m_stop.load();
            const uint8_t* shown = pixels.data();
            if (turn.turns()) {
                transcode::turnPicture(turn, pixels.data(), width, height, stride, turned, width, height, stride);
                shown = turned.data();
            }
            double late = 0;
            if (!waitUntil(pts, late)) return false;
            const auto now = SteadyClock::now();
            if (late > kDropLateSec && now - lastShown < std::chrono::duration<double>(kDropLateSec)) {
                ++m_picturesDropped;
                return true;
            }
            lastShown = now;
            const auto lateUs = static_cast<int64_t>(late * 1e6);
            m_lateTotalUs += lateUs;
            if (lateUs > m_lateMaxUs.load()) m_lateMaxUs = lateUs;  // this thread is the only writer
            ++m_picturesShown;
            if (m_sink) m_sink->presentFrame(shown, width, height, stride);
            return true;
        });
        // the last picture stays up for its own duration
        double late = 0;
        if (!std::isnan(lastPts)) waitUntil(lastPts + m_frameDurationSec, late);
        {
            std::lock_guard lock(m_mutex);
            m_videoDone = true;
        }
        m_cv.notify_all();
    }

    // Converts to 32-bit RGB, square pixels, at most preview size once
    // turned upright (a quarter turn swaps the limits of the stored picture).
    bool scale(const AVFrame* frame, bool quarterTurn, ff::SwsPtr& scaler, std::vector<uint8_t>& pixels, int& width,
               int& height, int& stride)
    {
        const double maxWidth = quarterTurn ? kMaxPictureHeight : kMaxPictureWidth;
        const double maxHeight = quarterTurn ? kMaxPictureWidth : kMaxPictureHeight;
        if (frame->width <= 0 || frame->height <= 0 || frame->format < 0) return false;
        AVRational sar = frame->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = m_input->streams[m_videoIndex]->sample_aspect_ratio;
        double displayWidth = frame->width;
        if (sar.num > 0 && sar.den > 0 && av_q2d(sar) > 0.01 && av_q2d(sar) < 100) displayWidth *= av_q2d(sar);
        const double fit = std::min({1.0, maxWidth / displayWidth, maxHeight / frame->height});
        width = std::max(1, static_cast<int>(std::lround(displayWidth * fit)));
        height = std::max(1, static_cast<int>(std::lround(frame->height * fit)));
        stride = FFALIGN(width * 4, 64);

        SwsContext* ctx = sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), width, height,
                                               AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        scaler.reset(ctx);
        if (!ctx) return false;
        pixels.resize(static_cast<size_t>(stride) * height);
        uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        return sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, dstStride) == height;
    }

    void audioLoop()
    {
        const AVRational timeBase = m_input->streams[m_audioIndex]->time_base;
        ff::SwrPtr resampler;
        ff::ChannelLayout inLayout;
        int inFormat = -1, inRate = 0;
        ff::ChannelLayout outLayout;
        outLayout.setDefault(m_audioSpec.channels);
        std::vector<uint8_t> buffer;
        const double aheadBytes = std::max(kAudioAheadSec * m_audioBytesPerSec, 4.0 * m_audioSpec.size);

        decodeLoop(m_audio, m_audioCodec.get(), [&](AVFrame* frame) {
            if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return true;
            ff::ChannelLayout layout;
            if (av_channel_layout_check(&frame->ch_layout) && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
                if (layout.copyFrom(frame->ch_layout) < 0) return true;
            } else {
                layout.setDefault(std::max(1, frame->ch_layout.nb_channels));
            }
            if (!resampler || frame->format != inFormat || frame->sample_rate != inRate ||
                av_channel_layout_compare(layout.address(), inLayout.address()) != 0) {
                SwrContext* raw = nullptr;
                int ret = swr_alloc_set_opts2(&raw, outLayout.address(), AV_SAMPLE_FMT_S16, m_audioSpec.freq,
                                              layout.address(), static_cast<AVSampleFormat>(frame->format),
                                              frame->sample_rate, 0, nullptr);
                resampler.reset(raw);
                if (ret < 0 || (ret = swr_init(resampler.get())) < 0) {
                    resampler.reset();
                    return true;
                }
                if (inLayout.copyFrom(layout.get()) < 0) {
                    resampler.reset();  // compared again on the next frame
                    return true;
                }
                inFormat = frame->format;
                inRate = frame->sample_rate;
            }

            const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
            if (capacity <= 0) return true;
            buffer.resize(static_cast<size_t>(capacity) * m_audioSpec.channels * 2);
            uint8_t* out = buffer.data();
            const int converted = swr_convert(resampler.get(), &out, capacity,
                                              (const uint8_t**)frame->extended_data, frame->nb_samples);
            if (converted <= 0) return true;

            while (!m_stop && (m_paused || SDL_GetQueuedAudioSize(m_audioDevice) > aheadBytes)) {
                if (m_paused) waitWhilePaused();
                else pause(kPollSlice);
            }
            if (m_stop) return false;
            if (SDL_QueueAudio(m_audioDevice, buffer.data(), static_cast<Uint32>(converted) * m_audioSpec.channels * 2) != 0)
                return true;

            const double startPts = secondsOf(frame->best_effort_timestamp, timeBase);
            const double lengthSec = static_cast<double>(frame->nb_samples) / frame->sample_rate;
            const double previousEnd = m_audioEndPts.load();
            m_audioEndPts = std::isnan(startPts) ? (std::isnan(previousEnd) ? 0.0 : previousEnd) + lengthSec
                                                 : startPts + lengthSec;
            return true;
        });
        {
            std::lock_guard lock(m_mutex);
            m_audioDone = true;
        }
        m_cv.notify_all();
    }

    std::atomic<PlayerListener*>* m_listener;
    FrameSink* m_sink;

    // declared before m_input: the context's interrupt callback points here
    std::atomic<bool> m_stop{false};
    InputInterrupt m_interrupt;
    ff::InputContextPtr m_input;
    ff::CodecContextPtr m_videoCodec;
    ff::CodecContextPtr m_audioCodec;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    double m_frameDurationSec = 1.0 / 25;

    SDL_AudioDeviceID m_audioDevice = 0;
    SDL_AudioSpec m_audioSpec{};
    double m_audioBytesPerSec = 0;
    bool m_audioClockless = true;
    std::atomic<double> m_audioEndPts{std::numeric_limits<double>::quiet_NaN()};

    // queues, pause and the done flags
    std::mutex m_mutex;
    std::condition_variable m_cv;
    PacketQueue m_video;
    PacketQueue m_audio;
    std::atomic<bool> m_paused{false};
    bool m_videoDone = false;
    bool m_audioDone = false;

    // written by the video thread only, read by the owner
    std::atomic<int64_t> m_picturesShown{0}, m_picturesDropped{0}, m_lateMaxUs{0}, m_lateTotalUs{0};

    // the system clock, in stream seconds
    std::mutex m_clockMutex;
    bool m_clockStarted = false;
    bool m_clockPaused = false;
    double m_clockBasePts = 0;
    SteadyClock::time_point m_clockBaseWall{};

    // final state reported (end or stop); also orders pause notices before it
    mutable std::mutex m_stateMutex;
    bool m_ended = false;

    // notices waiting to be delivered, outside every other lock
    std::mutex m_noticeMutex;
    std::deque<Notice> m_notices;
    bool m_delivering = false;

    std::thread m_demuxThread;
    std::thread m_videoThread;
    std::thread m_audioThread;
};

// Owner thread only; each open() makes a new Session and ends the last one.
class FfmpegPlayer final : public Player {
public:
    ~FfmpegPlayer() override { endSession(); }

    void setListener(PlayerListener* listener) override { m_listener = listener; }

    bool open(const std::string& fileName, FrameSink* sink, bool paused) override
    {
        endSession();
        m_lastCounters = {};
        try {
            auto session = std::make_unique<Session>(&m_listener, sink);
            if (!session->open(fileName)) return false;
            m_session = std::move(session);
            m_session->announce(psPlay);
            if (paused) m_session->announce(psPause);
            m_session->start(paused);
            return true;
        } catch (...) {
            // no thread or memory to play with: end what began, report failure
            endSession();
            return false;
        }
    }

    void togglePause() override
    {
        if (m_session) m_session->togglePause();
    }

    // Always waits: the threads notice the stop within a poll slice.
    void stop(bool /*waitForStop*/) override { endSession(); }

    bool isPlaying() const override { return m_session && !m_session->ended(); }

    TPlayerCounters counters() const override { return m_session ? m_session->counters() : m_lastCounters; }

private:
    void endSession()
    {
        if (!m_session) return;
        m_session->stopAndJoin();
        m_session->claimEnd(psStop);
        m_lastCounters = m_session->counters();
        m_session.reset();
    }

    std::atomic<PlayerListener*> m_listener{nullptr};
    std::unique_ptr<Session> m_session;
    TPlayerCounters m_lastCounters;  // of the session that ended last
};

}  // namespace

bool initPlayerAudio()
{
    AudioOutput& output = audioOutput();
    std::lock_guard lock(output.mutex);
    if (output.ready) return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        // No sound server or card: the pictures can still play.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    output.clockless = !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0;
    output.ready = true;
    return true;
}

std::unique_ptr<Player> createFfmpegPlayer() { return std::make_unique<FfmpegPlayer>(); }

}  // namespace clipvale::engine
