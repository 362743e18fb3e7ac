// The file list's commands: adding files (pick them, probe them in a pool of
// worker threads and append their rows in order, keeping the window live
// meanwhile) and the commands of the buttons and the pop-up menu.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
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
#include <QMenu>
#include <QStandardPaths>
#include <QToolButton>

void TForm1::ButtonAddFileClick()
{
    if (ConversionRunning || AddFileInProgress) return;
    clearStatusesForAdd();
    AddFileInProgress = true;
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
    AddFileInProgress = false;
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

QList<int> TForm1::AddChosenSourceFiles(const QList<QByteArray>& files, const QList<QByteArray>& baseFolders)
{
    const bool wasInProgress = AddFileInProgress;
    AddFileInProgress = true;
    QList<int> rows;
    // binds the probing component on first use; without the engine every
    // file becomes an "Error" row
    FFDecoder->LoadAVLib(context().programFolder);
    filelist::SameFileGuard sameFile;
    for (int row = 0; row < ListView1->rowCount(); ++row)
        sameFile.addRow(filelist::fileKeyOf(convert::fileIdentityOf(ListView1->sourcePath(row))));
    QStringList alreadyListed;
    // Probed on worker threads, the rows made here in the order given; the
    // window is repainted and answers input every tenth of a second or so,
    // not after every file.
    ProbePool pool(files, [folder = context().programFolder]() -> std::unique_ptr<clipvale::engine::Prober> {
        clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(folder);
        return engine ? engine->createProber() : nullptr;
    });
    constexpr int kLiveEveryMs = 100;
    QElapsedTimer sinceLive;
    sinceLive.start();
    const auto keepLive = [&] {
        ListView1->scrollIntoView(ListView1->rowCount() - 1);
        QCoreApplication::processEvents();
        sinceLive.restart();
    };
    try {
        ProbedFile probed;
        for (qsizetype index = 0; index < files.size(); ++index) {
            while (!pool.next(probed, kLiveEveryMs)) keepLive();
            const QByteArray& path = probed.path;
            LastAddedFolder = QFileInfo(displayPath(path)).absolutePath();
            const convert::FileIdentity identity = convert::fileIdentityOf(path);
            const std::optional<filelist::FileKey> key = filelist::fileKeyOf(identity);
            if (m_oneRowPerFile && sameFile.refuses(key)) {
                alreadyListed << displayPath(path);
                rows << -1;
                continue;
            }
            sameFile.addRow(key);
            rows << ListView1->rowCount();
            if (probed.loaded) {
                const int row = ListView1->appendRow(displayPath(path), true);
                ListView1->setSourcePath(row, path);
                ListView1->setBaseFolder(row, baseFolders.value(index));
                ListView1->setRowData(row, QVariant::fromValue(probed.facts));
                ListView1->setCell(row, cellVideoSize,
                                   QString::number(probed.video.Width) + QLatin1Char('x') +
                                       QString::number(probed.video.Height));
                ListView1->setCell(row, cellFrameRate, FormatFrameRateText(probed.video.FrameRate));
                if (probed.facts.durationUs >= 0)
                    ListView1->setCell(row, cellDuration, FormatDurationText(probed.facts.durationUs));
                ListView1->setCell(row, cellOutput, OutputExtensionFromListText(ComboOutputFormat->currentText()));
            } else {
                QStringList cells;
                for (int cell = 0; cell < kFileCellCount; ++cell) cells << QString();
                cells[cellProgress] = QStringLiteral("Error");
                const int row = ListView1->appendRow(displayPath(path), true, cells);
                ListView1->setSourcePath(row, path);
                ListView1->setBaseFolder(row, baseFolders.value(index));
                ListView1->setCellToolTip(row, cellProgress, probed.error);
            }
            // the first row shows at once, the rest a tenth of a second at a time
            if (index == 0 || sinceLive.elapsed() >= kLiveEveryMs) keepLive();
        }
        if (!files.isEmpty()) ListView1->scrollIntoView(ListView1->rowCount() - 1);
    } catch (...) {
        // a failure while filling a row ends the add; rows so far stay
    }
    while (rows.size() < files.size()) rows << -1;
    if (!alreadyListed.isEmpty()) {
        setStatusPanelText(1, alreadyListed.size() == 1
                                  ? QStringLiteral("1 file already in the list was not added again.")
                                  : QStringLiteral("%1 files already in the list were not added again.")
                                        .arg(alreadyListed.size()));
        StatusPanels[1]->setToolTip(alreadyListed.join(u'\n'));
    }
    AddFileInProgress = wasInProgress;
    return rows;
}

void TForm1::DeleteSelectedItem1Click()
{
    if (AddFileInProgress) return;
    const int row = ListView1->selectedRow();
    if (row >= 0) ListView1->removeRow(row);
}

void TForm1::ClearAllItems1Click()
{
    if (AddFileInProgress || ConversionRunning) return;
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
