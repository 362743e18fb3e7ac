#include "engine/module/common/FailureReason.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace clipvale::engine::reason {

namespace {

struct ErrnoReason {
    int code;
    const char* source;  // nullptr: as for the output
    const char* output;
    bool fileOnly;  // on the output side, also an encoder's or muxer's way of refusing
};

// System errors; the output's words unless the source has its own.
constexpr ErrnoReason kErrnoReasons[] = {
    {ENOSPC, nullptr, kDiskFull, false},
    {EDQUOT, nullptr, kDiskFull, false},
    {EFBIG, nullptr, kFileTooLarge, false},
    {ENAMETOOLONG, nullptr, kOutputNameTooLong, false},
    {EACCES, kSourceUnreadable, kOutputFolderNotWritable, true},
    {EPERM, kSourceUnreadable, kOutputFolderNotWritable, true},
    {EROFS, kSourceUnreadable, kOutputFolderNotWritable, false},
    {ENOENT, kSourceMissing, kOutputFolderMissing, true},
    {ENOTDIR, kSourceMissing, kOutputFolderMissing, true},
    {EISDIR, kSourceNotAFile, kOutputNameIsFolder, true},
    {EIO, kSourceUnreadable, kWriteFailed, false},
    {ENXIO, kSourceUnreadable, kWriteFailed, true},
    {ENODEV, kSourceUnreadable, kWriteFailed, true},
    {ESTALE, kSourceUnreadable, kWriteFailed, false},
    {ENOMEM, kOutOfMemory, kOutOfMemory, false},
};

}  // namespace

const char* forCode(Side side, int averror, bool fileOperation)
{
    for (const ErrnoReason& r : kErrnoReasons) {
        if (averror != AVERROR(r.code)) continue;
        if (side == Side::Source) return r.source ? r.source : r.output;
        if (!r.fileOnly || fileOperation) return r.output;
    }
    if (side == Side::Source) return averror == AVERROR_INVALIDDATA ? kNotMedia : kSourceUnreadable;
    // Past the source, anything that is not the file system is FFmpeg
    // refusing what it was asked to make: an encoder's or muxer's limits.
    return kCannotEncode;
}

}  // namespace clipvale::engine::reason
