// How long a file in a shared folder has gone untouched, for telling what a
// writer that is gone left behind (temporary outputs, claims on names).
// Ages are read on the file system's own clock, never on this host's: "now"
// is the modification time of a file just written in the same folder, so
// hosts whose clocks differ still agree. Plain functions, any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace clipvale::engine {

inline constexpr int64_t kNsPerSecond = 1000000000;

inline int64_t modifiedNs(const struct stat& st)
{
    return int64_t(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
}

// Untouched from `touchedNs` until `nowNs` (both on the file system's
// clock) for at least `limitNs`. A time ahead of now is not old.
inline bool untouchedFor(int64_t touchedNs, int64_t nowNs, int64_t limitNs)
{
    return nowNs - touchedNs >= limitNs;
}

}  // namespace clipvale::engine
