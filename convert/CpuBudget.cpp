/*
 * Derives a CPU count and a memory figure from the affinity mask, /proc and the cgroup v2 files.
 * usableCpuCount supplies the real system paths to usableCpuCountFrom, which finds the process's
 * cgroup path in the text and lowers the affinity count to the limit cgroupCpuLimit returns.
 * availableMemoryBytes uses the same path lookup for the memory files. A cgroup file that cannot
 * be read sets no limit, so the figures fall back to what the other sources say.
 */
#include "convert/CpuBudget.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace convert {

namespace {

// The first number on the line of /proc/meminfo that starts with `key`, in bytes.
int64_t meminfoBytes(const char* key)
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    // The colon belongs to the prefix, so a key cannot match a longer field name that merely
    // begins with it.
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream fields(line.substr(prefix.size()));
        int64_t kib = -1;
        // The file counts in units of 1024 bytes, whatever its "kB" suggests.
        if (fields >> kib) return kib * 1024;
    }
    return -1;
}

// One number from a control group file; -1 when missing or "max".
int64_t cgroupNumber(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return -1;
    try {
        // stoll throws on text that is no number or does not fit; the catch turns both into -1.
        return std::stoll(text);
    } catch (...) {
        return -1;
    }
}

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
        // stoll stops at the first character it cannot use, so without this check "100x" would
        // pass as 100.
        if (used != quota.size()) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (quotaUs <= 0) return std::nullopt;
    // Rounds up: "150000 100000" gives 249999 / 100000 = 2, and half a CPU still gives 1.
    const long long cpus = (quotaUs + period - 1) / period;
    return int(std::clamp<long long>(cpus, 1, 1 << 20));
}

}  // namespace

std::optional<std::string> cgroupV2Path(const std::string& procCgroupText)
{
    std::istringstream lines(procCgroupText);
    std::string line;
    // Lines of v1 hierarchies can stand beside the v2 one and are skipped.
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
    // For "/a/b" this reads the cpu.max of /a/b, of /a and of the mount itself, then stops. Each
    // erase cuts at the last slash, so a path that is not empty has to begin with one.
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
    if (const auto text = readText(procCgroupFile))
        if (const auto path = cgroupV2Path(*text))
            if (const auto limit = cgroupCpuLimit(cgroupRoot, *path)) cpus = std::min(cpus, *limit);
    return cpus;
}

int usableCpuCount()
{
    int affinity = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) affinity = std::max(1, CPU_COUNT(&set));
    return usableCpuCountFrom(affinity, "/proc/self/cgroup", "/sys/fs/cgroup");
}

int64_t availableMemoryBytes()
{
    int64_t available = meminfoBytes("MemAvailable");
    const auto text = readText("/proc/self/cgroup");
    const auto path = text ? cgroupV2Path(*text) : std::nullopt;
    if (path) {
        const std::string folder = "/sys/fs/cgroup" + *path;
        const int64_t max = cgroupNumber(folder + "/memory.max");
        const int64_t current = cgroupNumber(folder + "/memory.current");
        // An unlimited group reads as -1 here, which leaves MemAvailable as the answer.
        if (max >= 0 && current >= 0) {
            // Usage can stand above a limit that was lowered later; without the floor at 0 the
            // negative difference could be taken for "unknown".
            const int64_t left = std::max<int64_t>(0, max - current);
            // A negative value means that meminfo gave nothing, and std::min would then keep that
            // -1 instead of the group's figure.
            available = available < 0 ? left : std::min(available, left);
        }
    }
    return available;
}

}  // namespace convert
