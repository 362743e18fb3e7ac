/*
 * Takes one output through reserve(), open(), close(), verify() and commit(), in that order.
 * m_temporary carries the state between them: reserve() sets it, open() and verify() build their
 * URL from it, and commit() or discard() clears it. A step that fails records its reason in the
 * JobFailure and returns false.
 */
#include "engine/module/OutputCommit.h"

#include "engine/module/SourceInput.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace clipvale::engine::transcode {

namespace fs = std::filesystem;

bool OutputCommit::reserve(JobFailure& failure)
{
    fs::path final(m_outputName);
    fs::path folder = final.parent_path();
    std::random_device device;
    std::mt19937 random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char token[16];
        std::snprintf(token, sizeof token, "%08x", unsigned(random()));
        // Staying in the output's folder keeps the final rename within one directory. With token
        // 0a1b2c3d, movie.mp4 gives .movie.0a1b2c3d.part.mp4.
        fs::path candidate = folder / ("." + final.stem().string() + "." + token + ".part" + final.extension().string());
        std::error_code ec;
        // An error from exists() reads as unused too; open() then meets the folder's problem and
        // reports it.
        if (!fs::exists(candidate, ec)) {
            m_temporary = candidate.string();
            return true;
        }
    }
    return failure.fail("Cannot name a temporary file");
}

bool OutputCommit::open(AVFormatContext* muxer, JobFailure& failure)
{
    // The prefix keeps a name with a colon in it from being taken for a protocol.
    const std::string url = "file:" + m_temporary;
    int ret;
    if ((ret = avio_open2(&muxer->pb, url.c_str(), AVIO_FLAG_WRITE, &muxer->interrupt_callback, nullptr)) < 0)
        return failure.fail("Cannot write into the output folder", ret);
    return true;
}

bool OutputCommit::close(AVFormatContext* muxer, JobFailure& failure)
{
    if (!muxer->pb) return true;
    // Pushes buffered bytes out first, so that their errors show in pb->error.
    avio_flush(muxer->pb);
    if (muxer->pb->error < 0) return failure.fail("Writing the file failed", muxer->pb->error);
    int ret;
    if ((ret = avio_closep(&muxer->pb)) < 0) return failure.fail("Writing the file failed", ret);
    return true;
}

bool OutputCommit::verify(const WrittenOutput& written, JobFailure& failure)
{
    AVFormatContext* check = nullptr;
    const std::string url = "file:" + m_temporary;
    int ret;
    if ((ret = avformat_open_input(&check, url.c_str(), nullptr, nullptr)) < 0)
        return failure.fail("The written file cannot be read back", ret);
    // Every return below closes the read-back file through this.
    ff::InputContextPtr checked(check);
    // Only containers without a header need packets read to list their streams.
    if (check->ctx_flags & AVFMTCTX_NOHEADER) {
        check->probesize = 4 << 20;
        if ((ret = avformat_find_stream_info(check, nullptr)) < 0)
            return failure.fail("The written file cannot be read back", ret);
    }
    int videoCount = 0, audioCount = 0;
    for (unsigned i = 0; i < check->nb_streams; ++i) {
        const AVStream* st = check->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(st)) ++videoCount;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audioCount;
    }
    if ((written.video && videoCount == 0) || (written.audio && audioCount == 0))
        return failure.fail("The written file lacks a stream it should hold");
    return true;
}

bool OutputCommit::commit(JobFailure& failure)
{
    std::error_code ec;
    // Replaces a file that already has the output's name.
    fs::rename(m_temporary, m_outputName, ec);
    if (ec) return failure.fail("Cannot move the file onto its name: " + ec.message());
    m_temporary.clear();
    return true;
}

void OutputCommit::discard()
{
    // Empty after commit(), so the destructor's call leaves the finished file alone.
    if (m_temporary.empty()) return;
    std::error_code ec;
    fs::remove(m_temporary, ec);
    m_temporary.clear();
}

}  // namespace clipvale::engine::transcode
