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
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream fields(line.substr(prefix.size()));
        int64_t kib = -1;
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
        return std::stoll(text);
    } catch (...) {
        return -1;
    }
}

// The unified hierarchy's folder of this process ("0::/path" in /proc/self/cgroup).
std::string cgroupFolder()
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
    }
    return {};
}

}  // namespace

int usableCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int64_t availableMemoryBytes()
{
    int64_t available = meminfoBytes("MemAvailable");
    const std::string folder = cgroupFolder();
    if (!folder.empty()) {
        const int64_t max = cgroupNumber(folder + "/memory.max");
        const int64_t current = cgroupNumber(folder + "/memory.current");
        if (max >= 0 && current >= 0) {
            const int64_t left = std::max<int64_t>(0, max - current);
            available = available < 0 ? left : std::min(available, left);
        }
    }
    return available;
}

}  // namespace convert
