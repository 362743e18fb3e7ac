/*
 * Pure arithmetic and text rules: bytes to megabytes, a position to a percentage, and a status
 * text to a yes or no.
 */
#include "convert/ConvertRules.h"

namespace convert {

int64_t megabytesHalfEven(int64_t bytes)
{
    constexpr int64_t kMega = 1000000;
    const bool negative = bytes < 0;
    // Negating in unsigned arithmetic stays defined for INT64_MIN, where -bytes would overflow.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    uint64_t whole = magnitude / kMega;
    const uint64_t rest = magnitude % kMega;
    // A tie moves only an odd count: 2500000 bytes give 2, 3500000 give 4.
    if (rest > kMega / 2 || (rest == kMega / 2 && (whole & 1))) ++whole;
    return negative ? -int64_t(whole) : int64_t(whole);
}

int64_t progressPercent(int64_t currentUs, int64_t totalUs)
{
    if (totalUs <= 0) return -1;
    // 128-bit product: a long duration times 100 must not wrap
    const __int128 percent = static_cast<__int128>(currentUs) * 100 / totalUs;
    return static_cast<int64_t>(percent);
}

bool statusIsFailure(const QString& status)
{
    return status.startsWith(QLatin1String("Fail")) || status == QLatin1String("Error");
}

}  // namespace convert
