// The order files are added in when the user picks or drops many at once: an
// album as 01 … 06, "track 2" before "track 10". Names are compared as the
// file system spells them, byte by byte, except that a run of ASCII digits in
// both names compares by its value.
#pragma once

#include <QByteArray>
#include <QList>

namespace filelist {

// <0, 0 or >0. Runs of equal value but different spelling ("7", "007") tie
// there and, if nothing else differs, the bytes decide, so the order is total.
int naturalCompare(const QByteArray& a, const QByteArray& b);
inline bool naturalLess(const QByteArray& a, const QByteArray& b) { return naturalCompare(a, b) < 0; }

// Paths sorted by naturalLess (a stable sort: equal paths keep their order).
QList<QByteArray> inNaturalOrder(QList<QByteArray> paths);

}  // namespace filelist
