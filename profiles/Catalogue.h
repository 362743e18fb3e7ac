// The catalogue of output entries: the table the rest of the program looks
// entries up in, and the order in which the output list shows them. The
// stored settings keep the list index, so the list order must not change.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

// One output entry as the list shows it. Found only by its exact ComboText;
// Number is the entry's identity.
struct TheAVCodec {
    QString ComboText;
    QString OutFormat;
    int Number;
};

// The disc standard an entry writes; its lists hold only "Auto" and the
// standard decides size, rates and bitrates.
enum class DiscTarget { None, VCD, SVCD, DVD };

// How an entry's simple view starts and follows a view switch.
enum class SimpleStart {
    FirstLevel,     // both quality lists at their first level
    NormalVideo,    // the video quality list starts at "Normal"
    NormalOnSwitch  // both quality lists go to "Normal" when the view is switched
};

// Everything the program knows about one output entry, in one row: the
// list's text and file type, the preset procedure that fills the advanced
// lists, the disc standard, the container it forces, whether the job reads
// numbers from the lists, and its simple-view rule.
struct OutputEntry {
    TheAVCodec codec;
    const char* preset = nullptr;  // the preset procedure, e.g. "PresetAVI"
    const char* presetArgument = nullptr;  // "mp3" or "mp2" for "PresetMPEGAudio"
    DiscTarget disc = DiscTarget::None;
    const char* container = nullptr;  // FFmpeg muxer name; null: chosen by the extension
    bool listsExtracted = true;       // false: the lists hold only "Auto" (the disc entries)
    bool sourceRateOnAuto = false;    // "Auto" frame rate keeps the source's (else 29.97)
    SimpleStart simpleStart = SimpleStart::FirstLevel;
    bool monoFirst = false;           // the channel lists start at "Mono"
    bool copiesStreams = false;       // every track stored as it is, nothing encoded
    // Encoders (as the codec lists name them) for a stream this entry's
    // container cannot store as it is; null: H.264 at "Quality: High" and AAC.
    const char* videoInsteadOfCopy = nullptr;
    const char* audioInsteadOfCopy = nullptr;
};

inline constexpr int kOutputFormatCount = 49;
inline constexpr int kOutputFormatListCount = 54;
// The items every release has shown, before the modern group was appended.
inline constexpr int kWrittenOutputFormatListCount = 45;

// In ascending Number order.
extern const std::array<TheAVCodec, kOutputFormatCount> OutputFormatTable;
// The same entries with everything else known about them, in the same order.
const std::array<OutputEntry, kOutputFormatCount>& OutputEntryTable();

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
const OutputEntry* FindOutputEntry(const QString& comboText);
