// The output file's life: a conversion never writes under the output's own
// name. It writes a hidden temporary file beside it
// (".clipvale-tmp-HOST-PID-TOKEN.part.ext"), closes it, reads it back, and
// only a file that opens and holds the streams asked for is moved onto the
// output's name. Whatever else happens, the temporary file is removed, and a
// file the job did not make is never touched.
//
// While it exists, the temporary file is held under an advisory lock
// (flock). A temporary file left by a run that died (SIGKILL, a crash, power
// loss) is removed by the next job writing into that folder, but only when
// its name has exactly our form, it was made on this host by a process that
// is gone, nobody holds its lock, and it is not the job's source. A process
// number means nothing on another host, so a temporary file of another host
// (every Kubernetes pod is one) is removed only once it has gone untouched
// for the job's StaleAfterMinutes, read on the folder's own clock
// (FileAge.h), and nobody holds its lock. Names of the form earlier versions used
// (".name.xxxxxxxx.part.ext") are left alone: a user's own files fit it.
//
// Owns the temporary file and its lock (not the muxer that writes into it).
// Used on the job's calling thread only; the free functions from any thread.
#pragma once

#include "engine/module/transcode/TranscodeCommon.h"

#include <optional>
#include <string>
#include <string_view>

namespace clipvale::engine::transcode {

// What the muxer wrote, for the read-back to hold the file against.
struct WrittenOutput {
    bool video = false;
    bool audio = false;
    int64_t durationUs = 0;  // end of the last packet written
    // When above 0: the read-back must last this long, less one frame
    // (frameUs) at most: a copy as long as its source's packets say.
    int64_t expectedDurationUs = 0;
    int64_t frameUs = 0;
    // The first packets of every picture and sound stream must decode (a
    // copy: a damaged codec header is stored as it came and opens fine).
    bool decodeFirstPackets = false;
};

class OutputCommit {
public:
    // `noReplace`: a file found at the output's name is never replaced; the
    // output then takes the next free counter name.
    // `staleAfterMinutes`: the age at which another host's temporary file
    // in the folder counts as left behind (below 1: never).
    explicit OutputCommit(std::string outputName, bool noReplace = false, int staleAfterMinutes = 0)
        : m_outputName(std::move(outputName)), m_noReplace(noReplace), m_staleAfterMinutes(staleAfterMinutes)
    {
    }
    ~OutputCommit() { discard(); }
    OutputCommit(const OutputCommit&) = delete;
    OutputCommit& operator=(const OutputCommit&) = delete;

    // Removes temporary files left in the output's folder by dead runs, then
    // creates and locks an unused hidden file there. `sourceName` lets a
    // taken output name continue the counter the program's naming began.
    bool reserve(const std::string& sourceName, JobFailure& failure);
    const std::string& temporaryName() const { return m_temporary; }
    // Opens the temporary file as the muxer's output.
    bool open(AVFormatContext* muxer, JobFailure& failure);
    // Flushes and closes what the muxer wrote; write errors surface here.
    bool close(AVFormatContext* muxer, JobFailure& failure);
    // The closed file must read back with the streams that were written.
    bool verify(const WrittenOutput& written, JobFailure& failure);
    // Moves the verified file onto the output's name (or, with noReplace and
    // the name taken, onto the next free counter name).
    bool commit(JobFailure& failure);
    // The name the output was written under, once committed.
    const std::string& writtenName() const { return m_written; }
    // Removes the temporary file, if any is left, and lets go of its lock.
    void discard();

private:
    std::string m_outputName;
    bool m_noReplace = false;
    int m_staleAfterMinutes = 0;
    std::string m_sourceName;
    std::string m_temporary;  // empty when there is nothing to remove
    int m_lockFd = -1;        // open on m_temporary, holding its lock
    std::string m_written;
};

// Who made a temporary output, read from its name.
struct TemporaryOwner {
    std::string host;  // as written by temporaryHostName()
    long pid = 0;
};
// ".clipvale-tmp-HOST-PID-TOKEN.part.ext": HOST as temporaryHostName()
// writes it, PID in decimal, TOKEN sixteen lowercase hexadecimal digits,
// ".ext" the output's extension (none, or a dot and no further dot).
// Fills `owner` when given.
bool isTemporaryOutputName(std::string_view fileName, TemporaryOwner* owner = nullptr);
// This host's name as temporary names carry it: letters, digits, '.', '-'
// and '_' kept, anything else written '_', at most 64 bytes.
std::string temporaryHostName();
// The hidden name for `outputFileName` (a name, no folder); empty when it
// would be longer than `nameMaxBytes`.
std::string temporaryOutputName(std::string_view outputFileName, std::string_view host, long pid,
                                 std::string_view token, size_t nameMaxBytes);
// Any host's temporary outputs count as left behind once untouched for
// `afterNs` at `nowNs`, both on the folder's own clock.
struct LeftOverAge {
    int64_t nowNs = 0;
    int64_t afterNs = 0;
};
// Removes every temporary output in `folder` that nobody holds locked and
// that was made on this host by a process that is gone or, with `age`, that
// is left behind by any host; never `protectedFile` (the source, which may
// sit in the same folder) or anything reached through a link. Returns how
// many were removed.
int removeStaleTemporaries(const std::string& folder, const std::string& protectedFile = {},
                           std::optional<LeftOverAge> age = std::nullopt);

// The counter names the program gives a taken name: for source "a/x.avi"
// and output "o/x.mp4" they are "o/x-1.mp4", "o/x-2.mp4", ...; an output
// already named "o/x-3.mp4" goes on with "o/x-4.mp4". `n` counts from 1.
std::string counterName(const std::string& outputName, const std::string& sourceName, int n);

// Ways of moving a file onto a name that must not be replaced, best first:
// an atomic rename that refuses a taken name, a hard link (refused likewise)
// then removing the old name, or a check just before a plain rename where
// the file system offers neither (some network and FUSE mounts).
enum class PlaceMethod { RenameNoReplace, LinkThenUnlink, CheckThenRename };
enum class Placed { Done, Taken, Failed };
// Tries `first` and falls back along the list when the file system lacks
// it. On Failed, `error` is the errno.
Placed placeWithoutReplacing(const std::string& from, const std::string& to, PlaceMethod first, int& error);

}  // namespace clipvale::engine::transcode
