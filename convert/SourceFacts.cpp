/*
 * Stamps a file with its device, inode, size and times, so that probed facts are reused only while
 * a fresh stat gives the same stamp.
 */
#include "convert/SourceFacts.h"

#include <sys/stat.h>

namespace convert {

FileIdentity fileIdentityOf(const QByteArray& path)
{
    FileIdentity identity;
    struct stat info {};
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0) return identity;
    identity.known = true;
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    identity.sizeBytes = int64_t(info.st_size);
    identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

bool factsStillHold(const SourceFacts& facts, const QByteArray& path)
{
    // Two unknown identities compare equal, so without this test a file that could never be
    // examined would seem unchanged.
    if (!facts.identity.known) return false;
    return fileIdentityOf(path) == facts.identity;
}

}  // namespace convert
