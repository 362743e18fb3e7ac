// The file list's commands: adding files (pick them, probe each one on the
// GUI thread and append its row, pumping the event loop after every file so
// the window stays live) and the commands of the buttons and the pop-up menu.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/WindowLists.h"
#include "convert/ConvertRules.h"
#include "convert/SourceFacts.h"
#include "engine/FFComponents.h"
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QToolButton>

namespace {
// What a job needs of the file FFDecoder has just loaded, read as the job
// itself would read it.
convert::SourceFacts probedFactsOf(const TFFDecoder& decoder, const convert::FileIdentity& identity)
{
    convert::SourceFacts facts;
    facts.identity = identity;
    TVideoStreamInfo video;
    decoder.ReadVideoStreamInfo(decoder.FirstVideoStreamIndex(), video);
    facts.source.probed = true;
    facts.source.width = video.Width;
    facts.source.height = video.Height;
    facts.source.hasAudio = decoder.FirstAudioStreamIndex() != -1;
    TFileStreamInfo file;
    if (decoder.GetFileStreamInfo(file) && file.Duration != kNoTimeValue) facts.durationUs = file.Duration;
    return facts;
}
}  // namespace

void TForm1::ButtonAddFileClick()
{
    if (Run.converting() || AddFileInProgress) return;
    for (int row = 0; row < ListView1->rowCount(); ++row) ListView1->setCell(row, cellProgress, QString());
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
    const QStringList files =
        dialogs().openFiles(QStringLiteral("Open"), QString::fromLatin1(kOpenDialogFilter), 1, fileChooserFolder());
    if (files.isEmpty()) return;
    AddChosenFiles(files);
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
    // The dialog hands over text: a name whose bytes are not UTF-8 does not
    // survive it, and its row says the file does not exist.
    QList<QByteArray> paths;
    for (const QString& file : files) paths << nativePath(file);
    AddChosenSourceFiles(paths);
}

void TForm1::AddChosenSourceFiles(const QList<QByteArray>& files, const QList<QByteArray>& baseFolders)
{
    const bool wasInProgress = AddFileInProgress;
    AddFileInProgress = true;
    // binds the probing component on first use; without the engine every
    // file becomes an "Error" row
    FFDecoder->LoadAVLib(context().programFolder);
    try {
        for (qsizetype index = 0; index < files.size(); ++index) {
            const QByteArray& path = files[index];
            LastAddedFolder = QFileInfo(displayPath(path)).absolutePath();
            // taken before the probe: a change while probing shows at the job
            const convert::FileIdentity identity = convert::fileIdentityOf(path);
            if (FFDecoder->LoadFile(path, QString())) {
                const int row = ListView1->appendRow(displayPath(path), true);
                ListView1->setSourcePath(row, path);
                ListView1->setBaseFolder(row, baseFolders.value(index));
                ListView1->setRowData(row, QVariant::fromValue(probedFactsOf(*FFDecoder, identity)));

                const int streamCount = FFDecoder->StreamCount();
                int videoStream = 0;
                while (videoStream < streamCount && !FFDecoder->IsVideoStream(videoStream)) ++videoStream;
                TVideoStreamInfo video;
                FFDecoder->ReadVideoStreamInfo(videoStream, video);
                ListView1->setCell(row, cellVideoSize,
                                   QString::number(video.Width) + QLatin1Char('x') + QString::number(video.Height));
                ListView1->setCell(row, cellFrameRate, FormatFrameRateText(video.FrameRate));

                TFileStreamInfo file;
                FFDecoder->GetFileStreamInfo(file);
                if (file.Duration != kNoTimeValue)
                    ListView1->setCell(row, cellDuration, FormatDurationText(file.Duration));

                ListView1->setCell(row, cellOutput, OutputExtensionFromListText(currentKey(ComboOutputFormat)));
            } else {
                QStringList cells;
                for (int cell = 0; cell < kFileCellCount; ++cell) cells << QString();
                cells[cellProgress] = QStringLiteral("Error");
                const int row = ListView1->appendRow(displayPath(path), true, cells);
                ListView1->setSourcePath(row, path);
                ListView1->setBaseFolder(row, baseFolders.value(index));
                ListView1->setCellToolTip(row, cellProgress, FFDecoder->LastError());
            }
            ListView1->scrollIntoView(ListView1->rowCount() - 1);
            QCoreApplication::processEvents();
        }
    } catch (...) {
        // a failure while probing or filling a row ends the add; rows so far stay
    }
    AddFileInProgress = wasInProgress;
}

void TForm1::DeleteSelectedItem1Click()
{
    if (AddFileInProgress) return;
    const int row = ListView1->selectedRow();
    if (row >= 0) ListView1->removeRow(row);
}

void TForm1::ClearAllItems1Click()
{
    if (AddFileInProgress || Run.converting()) return;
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
