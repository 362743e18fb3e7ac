// What one conversion run must never write over, and the name each row's
// output gets. A row may replace only a file that it did not find protected:
// no source of the list (whatever name leads to it: links are followed and
// files compared by device and inode) and no output an earlier row of the
// same run wrote. Paths are the bytes the file system knows, never a
// decoded text, so a name that is not valid UTF-8 still names its own file.
//
// The naming rule is a plain function over what the caller says of each
// name; RunNames answers that from the file system. GUI thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

namespace convert {

// What a name in the output folder stands for, as far as this run goes.
enum class NameState {
    Free,       // nothing there (or nothing the run would write over, such as a folder)
    Existing,   // a file that was there: "Overwrite" may replace it
    Protected,  // a source of the list or an output of this run: never replaced
};

// File name part of a byte path and the path without its extension (the
// part from the last '.' after the last '/').
QByteArray fileNameOf(const QByteArray& path);
QByteArray withoutExtension(const QByteArray& path);

// The naming rule: `base` + `extension` when that name may be used, else
// the first free counter name (base-1 + extension, base-2 + extension, ...).
// A free name may be used; with `overwrite` also an existing file under the
// plain name; a protected name never.
QByteArray nameWithCounter(const QByteArray& base, const QByteArray& extension, bool overwrite,
                           const std::function<NameState(const QByteArray& path)>& stateOf);

// The output path of one row in `outputFolder`: the rule over the source's
// name without its extension.
QByteArray chooseOutputPath(const QByteArray& sourcePath, const QByteArray& outputFolder,
                            const QByteArray& extension, bool overwrite,
                            const std::function<NameState(const QByteArray& path)>& stateOf);

// The identities a run protects, read from the file system.
class RunNames {
public:
    // A source of the list; a missing file protects nothing.
    void protectSource(const QByteArray& path) { protect(path); }
    // A file a row of this run wrote.
    void protectOutput(const QByteArray& path) { protect(path); }
    // A name a converting row will write (nothing is there yet): no other
    // row gets it until the row ends.
    void protectPlanned(const QByteArray& path) { m_planned.insert(path); }
    void releasePlanned(const QByteArray& path) { m_planned.erase(path); }
    NameState stateOf(const QByteArray& path) const;
    QByteArray outputPathFor(const QByteArray& sourcePath, const QByteArray& outputFolder,
                             const QByteArray& extension, bool overwrite) const;

private:
    void protect(const QByteArray& path);
    std::set<std::pair<uint64_t, uint64_t>> m_protected;  // (device, inode)
    std::set<QByteArray> m_planned;
};

// The reason a row shows when its conversion failed without one.
QString failureReasonOrDefault(const std::string& engineReason);

}  // namespace convert
