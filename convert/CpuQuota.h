// How many CPUs this process may keep busy: the CPUs its affinity mask
// allows, and no more than the tightest cgroup v2 CPU quota of its cgroup
// or of any cgroup above it (a container's CPU limit, a cluster job's
// allocation). Without such a bound every job would size its threads by
// the host's cores and a small allocation would run many times
// oversubscribed.
//
// Plain functions over files; callable from any thread.
#pragma once

#include <optional>
#include <string>

namespace convert {

// The cgroup v2 path of a process from the text of /proc/PID/cgroup (the
// path after "0::"); nullopt when the text has no v2 line.
std::optional<std::string> cgroupV2Path(const std::string& procCgroupText);

// The smallest quota, in whole CPUs (QUOTA/PERIOD rounded up, at least 1),
// over the cpu.max files of `cgroupPath` and each of its ancestors below
// `cgroupRoot` (the v2 mount, normally /sys/fs/cgroup); nullopt when none
// sets a quota ("max") or none can be read.
std::optional<int> cgroupCpuLimit(const std::string& cgroupRoot, const std::string& cgroupPath);

// The figure for a process whose /proc/self/cgroup is `procCgroupFile`
// and whose affinity mask allows `affinityCpus`.
int usableCpuCountFrom(int affinityCpus, const std::string& procCgroupFile, const std::string& cgroupRoot);

// This process's figure: its affinity mask and its cgroups, at least 1.
int usableCpus();

}  // namespace convert
