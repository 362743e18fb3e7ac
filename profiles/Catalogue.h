// The catalogue of output entries: the table the rest of the program looks
// entries up in, and the order in which the output list shows them. The
// stored settings keep the list index, so the list order must not change.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

// One output entry. Found only by its exact ComboText; Number is the
// entry's identity for the preset and the extraction dispatchers.
struct TheAVCodec {
    QString ComboText;
    QString OutFormat;
    int Number;
};

inline constexpr int kOutputFormatCount = 47;
inline constexpr int kOutputFormatListCount = 52;
// The items every release has shown, before the modern group was appended.
inline constexpr int kWrittenOutputFormatListCount = 45;

// In ascending Number order.
extern const std::array<TheAVCodec, kOutputFormatCount> OutputFormatTable;

// The output list's separator row: 14 blanks and 41 hyphens.
extern const QString kOutputFormatSeparator;
// What marks a separator pick: 14 blanks and 4 hyphens anywhere in the text.
extern const QString kOutputFormatSeparatorMark;

// The output list's items in their shown (and stored) order.
const QStringList& OutputFormatListItems();
// Number of each list item, -1 for separator rows.
const std::array<int, kOutputFormatListCount>& OutputFormatListNumbers();

// The row whose ComboText equals the text exactly; nullptr when none.
const TheAVCodec* FindOutputFormat(const QString& comboText);
