// The rows' statuses kept true: a run's result goes when the settings it was
// made with change, adding files leaves the "Error" of a file that still
// cannot be read, and a cleared status takes its frame count along. The
// rules are convert/StatusRules.h; this file only watches the window.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/WindowLists.h"
#include "convert/StatusRules.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"

#include <QComboBox>
#include <QSlider>
#include <QTimer>

void TForm1::setUpRowStatus()
{
    // the settings a row's job is built with are those of its turn
    connect(&run(), &convert::ConversionRun::rowTurnBegan, this, [this](int row) {
        if (row >= 0 && row < ListView1->rowCount())
            ListView1->setResultSettings(row, convert::resultSettingsKey(collectJobChoices(row)));
    });
    // any change that could alter a job; the check itself tells which did
    const auto watch = [this] { scheduleResultCheck(); };
    for (const WindowList& list : windowLists())
        connect(this->*list.member, &QComboBox::currentIndexChanged, this, watch);
    connect(TrackBar1, &QSlider::valueChanged, this, watch);
    connect(TrackBar2, &QSlider::valueChanged, this, watch);
    if (Form4 && Form4->ComboLoudness) connect(Form4->ComboLoudness, &QComboBox::currentIndexChanged, this, watch);
}

void TForm1::scheduleResultCheck()
{
    // one check for all the changes one user action makes (an entry refills every list)
    if (m_resultCheckPending) return;
    m_resultCheckPending = true;
    QTimer::singleShot(0, this, [this] {
        m_resultCheckPending = false;
        clearOutdatedResults();
    });
}

void TForm1::clearOutdatedResults()
{
    // a run's rows keep what it made of them until it is over
    if (m_runInProgress || run().converting()) return;
    for (int row = 0; row < ListView1->rowCount(); ++row) {
        const QString now = convert::resultSettingsKey(collectJobChoices(row));
        if (convert::resultOutdated(ListView1->cell(row, cellProgress), ListView1->resultSettings(row), now))
            clearRowStatus(row);
    }
}

void TForm1::clearRowStatus(int row)
{
    ListView1->setCell(row, cellProgress, QString());  // its tooltip goes with it
    ListView1->setCell(row, cellFrames, QString());
    ListView1->setResultSettings(row, QString());
}

void TForm1::clearStatusesForAdd()
{
    for (int row = 0; row < ListView1->rowCount(); ++row) {
        const QString status = ListView1->cell(row, cellProgress);
        if (status.isEmpty()) continue;
        // only an "Error" row is probed again: is the file still unreadable?
        const bool readable =
            status != QLatin1String("Error") || FFDecoder->LoadFile(ListView1->sourcePath(row), QString());
        if (convert::statusClearedOnAdd(status, readable)) clearRowStatus(row);
    }
}
