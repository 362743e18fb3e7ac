#include "convert/OutputNaming.h"

#include <QFileInfo>

namespace {
// Output paths are built for the platform the program runs on.
constexpr QChar kSeparator = u'/';

bool isExistingFile(const QString& path)
{
    // links followed; a folder of that name does not count
    return QFileInfo(path).isFile();
}
}  // namespace

namespace convert {

QString outputExtensionFor(const QString& outputFormat)
{
    return u'.' + outputFormat.toLower();
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

QString withoutExtension(const QString& path)
{
    const qsizetype separator = path.lastIndexOf(kSeparator);
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot > separator) return path.left(dot);
    return path;
}

QString outputPathFor(const QString& sourcePath, const QString& outputFolder,
                      const QString& extension, bool overwrite)
{
    const QString folder = outputFolder + kSeparator;
    const QString sourceName = fileNameOf(sourcePath);
    if (overwrite) {
        const QString path = folder + withoutExtension(sourceName) + extension;
        const QFileInfo target(path);
        const QFileInfo source(sourcePath);
        const bool isSource = target.exists() && source.exists() &&
                              target.canonicalFilePath() == source.canonicalFilePath();
        if (!isSource) return path;
    }
    return MakeOutputFileName(folder + sourceName, extension);
}

}  // namespace convert

QString MakeOutputFileName(const QString& path, const QString& extension)
{
    const QString base = convert::withoutExtension(path);
    QString candidate = base + extension;
    for (qint64 n = 1; isExistingFile(candidate); ++n)
        candidate = base + u'-' + QString::number(n) + extension;
    return candidate;
}
