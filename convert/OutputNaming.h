// Where a row's output goes: the extension of the output entry, a free name
// in the output folder, and never the source itself.
#pragma once

#include <QString>

namespace convert {

// ".mp4" for the container "MP4".
QString outputExtensionFor(const QString& outputFormat);

// File name part of a path, and a path without its extension (the part from
// the last '.' after the last separator).
QString fileNameOf(const QString& path);
QString withoutExtension(const QString& path);

// The output path of one row. With overwrite on the source's name gets the
// output extension; a result that is the source itself falls back to the
// counter naming, so a source is never written over while it is read.
QString outputPathFor(const QString& sourcePath, const QString& outputFolder,
                      const QString& extension, bool overwrite);

}  // namespace convert

// Output naming without overwrite: base + ext, else base-1 + ext, base-2 + ext ...
QString MakeOutputFileName(const QString& path, const QString& extension);
