#include "engine/module/transcode/TranscodeSource.h"

#include "engine/module/common/SourceTimeline.h"
#include "engine/module/transcode/SampleRepair.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
}

namespace clipvale::engine::transcode {

using namespace std::chrono_literals;

namespace {

// Whether the stream gives a frame from its first packets (reads a few
// seconds' worth of the file at most).
bool decodesFirstPackets(AVFormatContext* ic, int index)
{
    constexpr int kMostPackets = 16, kMostReads = 2000;
    AVStream* st = ic->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    ff::CodecContextPtr dec(codec ? avcodec_alloc_context3(codec) : nullptr);
    ff::PacketPtr packet = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    if (!dec || !packet || !frame || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return false;
    dec->pkt_timebase = st->time_base;
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (avformat_seek_file(ic, -1, INT64_MIN, ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0, INT64_MAX, 0) < 0)
        avformat_flush(ic);
    int fed = 0;
    for (int reads = 0; fed < kMostPackets && reads < kMostReads; ++reads) {
        if (av_read_frame(ic, packet.get()) < 0) break;
        if (packet->stream_index == index) {
            ++fed;
            if (avcodec_send_packet(dec.get(), packet.get()) >= 0 && avcodec_receive_frame(dec.get(), frame.get()) >= 0)
                return true;
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    return avcodec_receive_frame(dec.get(), frame.get()) >= 0;
}

}  // namespace

ff::InputContextPtr openSource(const std::string& fileName, InputInterrupt& interrupt, FailureKind& failure)
{
    ff::InputContextPtr input;
    const OpenResult opened = openMediaInput(fileName, std::string(), interrupt, input);
    if (!opened) {
        failure = openFailureReason(opened);
        return nullptr;
    }
    // Plain text would be read as a picture of its characters: not media.
    if (input->iformat && std::strcmp(input->iformat->name, "tty") == 0) {
        failure = FailureKind::NotMedia;
        return nullptr;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        AVMediaType type = st->codecpar->codec_type;
        if (((type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st)) || type == AVMEDIA_TYPE_AUDIO) &&
            avcodec_find_decoder(st->codecpar->codec_id))
            return input;
    }
    failure = FailureKind::NoSoundOrPicture;
    return nullptr;
}

SourceStage::SourceStage(const TOutputOptions& options, JobControl& control, JobFailure& failure, JobNotes& notes)
    : m_options(options), m_control(control), m_failure(failure), m_notes(notes)
{
    m_interrupt.next = {interruptCallback, &m_control};
    m_video.kind = StreamKind::Video;
    m_audio.kind = StreamKind::Audio;
}

bool SourceStage::open(const std::string& fileName)
{
    FailureKind failure = FailureKind::Other;
    m_fileName = fileName;
    m_input = openSource(fileName, m_interrupt, failure);
    if (!m_input) return m_control.cancelled() ? m_failure.fail("Stopped") : m_failure.fail(failure);
    pickStreams();
    AVFormatContext* ic = m_input.get();
    if (ic->start_time != AV_NOPTS_VALUE)
        for (Stream* s : {&m_video, &m_audio})
            if (s->stream) s->startOffset = av_rescale_q(ic->start_time, AV_TIME_BASE_Q, s->stream->time_base);
    seekToCut();
    return true;
}

void SourceStage::seekToCut()
{
    if (m_options.TimeStart == kNoTimeValue || m_options.TimeStart <= 0) return;
    AVFormatContext* ic = m_input.get();
    const Stream& main = m_video.stream ? m_video : m_audio;
    if (!main.stream) return;
    const int index = main.stream->index;
    const AVRational timeBase = main.stream->time_base;
    const int64_t origin = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    const int64_t target = origin + m_options.TimeStart;
    const int64_t markPts = main.startOffset + cutStartTs(timeBase);
    // The key frame the next packets begin with (any sound packet is one);
    // AV_NOPTS_VALUE when none comes within a generous count of packets.
    ff::PacketPtr packet = ff::makePacket();
    if (!packet) return;
    auto nextKeyFrame = [&]() -> int64_t {
        constexpr int kMostReads = 100000;
        for (int reads = 0; reads < kMostReads && !m_control.cancelled(); ++reads) {
            if (av_read_frame(ic, packet.get()) < 0) return AV_NOPTS_VALUE;
            const bool key = packet->stream_index == index &&
                             (main.kind == StreamKind::Audio || (packet->flags & AV_PKT_FLAG_KEY));
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            av_packet_unref(packet.get());
            if (key && at != AV_NOPTS_VALUE) return at;
        }
        return AV_NOPTS_VALUE;
    };
    auto seekTo = [&](int64_t ts) { return avformat_seek_file(ic, -1, INT64_MIN, ts, ts, 0) >= 0; };
    auto found = [&](int64_t keyPts) {
        m_cutKeyFramePts = keyPts;
        m_cutKeyFrameUs = std::max<int64_t>(0, av_rescale_q(keyPts - main.startOffset, timeBase, AV_TIME_BASE_Q));
    };
    // The seek is asked to land at or before the mark; where the index
    // misleads it past the mark, pictures before it would be lost.
    if (seekTo(target)) {
        const int64_t key = nextKeyFrame();
        if (key != AV_NOPTS_VALUE && key <= markPts && seekTo(target)) return found(key);
    }
    // From the start, then: the last key frame at or before the mark is found
    // by reading (demuxing only), and the conversion reads from the start.
    if (!seekTo(origin)) av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BYTE);
    int64_t last = AV_NOPTS_VALUE;
    for (int64_t key = nextKeyFrame(); key != AV_NOPTS_VALUE && key <= markPts; key = nextKeyFrame()) last = key;
    if (!seekTo(origin)) av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BYTE);
    found(last != AV_NOPTS_VALUE ? last : main.startOffset);
}

int64_t SourceStage::cutStartTs(AVRational timeBase) const
{
    if (m_options.TimeStart == kNoTimeValue || m_options.TimeStart <= 0) return 0;
    // to the nearest tick: a mark taken from a picture's time in a coarse
    // time base (Matroska's milliseconds) still names that picture
    return av_rescale_q_rnd(m_options.TimeStart, AV_TIME_BASE_Q, timeBase, AV_ROUND_NEAR_INF);
}

int64_t SourceStage::cutEndTs(AVRational timeBase) const
{
    if (m_options.TimeLength == kNoTimeValue || m_options.TimeLength < 0) return INT64_MAX;
    const int64_t startUs = m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0 ? m_options.TimeStart : 0;
    return av_rescale_q_rnd(startUs + m_options.TimeLength, AV_TIME_BASE_Q, timeBase, AV_ROUND_NEAR_INF);
}

// The first decodable picture stream (cover art is none) and the first
// decodable sound stream; the demuxer drops the packets of all others.
void SourceStage::pickStreams()
{
    AVFormatContext* ic = m_input.get();
    m_sizeAtOpen = ic->pb ? avio_size(ic->pb) : -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st) && !m_video.stream &&
            avcodec_find_decoder(st->codecpar->codec_id))
            m_video.stream = st;
    }
    // With more than one sound track, the chosen one must decode its first
    // packets, tried on a second opening of the file so that this one is
    // not moved; a single track is taken as it is and fails the job itself.
    int tracks = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (isUsableAudio(ic->streams[i])) ++tracks;
    ff::InputContextPtr trial;
    InputInterrupt trialInterrupt;
    trialInterrupt.next = {interruptCallback, &m_control};
    if (tracks > 1 && !m_fileName.empty()) openMediaInput(m_fileName, std::string(), trialInterrupt, trial);
    std::function<bool(int)> plays;
    if (trial && trial->nb_streams == ic->nb_streams)
        plays = [&](int index) { return decodesFirstPackets(trial.get(), index); };
    bool passedOver = false;
    if (const int audio = chooseAudioStream(ic, plays, &passedOver); audio >= 0) {
        m_audio.stream = ic->streams[audio];
        if (passedOver)
            m_notes.add("The default sound track could not be decoded; sound track " +
                        std::to_string(audioTrackNumber(ic, audio)) + " was used instead.");
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i] != m_video.stream && ic->streams[i] != m_audio.stream)
            ic->streams[i]->discard = AVDISCARD_ALL;
    m_keep = std::make_unique<KeepStage>(m_options, ic, m_notes);
}

bool SourceStage::seekPiece()
{
    if (m_pieceSeekPts == AV_NOPTS_VALUE || !m_video.stream) return true;
    // A piece must begin at its key frame or before: one read from later
    // would lose pictures the whole conversion has.
    AVFormatContext* ic = m_input.get();
    int ret = avformat_seek_file(ic, m_video.stream->index, INT64_MIN, m_pieceSeekPts, m_pieceSeekPts,
                                 AVSEEK_FLAG_BACKWARD);
    if (ret < 0) ret = av_seek_frame(ic, m_video.stream->index, m_pieceSeekPts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) return m_failure.fail("Cannot find the start of this piece in the source", ret);
    return true;
}

AVRational SourceStage::guessedFrameRate() const
{
    if (!m_video.stream) return {0, 1};
    return av_guess_frame_rate(m_input.get(), m_video.stream, nullptr);
}

int64_t SourceStage::durationUs() const
{
    const AVFormatContext* ic = m_input.get();
    int64_t total = ic->duration != AV_NOPTS_VALUE ? ic->duration : 0;
    if (m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0)
        total = std::max<int64_t>(0, total - m_options.TimeStart);
    if (m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0 &&
        (total == 0 || m_options.TimeLength < total))
        total = m_options.TimeLength;
    return total;
}

bool SourceStage::openDecoders(bool video, bool audio)
{
    for (Stream* s : {&m_video, &m_audio}) {
        if (!(s->kind == StreamKind::Video ? video : audio) || !s->stream) continue;
        const AVCodec* codec = avcodec_find_decoder(s->stream->codecpar->codec_id);
        s->decoder.reset(avcodec_alloc_context3(codec));
        if (!s->decoder) return m_failure.fail("Out of memory");
        int ret;
        if ((ret = avcodec_parameters_to_context(s->decoder.get(), s->stream->codecpar)) < 0)
            return m_failure.fail("Cannot read the source's stream", ret);
        s->decoder->pkt_timebase = s->stream->time_base;
        // One decoding thread per core: decoding already runs beside the
        // encoder on a thread of its own, so the extra thread FFmpeg's
        // automatic count adds would only hold another picture context.
        s->decoder->thread_count = std::min(m_options.CodecThreads > 0 ? m_options.CodecThreads : av_cpu_count(), 16);
        if (s->kind == StreamKind::Video) s->decoder->framerate = guessedFrameRate();
        if ((ret = avcodec_open2(s->decoder.get(), codec, nullptr)) < 0)
            return m_failure.fail("Cannot decode the source", ret);
    }
    return true;
}

void SourceStage::copyStreams(const std::vector<CopyPlan>& copies, CopiedPacketTarget& target)
{
    AVFormatContext* ic = m_input.get();
    const bool cutStart = m_options.TimeStart != kNoTimeValue && m_options.TimeStart > 0;
    const bool cutLength = m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0;
    const int64_t startUs = (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0) + (cutStart ? m_options.TimeStart : 0);
    for (const CopyPlan& plan : copies) {
        Copied c;
        c.stream = ic->streams[plan.inputIndex];
        c.video = plan.type == AVMEDIA_TYPE_VIDEO;
        c.shift = av_rescale_q(startUs, AV_TIME_BASE_Q, c.stream->time_base);
        // A picture copied from its key frame starts at 0 exactly.
        if (cutStart && c.stream == m_video.stream && m_cutKeyFramePts != AV_NOPTS_VALUE &&
            m_cutKeyFrameUs == m_options.TimeStart)
            c.shift = m_cutKeyFramePts;
        if (cutLength) c.endTs = av_rescale_q(m_options.TimeLength, AV_TIME_BASE_Q, c.stream->time_base);
        if (c.video) {
            const AVRational rate = av_guess_frame_rate(ic, c.stream, nullptr);
            if (rate.num > 0 && rate.den > 0) c.frameTicks = av_rescale_q(1, av_inv_q(rate), c.stream->time_base);
        }
        // Without a cut at the start every packet is kept, the first key frame's forerunners too.
        c.keyFrameSeen = !cutStart;
        c.stream->discard = AVDISCARD_DEFAULT;
        m_copied.push_back(c);
    }
    m_copyTarget = &target;
}

SourceStage::Copied* SourceStage::copied(int streamIndex)
{
    for (Copied& c : m_copied)
        if (c.stream->index == streamIndex) return &c;
    return nullptr;
}

void SourceStage::fillTimestamps(Copied& c, AVPacket* packet)
{
    const int64_t step = packet->duration > 0 ? packet->duration : c.frameTicks;
    if (packet->dts == AV_NOPTS_VALUE) {
        if (c.nextDts != AV_NOPTS_VALUE)
            packet->dts = c.nextDts;
        else if (packet->pts != AV_NOPTS_VALUE)
            // The first pictures are decoded as many frames ahead as the stream reorders.
            packet->dts = packet->pts - (c.video ? c.stream->codecpar->video_delay * step : 0);
    }
    if (packet->pts == AV_NOPTS_VALUE && !c.video) packet->pts = packet->dts;
    if (packet->dts != AV_NOPTS_VALUE) c.nextDts = packet->dts + step;
}

bool SourceStage::sendCopied(Copied& c, AVPacket* packet)
{
    if (c.done) return true;
    fillTimestamps(c, packet);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= c.shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= c.shift;
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (c.endTs != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE && at >= c.endTs) {
        c.done = true;
        return true;
    }
    // A copy can only begin on a key frame: the seek went back to one (or,
    // where it could not, to the source's start, whose key frames before
    // the cut are passed over).
    if (!c.keyFrameSeen) {
        const int64_t early = std::max<int64_t>(1, c.frameTicks / 2);
        if (c.video && (!(packet->flags & AV_PKT_FLAG_KEY) || at == AV_NOPTS_VALUE || at < -early)) return true;
        if (!c.video && at != AV_NOPTS_VALUE && at + packet->duration <= 0) return true;
        c.keyFrameSeen = c.video;
    }
    if (m_copyTarget->sendPacket(packet)) return true;
    // A target that refused without a reason of its own could not take the packet's memory.
    if (!m_control.cancelled()) m_failure.abort("Out of memory");
    return false;
}

void SourceStage::close()
{
    m_keep.reset();
    m_copied.clear();
    for (Stream* s : {&m_video, &m_audio}) {
        s->decoder.reset();
        s->stream = nullptr;
    }
    m_input.reset();
}

bool SourceStage::run(DecodedFrameTarget& target)
{
    ff::PacketPtr packet = ff::makePacket();
    if (!packet) return m_failure.abort("Out of memory");
    SourceTimeline timeline(m_input.get());
    bool ok = true;
    while (ok) {
        if (!m_control.waitWhilePaused()) return false;
        if ((!m_video.decoder || m_video.done) && (!m_audio.decoder || m_audio.done) &&
            std::all_of(m_copied.begin(), m_copied.end(), [](const Copied& c) { return c.done; }))
            break;
        int ret = av_read_frame(m_input.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(5ms);  // the demuxer has nothing yet
            continue;
        }
        if (ret < 0) {
            if (m_control.cancelled()) return false;
            if (!endedWhole(ret)) return false;
            break;  // end of the source; a damaged tail ends it as well
        }
        timeline.place(packet.get());
        if (Copied* c = copied(packet->stream_index)) {
            ok = sendCopied(*c, packet.get());
            av_packet_unref(packet.get());
            continue;
        }
        Stream* s = nullptr;
        if (m_video.decoder && packet->stream_index == m_video.stream->index) s = &m_video;
        if (m_audio.decoder && packet->stream_index == m_audio.stream->index) s = &m_audio;
        if (s && !s->done) ok = decodePacket(*s, packet.get(), target);
        else if (!s && m_keep->hasSubtitles()) m_keep->sourcePacket(packet.get());
        av_packet_unref(packet.get());
    }
    for (Stream* s : {&m_video, &m_audio}) {
        if (!ok || !s->decoder) continue;
        ok = decodePacket(*s, nullptr, target);
        if (ok) ok = target.sendEnd(s->kind, s->endPts);
    }
    return ok;
}

bool SourceStage::endedWhole(int ret)
{
    AVIOContext* pb = m_input->pb;
    // A file shorter than when it was opened ends early without any error:
    // being cut or rewritten under us, it cannot give what it promised.
    const int64_t size = pb ? avio_size(pb) : -1;
    if (m_sizeAtOpen > 0 && size >= 0 && size < m_sizeAtOpen)
        return m_failure.abortBecause(FailureKind::SourceShrank,
                                      "The source was " + std::to_string(m_sizeAtOpen) + " bytes at open, " +
                                          std::to_string(size) + " at the end");
    // The system failing a read is not the end of the file, whatever the
    // demuxer made of it. Its own return code cannot tell: some demuxers
    // answer a plain end of data with EIO.
    if (pb && pb->error < 0 && pb->error != AVERROR_EOF)
        return m_failure.abortBecause(reason::forCode(reason::Side::Source, pb->error), "Reading the source failed",
                                      pb->error);
    if (ret == AVERROR(ENOMEM)) return m_failure.abortBecause(FailureKind::OutOfMemory, "Reading the source failed", ret);
    return true;
}

bool SourceStage::decodePacket(Stream& s, const AVPacket* packet, DecodedFrameTarget& target)
{
    AVCodecContext* dec = s.decoder.get();
    int ret = avcodec_send_packet(dec, packet);
    if (ret < 0 && ret != AVERROR_EOF) {
        ++m_decodeErrors;  // damaged data: skip it as players do
        return !m_control.cancelled();
    }
    ff::FramePtr frame = ff::makeFrame();
    if (!frame) return m_failure.abort("Out of memory");
    while (true) {
        ret = avcodec_receive_frame(dec, frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            ++m_decodeErrors;
            break;
        }
        if (s.kind == StreamKind::Audio && silenceNonFiniteSamples(frame.get()) != 0) m_notes.add(kDamagedSamplesNote);
        bool ok = !placeOnTimeline(s, frame.get()) || target.sendFrame(s.kind, frame.get());
        av_frame_unref(frame.get());
        if (!ok) return false;
    }
    return !m_control.cancelled();
}

bool SourceStage::placeOnTimeline(Stream& s, AVFrame* frame)
{
    const AVRational timeBase = s.stream->time_base;
    const bool audio = s.kind == StreamKind::Audio;
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) {
        if (s.lastPts == AV_NOPTS_VALUE) pts = s.startOffset;
        else if (audio) pts = s.lastPts + av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, timeBase);
        else pts = s.lastPts + std::max<int64_t>(1, frame->pkt_duration);
    }
    s.lastPts = pts;
    if (!audio && m_pieceSeekPts != AV_NOPTS_VALUE && !m_pieceStartChecked) {
        m_pieceStartChecked = true;
        if (pts > m_pieceSeekPts) {
            // the failure ends the reading; the frame is dropped meanwhile
            m_failure.abort("The source cannot be read from the start of this piece");
            return false;
        }
    }
    pts -= s.startOffset;
    const int64_t atUs = av_rescale_q(pts, timeBase, AV_TIME_BASE_Q);
    const int64_t startTs = cutStartTs(timeBase), endTs = cutEndTs(timeBase);
    if (audio) {
        if (!trimSound(s, frame, pts, startTs, endTs)) return false;
    } else {
        if (pts < startTs) return false;
        if (pts >= endTs) {
            s.done = true;
            return false;
        }
    }
    pts -= startTs;
    if (!audio && m_pieceReadEndUs >= 0 && atUs >= m_pieceReadEndUs) {
        s.done = true;
        return false;
    }
    frame->pts = pts;
    int64_t duration = 0;
    if (audio && frame->sample_rate > 0)
        duration = av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, timeBase);
    else if (frame->pkt_duration > 0)
        duration = frame->pkt_duration;
    else if (s.decoder->framerate.num > 0 && s.decoder->framerate.den > 0)
        duration = av_rescale_q(1, av_inv_q(s.decoder->framerate), timeBase);
    s.endPts = s.endPts == AV_NOPTS_VALUE ? pts + duration : std::max(s.endPts, pts + duration);
    return true;
}

bool SourceStage::trimSound(Stream& s, AVFrame* frame, int64_t& pts, int64_t startTs, int64_t endTs)
{
    const int samples = frame->nb_samples;
    if (frame->sample_rate <= 0 || samples <= 0) return pts >= startTs && pts < endTs;
    const AVRational timeBase = s.stream->time_base, perSample{1, frame->sample_rate};
    const int64_t before = pts < startTs ? av_rescale_q(startTs - pts, timeBase, perSample) : 0;
    int64_t kept = samples - before;
    if (endTs != INT64_MAX) {
        const int64_t untilEnd = av_rescale_q(endTs - pts, timeBase, perSample);
        if (untilEnd <= samples) s.done = true;  // nothing later is kept
        kept = std::min(kept, untilEnd - before);
    }
    if (kept <= 0) return false;
    if (before == 0 && kept == samples) return true;
    // The samples kept, in a frame of their own (the decoder's may be shared).
    ff::FramePtr cut = ff::makeFrame();
    if (!cut) return m_failure.abort("Out of memory");
    cut->format = frame->format;
    cut->sample_rate = frame->sample_rate;
    cut->nb_samples = int(kept);
    if (av_channel_layout_copy(&cut->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(cut.get(), 0) < 0 ||
        av_frame_copy_props(cut.get(), frame) < 0)
        return m_failure.abort("Out of memory");
    av_samples_copy(cut->extended_data, frame->extended_data, 0, int(before), int(kept), frame->ch_layout.nb_channels,
                    AVSampleFormat(frame->format));
    av_frame_unref(frame);
    av_frame_move_ref(frame, cut.get());
    if (before > 0) pts = startTs;
    return true;
}

}  // namespace clipvale::engine::transcode
