#include "engine/module/common/EngineThread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace clipvale::engine {

#if defined(__x86_64__) || defined(__i386__)
namespace {
__attribute__((target("avx"))) void zeroUpper() noexcept { _mm256_zeroupper(); }
}  // namespace

void clearUpperVectorState() noexcept
{
    // Reads a table libgcc fills when the program loads; "avx" there also
    // means the kernel saves the registers.
    if (__builtin_cpu_supports("avx")) zeroUpper();
}
#else
void clearUpperVectorState() noexcept {}
#endif

}  // namespace clipvale::engine
