// Small rules of the conversion subsystem, kept free of the window so the
// queue, the job builder and the batch mode share one definition.
#pragma once

#include <QString>

#include <cstdint>

namespace convert {

// A "Progress" cell of a row that ended without its output for a reason the
// row keeps ("Fail", "Fail-...", "Error"); a user's "Abort" is none.
bool statusIsFailure(const QString& status);

// Whole megabytes of a byte count, halves rounded to the even neighbour.
int64_t megabytesHalfEven(int64_t bytes);
// Share converted in percent (truncated); -1 when the total is unknown.
int64_t progressPercent(int64_t currentUs, int64_t totalUs);

}  // namespace convert
