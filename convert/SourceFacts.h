// What adding a file learned about it, kept with its row so that the job built
// for it later need not open and probe the file once more. The facts describe
// one particular file: they hold only while the path still names that file
// (device and inode) with the size and the modification and change times it
// had when it was probed.
#pragma once

#include "convert/JobOptions.h"

#include <QMetaType>
#include <QByteArray>

#include <cstdint>

namespace convert {

struct FileIdentity {
    bool known = false;  // false: the file could not be examined
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t sizeBytes = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;  // catches a rewrite that put the old modification time back

    bool operator==(const FileIdentity&) const = default;
};

// The identity the path (its bytes as the file system has them) names now;
// follows symbolic links as opening does.
FileIdentity fileIdentityOf(const QByteArray& path);

struct SourceFacts {
    FileIdentity identity;  // taken before the probe, so a change during it shows later
    ProbedSource source;
    int64_t durationUs = -1;  // the file's length; -1 unknown
};

// The facts may stand in for a new probe of path: both identities are known
// and equal.
bool factsStillHold(const SourceFacts& facts, const QByteArray& path);

}  // namespace convert

Q_DECLARE_METATYPE(convert::SourceFacts)
