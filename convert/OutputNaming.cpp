#include "convert/OutputNaming.h"

#include "convert/RunSafety.h"

#include <QFile>

namespace convert {

QString outputExtensionFor(const QString& outputFormat)
{
    return u'.' + outputFormat.toLower();
}

}  // namespace convert

QString MakeOutputFileName(const QString& path, const QString& extension)
{
    // nothing protected: only a file of that name is in the way
    const convert::RunNames disk;
    const QByteArray chosen =
        convert::nameWithCounter(convert::withoutExtension(QFile::encodeName(path)), QFile::encodeName(extension),
                                 false, [&disk](const QByteArray& name) { return disk.stateOf(name); });
    return QFile::decodeName(chosen);
}
