#include "engine/module/FailureReason.h"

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
};

// System errors; the output's words unless the source has its own.
constexpr ErrnoReason kErrnoReasons[] = {
    {ENOSPC, nullptr, kDiskFull},
    {EDQUOT, nullptr, kDiskFull},
    {EFBIG, nullptr, kFileTooLarge},
    {ENAMETOOLONG, nullptr, kOutputNameTooLong},
    {EACCES, kSourceUnreadable, kOutputFolderNotWritable},
    {EPERM, kSourceUnreadable, kOutputFolderNotWritable},
    {EROFS, kSourceUnreadable, kOutputFolderNotWritable},
    {ENOENT, kSourceMissing, kOutputFolderMissing},
    {ENOTDIR, kSourceMissing, kOutputFolderMissing},
    {EISDIR, kSourceNotAFile, kOutputFolderNotWritable},
    {EIO, kSourceUnreadable, kWriteFailed},
    {ENXIO, kSourceUnreadable, kWriteFailed},
    {ENODEV, kSourceUnreadable, kWriteFailed},
    {ESTALE, kSourceUnreadable, kWriteFailed},
    {ENOMEM, kOutOfMemory, kOutOfMemory},
};

}  // namespace

const char* forCode(Side side, int averror)
{
    for (const ErrnoReason& r : kErrnoReasons)
        if (averror == AVERROR(r.code)) return side == Side::Source && r.source ? r.source : r.output;
    if (side == Side::Source) return averror == AVERROR_INVALIDDATA ? kNotMedia : kSourceUnreadable;
    // Past the source, anything that is not the file system is FFmpeg
    // refusing what it was asked to make: an encoder's or muxer's limits.
    return kCannotEncode;
}

}  // namespace clipvale::engine::reason
