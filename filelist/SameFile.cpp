/*
 * Turns known file identities into device-and-inode keys and remembers those of rows without their
 * own settings, so that a later row can be checked against them.
 */
#include "filelist/SameFile.h"

namespace filelist {

std::optional<FileKey> fileKeyOf(const convert::FileIdentity& identity)
{
    if (!identity.known) return std::nullopt;
    return FileKey{identity.device, identity.inode};
}

void SameFileGuard::addRow(const std::optional<FileKey>& key, bool hasOwnSettings)
{
    if (key && !hasOwnSettings) m_files.insert(*key);
}

bool SameFileGuard::refuses(const std::optional<FileKey>& key) const
{
    return key && m_files.count(*key) > 0;
}

}  // namespace filelist
