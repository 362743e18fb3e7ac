// What each list item means to a job, apart from the words that show it.
// Every item of every list has a key (the text the lists have always held,
// to the character, which presets, --pick, dumps and reports name it by) and
// a display text (the key, unless a translation says otherwise); this is the
// third thing: the typed value a job is built from. Nothing reads numbers
// from a list's texts. Plain values, any thread.
#pragma once

#include "profiles/ListState.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace profiles {

// A frame rate as the exact fraction its item names, with the denominator
// its decimals have (150/10 for "15.0 fps"), so that the engine is handed
// the figure the list has always handed it; 0/0: no rate (the engine keeps
// the source's).
struct FrameRate {
    int num = 0;
    int den = 0;
    bool none() const { return den == 0; }
    // "15.0", "29.97", "25"; empty for none
    QString engineText() const;
    bool operator==(const FrameRate&) const = default;
};

// What the video size item asks for.
enum class SizeChoice {
    Pixels,  // width x height (0 x 0: no size is set)
    Source,  // the source's own size
    Auto     // the entry decides (the disc entries)
};

struct ItemValue {
    bool known = false;  // the key is an item of that list

    // video size lists
    SizeChoice size = SizeChoice::Pixels;
    int width = 0;
    int height = 0;
    // bitrate lists; -1: the item names no rate a job can use
    int64_t bitsPerSecond = -1;
    // video bitrate and quality-level lists: 0 highest; -1 none
    int qualityLevel = -1;
    // frame-rate lists
    FrameRate rate;
    bool automaticRate = false;  // "Auto": an entry that keeps the source's rate does so
    // the sampling-rate list; -1: no rate a job can use
    int sampleRateHz = -1;
    // channel lists
    int channels = 0;
    // codec lists: the engine's encoder name (kCopyCodec: the stream is copied)
    QString encoder;
    QString encoderTag;  // a video codec's FourCC, when it has one
    // the aspect list: "4:3", "16:9"; empty: the source's own
    QString aspect;
    // the letterbox list
    bool letterBox = false;

    // "WxH" as the engine takes it; empty for 0 x 0
    QString frameSizeText() const;
};

// The value of the item with that key in that list (a simple view's copy
// means what its advanced original means). The empty key (no item picked)
// and keys the list never holds give an unknown value, except where a job
// has always read something from an empty list (see ListValues.cpp), and a
// codec key the table does not know, which names its FFmpeg encoder itself.
ItemValue itemValue(ListId list, const QString& key);

// The display text of an item: its key, unless the display texts were
// replaced (a translation; a test that rewords every item).
QString displayText(ListId list, const QString& key);
// The same for the output list's entries.
QString entryDisplayText(const QString& key);
// Replaces every display text by what `texts` gives for (list, key); the
// output list's entries come with ListId::Count. An empty function restores
// the keys. Set before any window is made; GUI thread only.
using DisplayTexts = std::function<QString(ListId list, const QString& key)>;
void setDisplayTexts(DisplayTexts texts);

}  // namespace profiles
