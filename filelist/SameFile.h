// One file, one row: a file already in the list is not added again, however
// its path is spelt ("/src/./movie.mkv", a link, a second hard link). Two
// rows of one file would convert it twice, into two outputs of one name.
// Rows with settings of their own may each have the file, as different cuts.
#pragma once

#include "convert/SourceFacts.h"

#include <QByteArray>
#include <QList>

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace filelist {

// A file as the file system knows it: device and inode.
struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileKey&) const = default;
};

// The key of a file whose identity is known; none for a file that cannot be
// examined (gone, unreadable folder), which is never taken for another.
std::optional<FileKey> fileKeyOf(const convert::FileIdentity& identity);

// The files of the rows without settings of their own, as one add goes on.
class SameFileGuard {
public:
    // a row already in the list (or just added)
    void addRow(const std::optional<FileKey>& key, bool hasOwnSettings = false);
    // A new row for this file would be a second row of a file already there:
    // refused. Every row so far has no settings of its own.
    bool refuses(const std::optional<FileKey>& key) const;

private:
    std::set<FileKey> m_files;
};

}  // namespace filelist
