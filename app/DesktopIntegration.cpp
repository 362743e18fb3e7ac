// What a Linux desktop adds around the window: files and folders dropped on
// the file list, and keeping the machine awake while a conversion runs.
#include "app/MainWindow.h"

#include "app/DialogLayer.h"
#include "app/SleepInhibitor.h"
#include "convert/RerunRules.h"
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QToolButton>

#include <algorithm>

void TForm1::AddDroppedPaths(const QStringList& paths)
{
    QList<QByteArray> native;
    for (const QString& path : paths) native << nativePath(path);
    AddDroppedSourcePaths(native);
}

void TForm1::AddDroppedSourcePaths(const QList<QByteArray>& paths)
{
    // Refused when the add command is, and for the whole of a run (its
    // commands are locked): a drop between two files would otherwise wipe
    // the run's statuses and probe while the next job is being built.
    if (run().converting() || m_controller->addInProgress() || !ButtonAddFile->isEnabled()) return;

    // Media files under a dropped folder are what the open dialog's "All
    // Supported Files" takes ("All Files" would take everything), without
    // regard to case, in a stable order.
    static const QStringList patterns = SupportedFilePatterns();
    QList<QByteArray> files;
    QList<QByteArray> bases;  // a folder's files keep their place below the folder's parent
    for (const QByteArray& dropped : paths) {
        const QByteArray path = absoluteNativePath(dropped);
        switch (pathKind(path)) {
        case PathKind::Folder: {
            const QList<QByteArray> found = mediaFilesUnder(path, patterns);
            const QByteArray clean = convert::cleanedPath(path);
            const QByteArray parent = clean.left(std::max<qsizetype>(clean.lastIndexOf('/'), 1));
            files << found;
            for (qsizetype i = 0; i < found.size(); ++i) bases << parent;
            break;
        }
        case PathKind::File:
            files << path;
            bases << QByteArray();
            break;
        default: break;
        }
    }
    if (files.isEmpty()) return;

    clearStatusesForAdd();
    m_controller->setAddInProgress(true);
    try {
        AddChosenSourceFiles(files, bases);
    } catch (...) {
        // as in the add command: the rows added so far stay
    }
    m_controller->setAddInProgress(false);
}

void TForm1::setSleepInhibited(bool inhibited)
{
    if (!m_sleepInhibitor) {
        if (!inhibited || !context().inhibitSleep) return;
        m_sleepInhibitor = new SleepInhibitor(this);
    }
    m_sleepInhibitor->setInhibited(inhibited);
}
