// What this process may use of the machine: processors and memory. Read
// from the system each time, so a changed limit counts at the next row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace convert {

// Processors this process may keep busy: those of its affinity mask, and no
// more than the tightest cgroup v2 CPU quota of its cgroup or any cgroup
// above it (a container's CPU limit, a cluster job's allocation); at least 1.
// Without the quota every job would size its threads by the host's cores
// and a small allocation would run many times oversubscribed.
int usableCpuCount();

// The cgroup v2 path of a process from the text of /proc/PID/cgroup (the
// path after "0::"); nullopt when the text has no v2 line.
std::optional<std::string> cgroupV2Path(const std::string& procCgroupText);

// The smallest quota, in whole CPUs (QUOTA/PERIOD rounded up, at least 1),
// over the cpu.max files of `cgroupPath` and each of its ancestors below
// `cgroupRoot` (the v2 mount, normally /sys/fs/cgroup); nullopt when none
// sets a quota ("max") or none can be read.
std::optional<int> cgroupCpuLimit(const std::string& cgroupRoot, const std::string& cgroupPath);

// usableCpuCount() for a process whose affinity mask allows `affinityCpus`,
// whose /proc/self/cgroup is `procCgroupFile`, under the mount `cgroupRoot`.
int usableCpuCountFrom(int affinityCpus, const std::string& procCgroupFile, const std::string& cgroupRoot);

// Bytes of memory a new row may still take: MemAvailable, or what the
// control group leaves (memory.max - memory.current) when that is lower;
// -1 when neither can be read.
int64_t availableMemoryBytes();

}  // namespace convert
