// What a Linux desktop adds around the window: files and folders dropped on
// the file list, and keeping the machine awake while a conversion runs.
#include "app/MainWindow.h"

#include "app/DialogLayer.h"
#include "app/SleepInhibitor.h"
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QToolButton>

#include <algorithm>

namespace {

// Media files under a dropped folder, found by the patterns of the open
// dialog's "All Supported Files" (without regard to case; "All Files" would
// take everything), sorted by path so the rows come in a stable order.
QStringList mediaFilesUnder(const QString& folder)
{
    static const QStringList patterns = SupportedFilePatterns();
    QStringList found;
    // symlinked folders are not followed: a link loop must not hang the drop
    QDirIterator it(folder, patterns, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return found;
}

}  // namespace

void TForm1::AddDroppedPaths(const QStringList& paths)
{
    // Refused when the add command is, and for the whole of a run (its
    // commands are locked): a drop between two files would otherwise wipe
    // the run's statuses and probe while the next job is being built.
    if (ConversionRunning || AddFileInProgress || !ButtonAddFile->isEnabled()) return;

    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) files << mediaFilesUnder(info.absoluteFilePath());
        else if (info.isFile()) files << info.absoluteFilePath();
    }
    if (files.isEmpty()) return;

    for (int row = 0; row < ListView1->rowCount(); ++row) ListView1->setCell(row, cellProgress, QString());
    AddFileInProgress = true;
    try {
        AddChosenFiles(files);
    } catch (...) {
        // as in the add command: the rows added so far stay
    }
    AddFileInProgress = false;
}

void TForm1::setSleepInhibited(bool inhibited)
{
    if (!m_sleepInhibitor) {
        if (!inhibited) return;
        m_sleepInhibitor = new SleepInhibitor(this);
    }
    m_sleepInhibitor->setInhibited(inhibited);
}
