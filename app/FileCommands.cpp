// The file list's commands: adding files (pick them, probe them in a pool of
// worker threads and append their rows in order, keeping the window live
// meanwhile) and the commands of the buttons and the pop-up menu.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/WindowLists.h"
#include "convert/ConvertRules.h"
#include "convert/SourceFacts.h"
#include "engine/FFComponents.h"
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"
#include "filelist/NaturalOrder.h"
#include "filelist/ProbePool.h"
#include "filelist/SameFile.h"
#include "filelist/SourcePaths.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStandardPaths>
#include <QToolButton>

#include <algorithm>
#include <utility>

void TForm1::ButtonAddFileClick()
{
    if (run().converting() || m_controller->addInProgress()) return;
    clearStatusesForAdd();
    m_controller->setAddInProgress(true);
    // stands in for a background-thread start that runs its start event on
    // the calling thread and ignores a start while still running
    if (!BMDThread1Running) {
        BMDThread1Running = true;
        try {
            BMDThread1Start();
        } catch (...) {
        }
        BMDThread1Running = false;
    }
    m_controller->setAddInProgress(false);
}

void TForm1::AddFiles1Click()
{
    ButtonAddFileClick();
}

void TForm1::BMDThread1Start()
{
    const QList<QByteArray> files = dialogs().openSourceFiles(
        QStringLiteral("Open"), QString::fromLatin1(kOpenDialogFilter), 1, nativePath(fileChooserFolder()));
    if (files.isEmpty()) return;
    // The dialog's own order is the order of clicking (often backwards): an
    // album comes in as its names run.
    AddChosenSourceFiles(filelist::inNaturalOrder(files));
}

QString TForm1::fileChooserFolder() const
{
    // where the user found files last, else the desktop's videos folder
    if (!LastAddedFolder.isEmpty() && QFileInfo(LastAddedFolder).isDir()) return LastAddedFolder;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
    return QDir::homePath();
}

void TForm1::AddChosenFiles(const QStringList& files)
{
    // Text loses a name whose bytes are not UTF-8: its row says the file
    // does not exist. Picks from the open dialog come as bytes instead.
    QList<QByteArray> paths;
    for (const QString& file : files) paths << nativePath(file);
    AddChosenSourceFiles(filelist::inNaturalOrder(paths));
}

namespace {

// From this many files on, an add says how far it has come.
constexpr int kProgressFromFiles = 300;

QString countText(qsizetype count)
{
    // "1,234": the program's texts are English, whatever the desktop's language
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(qlonglong(count));
}

}  // namespace

QList<int> TForm1::AddChosenSourceFiles(const QList<QByteArray>& files, const QList<QByteArray>& baseFolders)
{
    const bool wasInProgress = m_controller->addInProgress();
    m_controller->setAddInProgress(true);
    m_addingStopped = false;
    const bool showsProgress = files.size() >= kProgressFromFiles;
    const QString notesBefore = statusPanelText(1);
    const QString notesTipBefore = StatusPanels[1]->toolTip();
    m_adding = true;
    updateShortcutLocks();  // Esc ends the adding
    QList<int> rows;
    rows.reserve(files.size());
    // binds the probing component on first use; without the engine every
    // file becomes an "Error" row
    FFDecoder->LoadAVLib(context().programFolder);
    filelist::SameFileGuard sameFile;
    for (int row = 0; row < ListView1->rowCount(); ++row)
        sameFile.addRow(filelist::fileKeyOf(convert::fileIdentityOf(ListView1->sourcePath(row))));
    QStringList alreadyListed;
    // Probed on worker threads, the rows made here in the order given. Rows
    // join the list a batch at a time: the window is repainted and answers
    // input every tenth of a second or so, not after every file, and the
    // view lays itself out once per batch.
    ProbePool pool(files, [folder = context().programFolder]() -> std::unique_ptr<clipvale::engine::Prober> {
        clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(folder);
        return engine ? engine->createProber() : nullptr;
    });
    constexpr int kLiveEveryMs = 100;
    QElapsedTimer sinceLive;
    sinceLive.start();
    std::vector<convert::SourceRow> batch;  // rows made, not yet in the list
    QString output = OutputExtensionFromListText(listState().outputEntry);
    QByteArray lastPath;
    qsizetype done = 0;
    // The view lays out the whole list whenever rows join it, so a long
    // list joins less often: no more than a tenth of the time goes to that,
    // and the adding stays linear in the number of files.
    QElapsedTimer sinceJoined;
    sinceJoined.start();
    qint64 joinEveryMs = 0;  // the first row shows at once
    const auto join = [&] {
        QElapsedTimer took;
        took.start();
        m_controller->rows().append(std::exchange(batch, {}));
        ListView1->scrollIntoView(ListView1->rowCount() - 1);
        joinEveryMs = std::max<qint64>(kLiveEveryMs, took.elapsed() * 10);
        sinceJoined.restart();
    };
    const auto keepLive = [&] {
        if (sinceJoined.elapsed() >= joinEveryMs) join();
        if (showsProgress)
            setStatusPanelText(1, QStringLiteral("Adding %1 of %2\u2026").arg(countText(done), countText(files.size())));
        QCoreApplication::processEvents();
        // a new entry chosen meanwhile is the output of every row still to join
        const QString now = OutputExtensionFromListText(listState().outputEntry);
        if (now != output) {
            for (convert::SourceRow& row : batch)
                if (!row.cells[cellOutput].isEmpty()) row.cells[cellOutput] = now;
            output = now;
        }
        sinceLive.restart();
    };
    try {
        ProbedFile probed;
        for (qsizetype index = 0; index < files.size() && !m_addingStopped; ++index) {
            bool arrived = false;
            while (!m_addingStopped && !(arrived = pool.next(probed, kLiveEveryMs))) keepLive();
            if (!arrived) break;
            done = index + 1;
            const QByteArray& path = probed.path;
            lastPath = path;
            const std::optional<filelist::FileKey> key = filelist::fileKeyOf(probed.facts.identity);
            if (m_oneRowPerFile && sameFile.refuses(key)) {
                alreadyListed << displayPath(path);
                rows << -1;
            } else {
                sameFile.addRow(key);
                rows << ListView1->rowCount() + int(batch.size());
                batch.push_back(convert::sourceRowOf(probed, baseFolders.value(index), output));
            }
            // the window answers every tenth of a second, the first row at once
            if (index == 0 || sinceLive.elapsed() >= kLiveEveryMs) keepLive();
        }
    } catch (...) {
        // a failure while filling a row ends the add; rows so far stay
    }
    m_controller->rows().append(std::move(batch));
    if (!rows.isEmpty()) ListView1->scrollIntoView(ListView1->rowCount() - 1);
    if (!lastPath.isEmpty()) LastAddedFolder = QFileInfo(displayPath(lastPath)).absolutePath();
    const bool stopped = m_addingStopped && done < files.size();
    while (rows.size() < files.size()) rows << -1;
    m_adding = false;
    m_addingStopped = false;
    updateShortcutLocks();

    QString note = showsProgress ? notesBefore : statusPanelText(1);
    QString noteTip = showsProgress ? notesTipBefore : StatusPanels[1]->toolTip();
    if (!alreadyListed.isEmpty()) {
        note = alreadyListed.size() == 1 ? QStringLiteral("1 file already in the list was not added again.")
                                         : QStringLiteral("%1 files already in the list were not added again.")
                                               .arg(alreadyListed.size());
        noteTip = alreadyListed.join(u'\n');
    }
    if (stopped) {
        note = QStringLiteral("Adding stopped after %1 of %2 files.").arg(countText(done), countText(files.size()));
        noteTip.clear();
    }
    setStatusPanelText(1, note);
    StatusPanels[1]->setToolTip(noteTip);
    m_controller->setAddInProgress(wasInProgress);
    // the list kept on disk is written once the adding is over
    scheduleListWrite();
    return rows;
}

void TForm1::stopCommand()
{
    // Stop and Esc end an add going on; otherwise they stop a run
    if (m_adding && !run().converting()) {
        m_addingStopped = true;
        return;
    }
    ButtonStopConvertClick();
}

void TForm1::DeleteSelectedItem1Click()
{
    if (m_controller->addInProgress()) return;
    const int row = ListView1->selectedRow();
    if (row >= 0) ListView1->removeRow(row);
}

void TForm1::ClearAllItems1Click()
{
    if (m_controller->addInProgress() || run().converting()) return;
    ListView1->clearRows();
}

void TForm1::CheckAllItems1Click()
{
    for (int row = 0; row < ListView1->rowCount(); ++row) ListView1->setChecked(row, true);
}

void TForm1::UncheckAllItems1Click()
{
    for (int row = 0; row < ListView1->rowCount(); ++row) ListView1->setChecked(row, false);
}

void TForm1::WhyDidThisFail1Click()
{
    const int row = ListView1->selectedRow();
    if (!convert::statusIsFailure(ListView1->cell(row, cellProgress))) return;
    QString reason = ListView1->cellToolTip(row, cellProgress);
    if (reason.isEmpty()) reason = convert::failureReasonOrDefault(std::string());
    dialogs().information(QFileInfo(ListView1->caption(row)).fileName() + QStringLiteral(":\n") + reason);
}

void TForm1::openListPopupAtCurrentRow()
{
    if (!PopupAutoOpen) return;
    QTreeWidgetItem* current = ListView1->currentItem();
    const QRect rect = current ? ListView1->visualItemRect(current) : QRect();
    const QPoint at = rect.isValid() ? rect.bottomLeft() : QPoint(0, 0);
    PopupListView1->popup(ListView1->viewport()->mapToGlobal(at));
}

void TForm1::ApplySettingsToRows1Click()
{
    if (run().converting()) return;
    takeRunSettings();  // the loudness among them
    m_controller->giveOwnSettings(ListView1->selectedRows());
}

void TForm1::FollowWindowSettings1Click()
{
    if (run().converting()) return;
    m_controller->followWindowSettings(ListView1->selectedRows());
}
