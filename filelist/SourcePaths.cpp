/*
 * Converts paths between shown text and raw bytes, tells what a path leads to, and reads folders.
 * For a search, mediaFilesUnder trims the root, compiles the patterns once and hands them to walk,
 * which adds to a single list through its recursion before that list is sorted. folderEntries
 * reads one level and filters by no pattern. File system failures raise no error: they show up as
 * an empty result, a skipped entry or PathKind::Missing.
 */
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
    // An empty path stays empty here, otherwise it would turn into the working folder itself.
    if (path.isEmpty() || path.startsWith('/')) return path;
    // With a null buffer getcwd allocates the result with malloc, so it has to be released with
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return path;
    QByteArray folder(cwd.get());
    // In the root folder cwd is already "/", and a second slash would give "//clip.avi".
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
    // Any stat failure counts as Missing, so a dangling link or a folder that may not be searched
    // gives the same answer as no file.
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return PathKind::Other;
}

struct NamePatterns::Pattern {
    QByteArray suffix;          // "*.avi" as ".avi", lowercase; empty when regex is used
    QRegularExpression regex;   // any other pattern, on the shown name
};

NamePatterns::NamePatterns(const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        const QString rest = pattern.mid(1);
        // Pattern is only declared in the header; shared_ptr stores its deleter when created here,
        // so other files can destroy a NamePatterns.
        auto compiled = std::make_shared<Pattern>();
        // "*.AVI" leaves ".AVI" and is stored as the suffix ".avi". "*" leaves nothing and
        // "clip?.*" does not start with a star, so both become a regex.
        if (pattern.startsWith(u'*') && !rest.isEmpty() && !rest.contains(u'*') && !rest.contains(u'?') &&
            !rest.contains(u'['))
            compiled->suffix = rest.toLower().toUtf8();
        else
            compiled->regex = QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                                 QRegularExpression::CaseInsensitiveOption);
        m_patterns.push_back(std::move(compiled));
    }
}

bool NamePatterns::matches(const QByteArray& name) const
{
    const QByteArray lower = name.toLower();  // ASCII letters only: the patterns are ASCII
    for (const auto& p : m_patterns) {
        if (!p->suffix.isEmpty() ? lower.endsWith(p->suffix) : p->regex.match(QFile::decodeName(name)).hasMatch())
            return true;
    }
    // An empty pattern list therefore matches no name.
    return false;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void walk(const QByteArray& folder, const NamePatterns& patterns, QList<QByteArray>& found)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir) return;
    QList<QByteArray> subfolders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        // lstat reports a link as a link, which keeps linked folders out of the S_ISDIR branch
        // below.
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders << path;
            continue;
        }
        // a link to a file counts as the file; a link to a folder is not entered
        if (S_ISLNK(st.st_mode) && ::stat(path.constData(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || !patterns.matches(name)) continue;
        if (::access(path.constData(), R_OK) == 0) found << path;
    }
    // The handle is closed before descending, so a deep tree holds one open folder at a time, not
    // one per level.
    dir.reset();
    for (const QByteArray& sub : subfolders) walk(sub, patterns, found);
}

}  // namespace

QList<FolderEntry> folderEntries(const QByteArray& folder)
{
    QList<FolderEntry> entries;
    // An empty folder name means the root here, and the prefix below then becomes "/" as well.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.isEmpty() ? "/" : folder.constData()));
    if (!dir) return entries;
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    while (const dirent* entry = ::readdir(dir.get())) {
        FolderEntry found;
        found.name = QByteArray(entry->d_name);
        if (found.name == "." || found.name == "..") continue;
        struct stat st {};
        // a dangling link is still listed, as a file that will not open
        if (::stat((prefix + found.name).constData(), &st) == 0) {
            found.isFolder = S_ISDIR(st.st_mode);
            found.sizeBytes = st.st_size;
            found.modifiedSecs = st.st_mtim.tv_sec;
        }
        entries << found;
    }
    return entries;
}

QList<QByteArray> mediaFilesUnder(const QByteArray& folder, const QStringList& patterns)
{
    QByteArray root = folder;
    while (root.size() > 1 && root.endsWith('/')) root.chop(1);
    QList<QByteArray> found;
    walk(root, NamePatterns(patterns), found);
    return filelist::inNaturalOrder(found);
}

// Doubling the backslash keeps the result unambiguous: a real tab becomes \t, while a backslash
// followed by the letter t becomes \\t.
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
