// The cells of a source row after its caption, in column order.
#pragma once

enum FileCell { cellVideoSize = 0, cellFrameRate, cellDuration, cellOutput, cellProgress, cellFrames, kFileCellCount };
