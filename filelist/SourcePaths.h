// Source paths as the file system spells them. A row keeps the exact bytes
// the user gave (blanks, bytes that are not UTF-8, anything) and only its
// shown caption is decoded; every file operation and the engine get the
// bytes. Qt's own listing and QString paths decode names lossily, so folders
// are walked with readdir here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

// The caption a path is shown under (invalid bytes become U+FFFD).
QString displayPath(const QByteArray& path);
// The bytes of a path typed or chosen as text.
QByteArray nativePath(const QString& path);
// `path` made absolute against the working folder, bytes kept; "." and ".."
// are left as they are (links must not be resolved away).
QByteArray absoluteNativePath(const QByteArray& path);
// The local path of a file URL from its percent-encoded form, so that
// "file:///x/%FF.avi" gives the byte 0xFF; empty for other URLs.
QByteArray nativePathOfUrl(const QUrl& url);

enum class PathKind { Missing, File, Folder, Other };
// links followed
PathKind pathKind(const QByteArray& path);

// File-name patterns of an open dialog's filter ("*.avi", "clip?.*"),
// matched against a name's bytes regardless of case.
class NamePatterns {
public:
    explicit NamePatterns(const QStringList& patterns);
    bool matches(const QByteArray& name) const;

private:
    struct Pattern;
    std::vector<std::shared_ptr<const Pattern>> m_patterns;
};

// One entry of a folder as readdir gives it, links followed for its kind.
struct FolderEntry {
    QByteArray name;
    bool isFolder = false;
    qint64 sizeBytes = 0;
    qint64 modifiedSecs = 0;  // since the epoch
};
// The entries of `folder` except "." and "..", in no particular order;
// empty when it cannot be read. Names that are not UTF-8 are listed too.
QList<FolderEntry> folderEntries(const QByteArray& folder);

// Readable files under `folder` (subfolders too; linked folders are not
// entered, so a link loop cannot hang) whose names match one of `patterns`
// ("*.avi" ...) regardless of case, in natural order (filelist/NaturalOrder.h).
QList<QByteArray> mediaFilesUnder(const QByteArray& folder, const QStringList& patterns);

// `text` with tab, newline and backslash written as \t, \n and \\, so that
// it always stays on one line of a tab-separated report.
QByteArray escapedField(const QByteArray& text);
