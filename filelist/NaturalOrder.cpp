/*
 * Orders names so that numbers inside them count by value. naturalCompare() walks both names
 * together and stops at the first difference, and inNaturalOrder() sorts its own copy of the list
 * by it.
 */
#include "filelist/NaturalOrder.h"

#include <algorithm>

namespace filelist {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int naturalCompare(const QByteArray& a, const QByteArray& b)
{
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // the runs' values: without leading zeros the longer run is the
            // larger, and runs of one length compare digit by digit
            qsizetype endA = i, endB = j;
            while (endA < na && isDigit(a[endA])) ++endA;
            while (endB < nb && isDigit(b[endB])) ++endB;
            // Stops before the last digit, so "000" is still compared as "0" and not as an empty
            // run.
            qsizetype startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            // Lengths replace conversion to an integer, so no run is too long to compare: "2"
            // against "10" is 1 against 2.
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            for (qsizetype k = 0; k < lengthA; ++k)
                if (a[startA + k] != b[startB + k]) return a[startA + k] < b[startB + k] ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        // Unsigned, so that bytes above 127 sort after ASCII even where char is signed.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // The name that ends first comes first.
    if (i < na || j < nb) return i < na ? 1 : -1;
    // equal but for how a number was spelt
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

QList<QByteArray> inNaturalOrder(QList<QByteArray> paths)
{
    std::stable_sort(paths.begin(), paths.end(), naturalLess);
    return paths;
}

}  // namespace filelist
