#include "engine/module/common/FailureReason.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace clipvale::engine::reason {

namespace {

using K = FailureKind;

struct ErrnoReason {
    int code;
    K source;  // None: as for the output
    K output;
    bool fileOnly;  // on the output side, also an encoder's or muxer's way of refusing
};

// System errors; the output's words unless the source has its own.
constexpr ErrnoReason kErrnoReasons[] = {
    {ENOSPC, K::None, K::DiskFull, false},
    {EDQUOT, K::None, K::DiskFull, false},
    {EFBIG, K::None, K::FileTooLarge, false},
    {ENAMETOOLONG, K::None, K::OutputNameTooLong, false},
    {EACCES, K::SourceUnreadable, K::OutputFolderNotWritable, true},
    {EPERM, K::SourceUnreadable, K::OutputFolderNotWritable, true},
    {EROFS, K::SourceUnreadable, K::OutputFolderNotWritable, false},
    {ENOENT, K::SourceMissing, K::OutputFolderMissing, true},
    {ENOTDIR, K::SourceMissing, K::OutputFolderMissing, true},
    {EISDIR, K::SourceNotAFile, K::OutputNameIsFolder, true},
    {EIO, K::SourceUnreadable, K::WriteFailed, false},
    {ENXIO, K::SourceUnreadable, K::WriteFailed, true},
    {ENODEV, K::SourceUnreadable, K::WriteFailed, true},
    {ESTALE, K::SourceUnreadable, K::WriteFailed, false},
    {ENOMEM, K::OutOfMemory, K::OutOfMemory, false},
};

}  // namespace

FailureKind forCode(Side side, int averror, bool fileOperation)
{
    for (const ErrnoReason& r : kErrnoReasons) {
        if (averror != AVERROR(r.code)) continue;
        if (side == Side::Source) return r.source != K::None ? r.source : r.output;
        if (!r.fileOnly || fileOperation) return r.output;
    }
    if (side == Side::Source) return averror == AVERROR_INVALIDDATA ? K::NotMedia : K::SourceUnreadable;
    // Past the source, anything that is not the file system is FFmpeg
    // refusing what it was asked to make: an encoder's or muxer's limits.
    return K::CannotEncode;
}

}  // namespace clipvale::engine::reason
