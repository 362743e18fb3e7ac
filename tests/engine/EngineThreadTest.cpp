// Engine threads must not inherit the upper vector state their creator left
// in use: plain-SSE encoders run far slower under it (see EngineThread.h).
#include "engine/module/common/EngineThread.h"

#include <gtest/gtest.h>

#include <thread>

#if defined(__x86_64__)
#include <cpuid.h>

namespace {

// XGETBV with ECX=1 tells which state components are in use; bit 2 is the
// upper halves of the AVX registers.
bool canAskWhatIsInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__builtin_cpu_supports("avx")) return false;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d)) return false;
    return (a & (1u << 2)) != 0;
}

bool upperHalvesInUse()
{
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo & (1u << 2)) != 0;
}

// Sets every bit of ymm0 and leaves it so, as code built for AVX that skips
// the clearing instruction does.
void leaveUpperHalvesInUse() { asm volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0"); }

}  // namespace

TEST(EngineThread, StartsCleanWhateverItsCreatorLeftInTheVectorRegisters)
{
    if (!canAskWhatIsInUse()) GTEST_SKIP() << "this CPU cannot report which register state is in use";

    bool plainInherits = false;
    leaveUpperHalvesInUse();
    std::thread([&] { plainInherits = upperHalvesInUse(); }).join();
    if (!plainInherits) GTEST_SKIP() << "a new thread starts clean here (the C library or the kernel cleared it)";

    bool engineInherits = true;
    leaveUpperHalvesInUse();
    ASSERT_TRUE(upperHalvesInUse());
    clipvale::engine::startEngineThread([&] { engineInherits = upperHalvesInUse(); }).join();
    EXPECT_FALSE(engineInherits);
    clipvale::engine::clearUpperVectorState();
}
#endif
