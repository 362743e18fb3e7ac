// What this process may use of the machine: processors and memory. Read
// from the system each time, so a changed limit counts at the next row.
#pragma once

#include <cstdint>

namespace convert {

// Processors this process may run on (its affinity mask); at least 1.
int usableCpuCount();

// Bytes of memory a new row may still take: MemAvailable, or what the
// control group leaves (memory.max - memory.current) when that is lower;
// -1 when neither can be read.
int64_t availableMemoryBytes();

}  // namespace convert
