// Small rules of the conversion subsystem, kept free of the window so the
// queue, the job builder and the batch mode share one definition.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace convert {

// Raised while list texts are read as numbers when one is not a number.
class JobBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The part of a list text before its first blank; empty when it has no blank.
QString leadingNumber(const QString& text);
// Decimal integer of a text; throws JobBuildError when it is not one.
int toIntOrThrow(const QString& text, const char* what);

struct VideoEncoder {
    QString codec;
    QString tag;
};
// Codec names as the lists show them, translated to engine encoder names.
VideoEncoder videoEncoderFor(const QString& shownName);
QString audioEncoderFor(const QString& shownName);

// "Auto" gives 29.97; otherwise the text before the first blank.
QString frameRateFromText(const QString& text);

// A "Progress" cell of a row that ended without its output for a reason the
// row keeps ("Fail", "Fail-...", "Error"); a user's "Abort" is none.
bool statusIsFailure(const QString& status);

// Whole megabytes of a byte count, halves rounded to the even neighbour.
int64_t megabytesHalfEven(int64_t bytes);
// Share converted in percent (truncated); -1 when the total is unknown.
int64_t progressPercent(int64_t currentUs, int64_t totalUs);

}  // namespace convert
