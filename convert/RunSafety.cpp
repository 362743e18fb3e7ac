/*
 * Finds an output path that a row may write. outputPathFor goes through chooseOutputPath to
 * nameWithCounter, which asks stateOf about one candidate after another. Files on disk are matched
 * by device and inode, so protect has an effect only once the file exists, while planned names are
 * matched byte for byte.
 */
#include "convert/RunSafety.h"

#include <optional>

#include <sys/stat.h>

namespace convert {

namespace {
std::optional<struct stat> statOf(const QByteArray& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0) return std::nullopt;
    return st;
}
}  // namespace

QByteArray fileNameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray withoutExtension(const QByteArray& path)
{
    const qsizetype separator = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    // A dot in a folder name must not cut the path: in "/a.b/clip" the dot is at 2 and the last
    // slash at 4, so the path stays whole.
    if (dot > separator) return path.left(dot);
    return path;
}

QByteArray chooseOutputPath(const QByteArray& sourcePath, const QByteArray& outputFolder,
                            const QByteArray& extension, bool overwrite,
                            const std::function<NameState(const QByteArray&)>& stateOf)
{
    return nameWithCounter(withoutExtension(outputFolder + '/' + fileNameOf(sourcePath)), extension, overwrite,
                           stateOf);
}

QByteArray nameWithCounter(const QByteArray& base, const QByteArray& extension, bool overwrite,
                           const std::function<NameState(const QByteArray&)>& stateOf)
{
    QByteArray candidate = base + extension;
    const NameState plain = stateOf(candidate);
    if (plain == NameState::Free || (overwrite && plain == NameState::Existing)) return candidate;
    // Overwrite does not reach the counter names, which must be Free: with clip.mp4 protected and
    // clip-1.mp4 existing, the result is clip-2.mp4.
    for (qint64 n = 1;; ++n) {
        candidate = base + '-' + QByteArray::number(n) + extension;
        if (stateOf(candidate) == NameState::Free) return candidate;
    }
}

void RunNames::protect(const QByteArray& path)
{
    if (const auto st = statOf(path)) m_protected.emplace(uint64_t(st->st_dev), uint64_t(st->st_ino));
}

NameState RunNames::stateOf(const QByteArray& path) const
{
    // Asked before stat, since a planned file may not exist yet and would then count as Free.
    if (m_planned.count(path)) return NameState::Protected;
    const auto st = statOf(path);
    if (!st) return NameState::Free;
    // Must come before the Existing answer, or overwrite could replace a source reached by another
    // name.
    if (m_protected.count({uint64_t(st->st_dev), uint64_t(st->st_ino)})) return NameState::Protected;
    // As before: only a file is in the way; a folder or a device of that name
    // is left to the engine's final move, which never replaces without "Overwrite".
    return S_ISREG(st->st_mode) ? NameState::Existing : NameState::Free;
}

QByteArray RunNames::outputPathFor(const QByteArray& sourcePath, const QByteArray& outputFolder,
                                   const QByteArray& extension, bool overwrite) const
{
    return chooseOutputPath(sourcePath, outputFolder, extension, overwrite,
                            [this](const QByteArray& path) { return stateOf(path); });
}

QString failureReasonOrDefault(const std::string& engineReason)
{
    if (engineReason.empty()) return QStringLiteral("The conversion failed");
    return QString::fromStdString(engineReason);
}

}  // namespace convert
