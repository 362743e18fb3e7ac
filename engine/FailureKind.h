// Why a conversion failed, as the engine names it: one kind per cause, the
// short plain sentence a user reads for it (in rows, reports and batch
// output), and whether running the same conversion again may help. The
// engine hands the kind over beside the sentence, so nothing ever has to
// read a kind back out of words.
//
// Plain constants and functions; callable from any thread.
#pragma once

#include <cstddef>

namespace clipvale::engine {

enum class FailureKind {
    None,   // nothing failed
    Other,  // a failure of no kind named here; its own sentence says why
    DiskFull,
    FileTooLarge,
    OutputFolderNotWritable,
    OutputFolderMissing,
    OutputNameIsFolder,
    OutputNameTooLong,
    WriteFailed,
    SourceUnreadable,
    SourceMissing,
    SourceNotAFile,
    SourceShrank,
    NotMedia,
    NoSoundOrPicture,
    NoAudioStream,
    PictureUndecodable,
    SoundUndecodable,
    NoPicture,
    CannotEncode,
    OutOfMemory,
    CouldNotStart,
    OutputFileExists,
    OutputFolderIsFile,
    PiecesMissing,
};

// Whether the same conversion, run again unchanged, may succeed: a full disk
// may be emptied, a folder mounted again, a flaky read succeed; a file that
// is not media never becomes one. A batch worker's exit status passes this
// on to whatever schedules it.
enum class Retry { MayHelp, WillNotHelp };

struct FailureClass {
    FailureKind kind;
    const char* text;
    Retry retry;
};

// Every kind with its sentence and its class, in the enum's order: the one
// place that decides them.
inline constexpr FailureClass kFailureClasses[] = {
    {FailureKind::None, "", Retry::WillNotHelp},
    // a cause the engine cannot name: a scheduler must never loop on it
    {FailureKind::Other, "", Retry::WillNotHelp},
    {FailureKind::DiskFull, "No space left on the output disk", Retry::MayHelp},
    // a limit of the file system itself
    {FailureKind::FileTooLarge, "The output file is too large for the output disk", Retry::WillNotHelp},
    {FailureKind::OutputFolderNotWritable, "Cannot write to the output folder", Retry::MayHelp},
    {FailureKind::OutputFolderMissing, "The output folder does not exist", Retry::MayHelp},
    // someone must move the folder first
    {FailureKind::OutputNameIsFolder, "A folder has the output file's name", Retry::WillNotHelp},
    {FailureKind::OutputNameTooLong, "The output file name is too long", Retry::WillNotHelp},
    {FailureKind::WriteFailed, "Writing the output file failed", Retry::MayHelp},
    {FailureKind::SourceUnreadable, "The source file cannot be read", Retry::MayHelp},
    {FailureKind::SourceMissing, "The source file does not exist", Retry::WillNotHelp},
    {FailureKind::SourceNotAFile, "The source is not a file", Retry::WillNotHelp},
    // still being written; later it may be whole
    {FailureKind::SourceShrank, "The source file shrank while it was read", Retry::MayHelp},
    {FailureKind::NotMedia, "The file is not a media file FFmpeg can read", Retry::WillNotHelp},
    {FailureKind::NoSoundOrPicture, "The source holds no sound or picture", Retry::WillNotHelp},
    {FailureKind::NoAudioStream, "The source has no audio stream", Retry::WillNotHelp},
    {FailureKind::PictureUndecodable, "The picture could not be decoded", Retry::WillNotHelp},
    {FailureKind::SoundUndecodable, "The sound could not be decoded", Retry::WillNotHelp},
    {FailureKind::NoPicture, "The file has no picture, and this format needs one", Retry::WillNotHelp},
    {FailureKind::CannotEncode, "This combination of settings cannot be encoded", Retry::WillNotHelp},
    {FailureKind::OutOfMemory, "Out of memory", Retry::MayHelp},
    {FailureKind::CouldNotStart, "The engine could not start the conversion", Retry::MayHelp},
    {FailureKind::OutputFileExists, "The output file exists", Retry::WillNotHelp},
    // someone must move the file first
    {FailureKind::OutputFolderIsFile, "The output folder is a file, not a folder", Retry::WillNotHelp},
    // other workers are still encoding them
    {FailureKind::PiecesMissing, "pieces missing", Retry::MayHelp},
};

inline constexpr size_t kFailureKindCount = sizeof(kFailureClasses) / sizeof(kFailureClasses[0]);

constexpr bool failureClassesInOrder()
{
    for (size_t i = 0; i < kFailureKindCount; ++i)
        if (size_t(kFailureClasses[i].kind) != i) return false;
    return size_t(FailureKind::PiecesMissing) + 1 == kFailureKindCount;
}
static_assert(failureClassesInOrder(), "kFailureClasses lists every FailureKind once, in the enum's order");

// A value no table row has (a module of another build) reads as Other.
constexpr const FailureClass& failureClass(FailureKind kind)
{
    const size_t index = size_t(kind);
    return kFailureClasses[index < kFailureKindCount ? index : size_t(FailureKind::Other)];
}

// The sentence a user reads; empty for None and Other.
constexpr const char* failureText(FailureKind kind) { return failureClass(kind).text; }

constexpr Retry retryFor(FailureKind kind) { return failureClass(kind).retry; }

}  // namespace clipvale::engine
