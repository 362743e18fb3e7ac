// Icons for the player and "Go Convert " drawn in the palette's own button
// text colour at the moment they are painted, so that they keep their
// contrast on light and dark palettes alike (and follow a palette change).
// The desktop theme's icon of the same meaning comes first where it has one.
#pragma once

#include <QIcon>

enum class Glyph { Play, Pause, Stop, Forward, CutStart, CutEnd, ClearCut };

// The theme's `themeName` icon, else the glyph painted from the palette
// (always the glyph for an empty name); empty while no window is shown.
QIcon glyphIcon(const char* themeName, Glyph glyph);
