/*
 * Bounds the process's CPU count by its affinity mask and its cgroup v2 quotas. usableCpus gathers
 * the mask and the system paths, and usableCpuCountFrom does the rest on files named by its
 * arguments, so it also works on a prepared folder tree. There the process's cgroup path is taken
 * from the text, cgroupCpuLimit walks from that cgroup up to the mount, and the smaller of quota
 * and mask wins.
 */
#include "convert/CpuQuota.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace convert {

namespace {

std::optional<std::string> readText(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "QUOTA PERIOD" or "max PERIOD"; nullopt for "max" or anything unreadable.
std::optional<int> cpusOfCpuMax(const std::string& text)
{
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
    long long quotaUs = 0;
    try {
        size_t used = 0;
        quotaUs = std::stoll(quota, &used);
        // Trailing characters after the digits make the whole quota unreadable rather than
        // shortened.
        if (used != quota.size()) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (quotaUs <= 0) return std::nullopt;
    // Adding period - 1 rounds up: "250000 100000" gives 349999 / 100000 = 3.
    const long long cpus = (quotaUs + period - 1) / period;
    // The upper clamp keeps the value within int before the cast.
    return int(std::clamp<long long>(cpus, 1, 1 << 20));
}

}  // namespace

std::optional<std::string> cgroupV2Path(const std::string& procCgroupText)
{
    std::istringstream lines(procCgroupText);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    return std::nullopt;
}

std::optional<int> cgroupCpuLimit(const std::string& cgroupRoot, const std::string& cgroupPath)
{
    // A path that climbs out of the mount would read files that are not cgroups.
    if (cgroupPath.find("..") != std::string::npos) return std::nullopt;
    std::optional<int> smallest;
    std::string path = cgroupPath;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // The quota of a parent also binds its children, so the walk goes on after a limit is found.
    // The empty path stands for the mount itself and is read last.
    for (;;) {
        if (const auto text = readText(cgroupRoot + path + "/cpu.max"))
            if (const auto cpus = cpusOfCpuMax(*text)) smallest = smallest ? std::min(*smallest, *cpus) : *cpus;
        if (path.empty()) break;
        path.erase(path.rfind('/'));
    }
    return smallest;
}

int usableCpuCountFrom(int affinityCpus, const std::string& procCgroupFile, const std::string& cgroupRoot)
{
    int cpus = std::max(1, affinityCpus);
    // Each failed step leaves the affinity count as it is: no file, no v2 line or no quota.
    if (const auto text = readText(procCgroupFile))
        if (const auto path = cgroupV2Path(*text))
            if (const auto limit = cgroupCpuLimit(cgroupRoot, *path)) cpus = std::min(cpus, *limit);
    return cpus;
}

int usableCpus()
{
    // Zero marks a mask that could not be read and leads to the count of online processors below.
    int affinity = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = CPU_COUNT(&set);
    // sysconf returns -1 on failure, which the maximum lifts to 1.
    if (affinity <= 0) affinity = int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return usableCpuCountFrom(affinity, "/proc/self/cgroup", "/sys/fs/cgroup");
}

}  // namespace convert
