// Where a row's output goes: the extension of the output entry. The names
// themselves follow one rule (convert/RunSafety.h).
#pragma once

#include <QString>

namespace convert {

// ".mp4" for the container "MP4".
QString outputExtensionFor(const QString& outputFormat);

}  // namespace convert

// The naming rule without overwrite over the files on disk: `path` (the output
// folder and the source's file name) with `extension` in place of its own,
// or the first counter name (-1, -2, ...) at which no file exists.
QString MakeOutputFileName(const QString& path, const QString& extension);
