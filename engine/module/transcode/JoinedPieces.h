// The pieces of a picture split into pieces, read back one after the other
// as one stream of packets for the join (TranscodeJob.h).
//
// A piece file keeps each packet's presentation time exactly but not the
// decoding time the encoder gave it, and a muxer needs that one. Every
// encoder here gives its packets the decoding times of its pictures in
// presentation order, moved back by a constant delay (zero without
// reordering): so each piece's times are read first, and a packet's
// decoding time is the piece's n-th presentation time less the stream's
// largest delay, the same for every piece so that the times run on across
// borders.
//
// Used on the join's calling thread only.
#pragma once

#include "engine/module/transcode/TranscodeCommon.h"

#include <string>
#include <vector>

namespace clipvale::engine::transcode {

class JoinedPieces {
public:
    JoinedPieces(JobControl& control, JobFailure& failure) : m_control(control), m_failure(failure) {}

    // Reads every piece's times and opens the first; `codec` stands in for
    // a codec the piece files cannot name. False (reason in the failure)
    // when a piece is missing, damaged or unlike the first.
    bool open(const std::vector<std::string>& files, AVCodecID codec);
    const AVCodecParameters* parameters() const;
    AVRational timeBase() const { return m_timeBase; }
    // The time base the pieces' encoder worked in: the output stream asks
    // its muxer for it, as a whole conversion's stream does (RealMedia
    // takes its frame rate from it).
    AVRational encoderTimeBase() const { return m_encoderTimeBase; }
    AVRational frameRate() const { return m_frameRate; }

    // Decoding time of the next packet in microseconds; INT64_MAX when
    // every piece is read. False on a read failure.
    bool peek(int64_t& dtsUs);
    // Moves the next packet (in timeBase()) into `packet`; call after a
    // peek that found one.
    void take(AVPacket* packet);

private:
    bool openPiece(size_t index);
    bool readTimes(size_t index, std::vector<int64_t>& times);
    bool fill();

    JobControl& m_control;
    JobFailure& m_failure;
    std::vector<std::string> m_files;
    std::vector<std::vector<int64_t>> m_sortedPts;  // per piece, in m_timeBase
    std::vector<int64_t> m_shift;                   // per piece, in its own stream's time base
    AVCodecID m_codec = AV_CODEC_ID_NONE;
    ff::CodecParametersPtr m_parameters;
    AVRational m_timeBase{0, 1};
    AVRational m_encoderTimeBase{0, 1};
    AVRational m_frameRate{0, 1};
    int64_t m_delay = 0;  // in m_timeBase
    size_t m_current = 0;
    size_t m_packetInPiece = 0;
    ff::InputContextPtr m_input;
    ff::PacketPtr m_pending;
    bool m_hasPending = false;
    bool m_ended = false;
};

}  // namespace clipvale::engine::transcode
