/*
 * Joins the piece files in two passes. The first reads each file to its end to collect its sorted
 * presentation times and the reordering delay; the second reopens the files in turn and hands out
 * their packets with rebuilt decoding times. The delay is a maximum over all pieces, so no packet
 * may go out before the first pass is done. Callers then alternate peek() and take(), which share
 * one pending packet.
 */
#include "engine/module/transcode/JoinedPieces.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace clipvale::engine::transcode {

namespace {

// Opens a piece file with the job's stop and pause; null (code in `ret`) when it cannot.
ff::InputContextPtr openPieceFile(const std::string& name, JobControl& control, int& ret)
{
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        ret = AVERROR(ENOMEM);
        return nullptr;
    }
    // Set before opening, because avformat_open_input itself can block on reading.
    ic->interrupt_callback = {interruptCallback, &control};
    // The explicit protocol keeps a name that contains a colon from being parsed as some other
    // protocol.
    const std::string url = "file:" + name;
    if ((ret = avformat_open_input(&ic, url.c_str(), nullptr, nullptr)) < 0) return nullptr;  // frees ic
    ff::InputContextPtr input(ic);
    if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        ret = AVERROR_INVALIDDATA;
        return nullptr;
    }
    return input;
}

}  // namespace

const AVCodecParameters* JoinedPieces::parameters() const { return m_parameters.get(); }

// Reads one piece to its end, fills `times` with its sorted presentation times and raises m_delay
// where this piece needs more. Piece 0 has to come first: it sets the time base the others are
// converted to and the parameters they are compared with.
bool JoinedPieces::readTimes(size_t index, std::vector<int64_t>& times)
{
    int ret = 0;
    ff::InputContextPtr input = openPieceFile(m_files[index], m_control, ret);
    if (!input) return m_failure.fail("A piece of the picture cannot be read", ret);
    const AVStream* st = input->streams[0];
    const AVDictionaryEntry* shift = av_dict_get(st->metadata, kPieceTimeShiftKey, nullptr, 0);
    long long ticks = 0;
    int num = 0, den = 0;
    if (!shift || std::sscanf(shift->value, "%lld/%d/%d", &ticks, &num, &den) != 3 || num <= 0 || den <= 0)
        return m_failure.fail("A piece of the picture is damaged");
    // The shift is stored as ticks/num/den. "50/1/25" is two seconds, which becomes 2000 in a
    // stream with time base 1/1000.
    m_shift[index] = av_rescale_q(ticks, AVRational{num, den}, st->time_base);
    if (index == 0) {
        m_parameters.reset(avcodec_parameters_alloc());
        if (!m_parameters || avcodec_parameters_copy(m_parameters.get(), st->codecpar) < 0)
            return m_failure.fail("Out of memory");
        if (m_parameters->codec_id == AV_CODEC_ID_NONE) m_parameters->codec_id = m_codec;
        m_timeBase = st->time_base;
        m_encoderTimeBase = AVRational{num, den};
        m_frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    } else if (st->codecpar->width != m_parameters->width || st->codecpar->height != m_parameters->height ||
               (st->codecpar->codec_id != AV_CODEC_ID_NONE && st->codecpar->codec_id != m_parameters->codec_id)) {
        return m_failure.fail("The pieces of the picture do not match");
    }
    ff::PacketPtr packet = ff::makePacket();
    if (!packet) return m_failure.fail("Out of memory");
    std::vector<int64_t> decodeOrder;
    while ((ret = av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->pts == AV_NOPTS_VALUE) return m_failure.fail("A piece of the picture is damaged");
        decodeOrder.push_back(av_rescale_q(packet->pts - m_shift[index], st->time_base, m_timeBase));
        av_packet_unref(packet.get());
    }
    if (ret != AVERROR_EOF) return m_failure.fail("A piece of the picture cannot be read", ret);
    if (decodeOrder.empty()) return m_failure.fail("A piece of the picture is empty");
    times = decodeOrder;
    std::sort(times.begin(), times.end());
    // Pictures decoded as 0, 3, 1, 2 sort to 0, 1, 2, 3; the largest difference is 1, so decoding
    // times become -1, 0, 1, 2 and none is later than its picture's presentation time.
    for (size_t i = 0; i < times.size(); ++i) m_delay = std::max(m_delay, times[i] - decodeOrder[i]);
    
    return true;
}

bool JoinedPieces::open(const std::vector<std::string>& files, AVCodecID codec)
{
    m_files = files;
    m_codec = codec;
    m_pending = ff::makePacket();
    if (!m_pending) return m_failure.fail("Out of memory");
    if (files.empty()) return m_failure.fail("There are no pieces to join");
    m_sortedPts.resize(files.size());
    m_shift.assign(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        if (m_control.cancelled()) return false;
        if (!readTimes(i, m_sortedPts[i])) return false;
    }
    // The first pass has closed its inputs, so piece 0 is opened afresh from its start.
    return openPiece(0);
}

bool JoinedPieces::openPiece(size_t index)
{
    m_current = index;
    m_packetInPiece = 0;
    int ret = 0;
    m_input = openPieceFile(m_files[index], m_control, ret);
    if (!m_input) return m_failure.fail("A piece of the picture cannot be read", ret);
    return true;
}

// Makes sure a packet is pending unless all pieces are read, moving on to the next file at each
// end. Does nothing while a packet still waits, so repeated peeks are harmless.
bool JoinedPieces::fill()
{
    while (!m_hasPending && !m_ended) {
        int ret = av_read_frame(m_input.get(), m_pending.get());
        if (ret == AVERROR_EOF) {
            // Each packet takes its decoding time by position, so the count must match the first
            // pass exactly.
            if (m_packetInPiece != m_sortedPts[m_current].size())
                return m_failure.fail("A piece of the picture changed while it was joined");
            if (m_current + 1 == m_files.size()) {
                m_ended = true;
                m_input.reset();
                return true;
            }
            if (!openPiece(m_current + 1)) return false;
            continue;
        }
        if (ret < 0) return m_failure.fail("A piece of the picture cannot be read", ret);
        const std::vector<int64_t>& times = m_sortedPts[m_current];
        if (m_packetInPiece >= times.size()) return m_failure.fail("A piece of the picture changed while it was joined");
        AVPacket* p = m_pending.get();
        // The shift is in the piece's own time base, so it comes off before the rescale.
        p->pts -= m_shift[m_current];
        // av_packet_rescale_ts skips an unset value; the decoding time set below is already in
        // m_timeBase.
        p->dts = AV_NOPTS_VALUE;
        av_packet_rescale_ts(p, m_input->streams[0]->time_base, m_timeBase);
        p->dts = times[m_packetInPiece++] - m_delay;
        p->stream_index = 0;
        m_hasPending = true;
    }
    return true;
}

bool JoinedPieces::peek(int64_t& dtsUs)
{
    if (!fill()) return false;
    // INT64_MAX compares later than any real time, so a finished picture stream is not picked as
    // the earliest.
    dtsUs = m_hasPending ? av_rescale_q(m_pending->dts, m_timeBase, AV_TIME_BASE_Q) : INT64_MAX;
    return true;
}

void JoinedPieces::take(AVPacket* packet)
{
    // av_packet_move_ref overwrites its target without freeing it, and leaves m_pending blank for
    // the next read.
    av_packet_unref(packet);
    av_packet_move_ref(packet, m_pending.get());
    m_hasPending = false;
}

}  // namespace clipvale::engine::transcode
