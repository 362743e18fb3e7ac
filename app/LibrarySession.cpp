// A session over a whole library: the file list kept on disk so a crash
// does not lose it (restored at the next start on the user's word), and
// what the computer does once every conversion of a run has ended.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/WindowState.h"
#include "convert/ConversionQueue.h"
#include "convert/StatusRules.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <utility>

void TForm1::startListKeeping()
{
    if (m_context.listFilePath.isEmpty() || m_listKeeper) return;
    auto keeper = std::make_unique<ListKeeper>(m_context.listFilePath);
    // another instance is running and keeps its own list: this one keeps none
    if (!keeper->acquire()) return;
    m_listKeeper = std::move(keeper);

    const QList<KeptRow> leftover = m_listKeeper->leftover();
    if (!leftover.isEmpty()) {
        const int answer = dialogs().messageBox(
            {QStringLiteral("The list from your last session was not closed normally. Restore it?"),
             QStringLiteral("Confirmation"), MsgIcon::Question, mbYes | mbNo, mbYes});
        if (answer == mbYes) restoreKeptRows(leftover);
    }

    QAbstractItemModel* model = ListView1->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { scheduleListWrite(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { scheduleListWrite(); });
    connect(model, &QAbstractItemModel::rowsMoved, this, [this] { scheduleListWrite(); });
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { scheduleListWrite(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { scheduleListWrite(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { scheduleListWrite(); });
    // what the list holds now: the restored rows, or none (a refused list goes)
    writeKeptList();
}

namespace {

// What a row has of its own beyond its file, as the kept list holds it:
// {"own": its settings as a preset, "cut": {"start", "end"}, "output": a
// name}; empty when it has nothing.
QByteArray keptOfItsOwn(const convert::SourceRow& row)
{
    QJsonObject kept;
    if (row.own) kept.insert("own", QJsonDocument::fromJson(rowSettingsToJson(*row.own)).object());
    QJsonObject cut;
    if (row.cut.start) cut.insert("start", convert::cutPointText(*row.cut.start));
    if (row.cut.end) cut.insert("end", convert::cutPointText(*row.cut.end));
    if (!cut.isEmpty()) kept.insert("cut", cut);
    if (!row.outputName.isEmpty()) kept.insert("output", QString::fromUtf8(row.outputName));
    return kept.isEmpty() ? QByteArray() : QJsonDocument(kept).toJson(QJsonDocument::Compact);
}

// What this version cannot read back or apply is dropped: the row follows
// the window's settings and converts the whole file, as a row added anew.
void restoreRowOfItsOwn(convert::ConvertController& controller, int row, const QByteArray& text)
{
    const QJsonObject kept = QJsonDocument::fromJson(text).object();
    QString unused;
    if (kept.value("own").isObject())
        if (const auto own = rowSettingsFromJson(QJsonDocument(kept.value("own").toObject()).toJson(), unused))
            controller.setOwnSettings(row, own);
    const QJsonObject cutObject = kept.value("cut").toObject();
    convert::CutRange cut;
    for (const auto& [key, point] : {std::pair{"start", &cut.start}, std::pair{"end", &cut.end}})
        if (cutObject.value(QLatin1String(key)).isString())
            *point = convert::parseCutPoint(cutObject.value(QLatin1String(key)).toString()).point;
    if (!cut.whole()) controller.setCut(row, cut);
    const QByteArray output = kept.value("output").toString().toUtf8();
    if (!output.isEmpty() && !output.contains('/') && output != "." && output != "..")
        controller.rows().setOutputName(row, output);
}

}  // namespace

void TForm1::restoreKeptRows(const QList<KeptRow>& rows)
{
    QList<QByteArray> paths;
    QList<QByteArray> bases;
    for (const KeptRow& row : rows) {
        paths << row.path;
        bases << row.baseFolder;
    }
    // added as the add command adds files: probed again, a file gone is an "Error" row
    m_controller->setAddInProgress(true);
    const QList<int> added = AddChosenSourceFiles(paths, bases);
    m_controller->setAddInProgress(false);
    // the window's choices once; only a row's own cells differ between rows
    const convert::JobChoices common = collectJobChoices(-1);
    for (qsizetype i = 0; i < rows.size() && i < added.size(); ++i) {
        const int row = added[i];
        if (row < 0 || row >= ListView1->rowCount()) continue;  // a second row of one file
        const KeptRow& kept = rows[i];
        if (!kept.settings.isEmpty()) restoreRowOfItsOwn(*m_controller, row, kept.settings);
        // a row that has its output comes back unchecked, so a run leaves it alone
        const bool checked = convert::isSuccessText(kept.status) ? false : kept.checked;
        if (ListView1->isChecked(row) != checked) ListView1->setChecked(row, checked);
        if (ListView1->cell(row, cellProgress).isEmpty()) {
            ListView1->setCell(row, cellProgress, kept.status);
            // made, as far as anyone knows, with the settings restored with it
            convert::JobChoices choices = m_controller->row(row).own ? collectJobChoices(row) : common;
            choices.rowOutput = ListView1->cell(row, cellOutput);
            choices.baseFolder = ListView1->baseFolder(row);
            ListView1->setResultSettings(row, convert::resultSettingsKey(choices));
        }
    }
}

void TForm1::addPathsAtStart()
{
    if (m_pathsAtStart.isEmpty()) return;
    const QList<QByteArray> paths = std::exchange(m_pathsAtStart, {});
    // a drop clears the rows' statuses; the restored rows keep theirs
    QStringList statuses;
    for (int row = 0; row < ListView1->rowCount(); ++row) statuses << ListView1->cell(row, cellProgress);
    AddDroppedSourcePaths(paths);
    for (int row = 0; row < statuses.size() && row < ListView1->rowCount(); ++row)
        if (ListView1->cell(row, cellProgress).isEmpty()) ListView1->setCell(row, cellProgress, statuses[row]);
}

QList<KeptRow> TForm1::keptRows() const
{
    QList<KeptRow> rows;
    rows.reserve(ListView1->rowCount());
    for (int row = 0; row < ListView1->rowCount(); ++row) {
        QString status = ListView1->cell(row, cellProgress);
        // a percentage belongs to a row that has not ended
        if (status.endsWith(u'%')) status.clear();
        rows.append({ListView1->sourcePath(row), ListView1->baseFolder(row), ListView1->isChecked(row), status,
                     keptOfItsOwn(m_controller->row(row))});
    }
    return rows;
}

void TForm1::scheduleListWrite()
{
    // one write for all the changes of one pass of the event loop; none
    // while files are being added (the add writes once at its end)
    if (!m_listKeeper || m_listWritePending || m_adding) return;
    m_listWritePending = true;
    QTimer::singleShot(0, this, [this] {
        m_listWritePending = false;
        writeKeptList();
    });
}

void TForm1::writeKeptList()
{
    if (m_listKeeper) m_listKeeper->keep(keptRows());
}

void TForm1::endListKeeping()
{
    if (m_listKeeper) m_listKeeper->closeNormally();
}

bool TForm1::startEndOfRunAction(const QString& endMessage)
{
    if (!Form4 || !Form4->ComboEndOfRun) return false;
    const auto choice = EndOfRunChoice(Form4->ComboEndOfRun->currentIndex());
    if (choice != EndOfRunChoice::Suspend && choice != EndOfRunChoice::PowerOff) return false;
    if (m_endOfRunCountdown) m_endOfRunCountdown->close();
    m_endOfRunCountdown = new EndOfRunCountdown(choice, endMessage, this);
    connect(m_endOfRunCountdown, &EndOfRunCountdown::expired, this, [this, choice] { endOfRunExpired(choice); });
    m_endOfRunCountdown->show();
    m_endOfRunCountdown->raise();
    m_endOfRunCountdown->activateWindow();
    return true;
}

PowerRequest* TForm1::powerRequest()
{
    if (!m_powerRequest) {
        m_powerRequest = new PowerRequest(this);
        connect(m_powerRequest, &PowerRequest::finished, this,
                [this](EndOfRunChoice choice, bool refused, const QString& reason) {
                    // Going down for good: the list stays closed. Otherwise the
                    // program runs on (awake again, or refused) and keeps it.
                    const bool poweringOff = choice == EndOfRunChoice::PowerOff && !refused;
                    if (m_listKeeper && !poweringOff) {
                        m_listKeeper->resume();
                        writeKeptList();
                    }
                    if (!refused) return;
                    const QString what = choice == EndOfRunChoice::Suspend ? QStringLiteral("suspended")
                                                                           : QStringLiteral("powered off");
                    dialogs().information(QStringLiteral("The computer could not be %1: %2").arg(what, reason));
                });
    }
    return m_powerRequest;
}

void TForm1::endOfRunExpired(EndOfRunChoice choice)
{
    // as at a normal end: the list is closed and the settings are saved
    endListKeeping();
    if (Form4) {
        try {
            Form4->SaveSettings();
        } catch (...) {
        }
    }
    powerRequest()->request(choice);
}
