#include "filelist/SourcePaths.h"

#include "filelist/NaturalOrder.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

QString displayPath(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray absoluteNativePath(const QByteArray& path)
{
    if (path.isEmpty() || path.startsWith('/')) return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return path;
    QByteArray folder(cwd.get());
    if (!folder.endsWith('/')) folder += '/';
    return folder + path;
}

QByteArray nativePathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile()) return {};
    // the encoded path keeps bytes that are not UTF-8 as %XX
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

PathKind pathKind(const QByteArray& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return PathKind::Other;
}

namespace {

struct NamePattern {
    QByteArray suffix;          // "*.avi" as ".avi", lowercase; empty when regex is used
    QRegularExpression regex;   // any other pattern, on the shown name
};

std::vector<NamePattern> compile(const QStringList& patterns)
{
    std::vector<NamePattern> compiled;
    for (const QString& pattern : patterns) {
        const QString rest = pattern.mid(1);
        if (pattern.startsWith(u'*') && !rest.contains(u'*') && !rest.contains(u'?') && !rest.contains(u'['))
            compiled.push_back({rest.toLower().toUtf8(), {}});
        else
            compiled.push_back({{}, QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                                       QRegularExpression::CaseInsensitiveOption)});
    }
    return compiled;
}

bool matches(const std::vector<NamePattern>& patterns, const QByteArray& name)
{
    const QByteArray lower = name.toLower();  // ASCII letters only: the patterns are ASCII
    for (const NamePattern& p : patterns) {
        if (!p.suffix.isEmpty() ? lower.endsWith(p.suffix) : p.regex.match(QFile::decodeName(name)).hasMatch())
            return true;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void walk(const QByteArray& folder, const std::vector<NamePattern>& patterns, QList<QByteArray>& found)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir) return;
    QList<QByteArray> subfolders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders << path;
            continue;
        }
        // a link to a file counts as the file; a link to a folder is not entered
        if (S_ISLNK(st.st_mode) && ::stat(path.constData(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || !matches(patterns, name)) continue;
        if (::access(path.constData(), R_OK) == 0) found << path;
    }
    dir.reset();
    for (const QByteArray& sub : subfolders) walk(sub, patterns, found);
}

}  // namespace

QList<QByteArray> mediaFilesUnder(const QByteArray& folder, const QStringList& patterns)
{
    QByteArray root = folder;
    while (root.size() > 1 && root.endsWith('/')) root.chop(1);
    QList<QByteArray> found;
    walk(root, compile(patterns), found);
    return filelist::inNaturalOrder(found);
}

QByteArray escapedField(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}
