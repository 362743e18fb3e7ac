// Why a conversion failed, in the words a user reads: one short plain
// sentence per kind of cause. FFmpeg's own error text stays beside it as
// the detail, for the log.
//
// Plain functions over constant tables; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace clipvale::engine::reason {

inline constexpr const char* kDiskFull = "No space left on the output disk";
inline constexpr const char* kFileTooLarge = "The output file is too large for the output disk";
inline constexpr const char* kOutputFolderNotWritable = "Cannot write to the output folder";
inline constexpr const char* kOutputFolderMissing = "The output folder does not exist";
inline constexpr const char* kOutputFolderIsFile = "The output folder is a file, not a folder";
inline constexpr const char* kOutputNameIsFolder = "A folder has the output file's name";
inline constexpr const char* kOutputNameTooLong = "The output file name is too long";
inline constexpr const char* kWriteFailed = "Writing the output file failed";
inline constexpr const char* kSourceUnreadable = "The source file cannot be read";
inline constexpr const char* kSourceMissing = "The source file does not exist";
inline constexpr const char* kSourceNotAFile = "The source is not a file";
inline constexpr const char* kSourceShrank = "The source file shrank while it was read";
inline constexpr const char* kNotMedia = "The file is not a media file FFmpeg can read";
inline constexpr const char* kNoSoundOrPicture = "The source holds no sound or picture";
inline constexpr const char* kNoAudioStream = "The source has no audio stream";
inline constexpr const char* kPictureUndecodable = "The picture could not be decoded";
inline constexpr const char* kSoundUndecodable = "The sound could not be decoded";
inline constexpr const char* kNoPicture = "The file has no picture, and this format needs one";
inline constexpr const char* kCannotEncode = "This combination of settings cannot be encoded";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kCouldNotStart = "The engine could not start the conversion";
inline constexpr const char* kOutputFileExists = "The output file exists";

// Whether the same conversion, run again unchanged, may succeed: a full disk
// may be emptied, a folder mounted again, a flaky read succeed; a file that
// is not media never becomes one. A batch worker's exit status passes this
// on to whatever schedules it.
enum class Retry { MayHelp, WillNotHelp };

struct ReasonRetry {
    const char* reason;
    Retry retry;
};

// Every sentence above with its class, the one place that decides it.
inline constexpr ReasonRetry kReasonRetries[] = {
    {kDiskFull, Retry::MayHelp},
    {kFileTooLarge, Retry::WillNotHelp},  // a limit of the file system itself
    {kOutputFolderNotWritable, Retry::MayHelp},
    {kOutputFolderMissing, Retry::MayHelp},
    {kOutputFolderIsFile, Retry::WillNotHelp},  // someone must move the file first
    {kOutputNameIsFolder, Retry::WillNotHelp},  // someone must move the folder first
    {kOutputNameTooLong, Retry::WillNotHelp},
    {kWriteFailed, Retry::MayHelp},
    {kSourceUnreadable, Retry::MayHelp},
    {kSourceMissing, Retry::WillNotHelp},
    {kSourceNotAFile, Retry::WillNotHelp},
    {kSourceShrank, Retry::MayHelp},  // still being written; later it may be whole
    {kNotMedia, Retry::WillNotHelp},
    {kNoSoundOrPicture, Retry::WillNotHelp},
    {kNoAudioStream, Retry::WillNotHelp},
    {kPictureUndecodable, Retry::WillNotHelp},
    {kSoundUndecodable, Retry::WillNotHelp},
    {kNoPicture, Retry::WillNotHelp},
    {kCannotEncode, Retry::WillNotHelp},
    {kOutOfMemory, Retry::MayHelp},
    {kCouldNotStart, Retry::MayHelp},
    {kOutputFileExists, Retry::WillNotHelp},
};

// The class of a row's reason; a sentence not in the table (a setting the
// program cannot use, an engine failure without a known cause) is taken as
// one a retry will not fix, so a scheduler never loops on it.
inline Retry retryFor(std::string_view reason)
{
    for (const ReasonRetry& r : kReasonRetries)
        if (reason == r.reason) return r.retry;
    return Retry::WillNotHelp;
}

// Which file an error code was met on decides how it reads: EACCES on the
// source means it cannot be read, on the output that the folder refuses us.
enum class Side { Source, Output };

// The sentence for an FFmpeg or errno-style code (AVERROR(...)) met on
// `side`. Encoders and muxers answer a refusal with codes such as EPERM or
// ENOENT too: on the output side, such codes speak of the folder only for
// a `fileOperation` (creating, writing, renaming the file itself).
const char* forCode(Side side, int averror, bool fileOperation = false);

}  // namespace clipvale::engine::reason
