// The add command: pick files, probe each one on the GUI thread and append
// its row, pumping the event loop after every file so the window stays live.
#include "filelist/AddFiles.h"

#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLocale>
#include <QToolButton>

QString FormatDurationText(int64_t durationUs)
{
    const int64_t seconds = durationUs / 1000000;
    const int64_t minutes = seconds / 60;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(minutes / 60),
                             static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60));
}

QString FormatFrameRateText(const TRational& rate)
{
    if (rate.den == 0) return QString();
    // 'g' drops trailing zeros and a bare decimal point; no digit grouping
    QString text = QString::number(double(rate.num) / double(rate.den), 'g', 15);
    const QString decimalPoint = QLocale::system().decimalPoint();
    if (decimalPoint != QLatin1String(".")) text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

QString OutputExtensionFromListText(const QString& listText)
{
    const QString text = listText.trimmed();
    const int star = text.indexOf(QLatin1Char('*'));
    if (star < 0) return QString();
    const int start = star + 2;  // past "*."
    const int close = text.indexOf(QLatin1Char(')'), start);
    const int end = close < 0 ? text.size() : close;
    if (start >= end) return QString();
    return text.mid(start, end - start).toUpper();
}

void TForm1::ButtonAddFileClick()
{
    if (ConversionRunning || AddFileInProgress) return;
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
        dialogs().openFiles(QStringLiteral("Open"), QString::fromLatin1(kOpenDialogFilter), 1);
    if (files.isEmpty()) return;
    AddChosenFiles(files);
}

void TForm1::AddChosenFiles(const QStringList& files)
{
    const bool wasInProgress = AddFileInProgress;
    AddFileInProgress = true;
    // binds the probing component on first use; without the engine every
    // file becomes an "Error" row
    FFDecoder->LoadAVLib(context().programFolder);
    try {
        for (const QString& path : files) {
            if (FFDecoder->LoadFile(path, QString())) {
                const int row = ListView1->appendRow(path, true);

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

                ListView1->setCell(row, cellOutput, OutputExtensionFromListText(ComboOutputFormat->currentText()));
            } else {
                QStringList cells;
                for (int cell = 0; cell < kFileCellCount; ++cell) cells << QString();
                cells[cellProgress] = QStringLiteral("Error");
                ListView1->appendRow(path, true, cells);
            }
            ListView1->scrollIntoView(ListView1->rowCount() - 1);
            QCoreApplication::processEvents();
        }
    } catch (...) {
        // a failure while probing or filling a row ends the add; rows so far stay
    }
    AddFileInProgress = wasInProgress;
}
