// A run over a library that may be run again: the options dialog's
// "Skip files that were already converted", "Keep the folder structure of
// added folders" and "Give outputs the source file's date", applied to the
// rows of a run. The rules are convert/RerunRules; this reads the choices
// and the rows and hands over.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "convert/OutputNaming.h"
#include "convert/RerunRules.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
const QString kOutsideBase = QStringLiteral("The file does not lie inside the folder whose structure is kept");
}  // namespace

bool TForm1::keepFoldersChosen() const
{
    return Form4 && Form4->CheckBoxKeepFolders->isChecked();
}

std::optional<QByteArray> TForm1::rowSubFolder(int row, const QByteArray& sourcePath) const
{
    const QByteArray base = ListView1->baseFolder(row);
    if (!keepFoldersChosen() || base.isEmpty()) return QByteArray();
    return convert::relativeSubFolder(sourcePath, base);
}

void TForm1::prepareRerun()
{
    RunSkipNames.clear();
    if (!Form4 || !Form4->skipConverted()) return;
    const QByteArray outputFolder = nativePath(EditOutputFolder->text());
    QList<QByteArray> sources;
    QList<QByteArray> folders;
    // every row, checked or not: a row finished earlier and now unchecked
    // still holds the name the earlier run gave it
    for (int row = 0; row < ListView1->rowCount(); ++row) {
        const QByteArray source = ListView1->sourcePath(row);
        const std::optional<QByteArray> sub = rowSubFolder(row, source);
        sources << source;
        folders << (sub && !sub->isEmpty() ? outputFolder + '/' + convert::cleanedPath(*sub) : outputFolder);
    }
    RunSkipNames = convert::namesAsIfEmpty(sources, folders,
                                           nativePath(convert::outputExtensionFor(CurrentOutputFormat)));
}

QByteArray TForm1::rowOutputFolder(int row, const QByteArray& sourcePath, const QByteArray& outputFolder,
                                   QString& reason) const
{
    const std::optional<QByteArray> sub = rowSubFolder(row, sourcePath);
    if (!sub) {
        reason = kOutsideBase;
        return {};
    }
    const convert::SubFolder folder = convert::makeOutputSubFolder(outputFolder, *sub);
    reason = folder.error;
    return folder.path;
}

QByteArray TForm1::earlierCompleteOutput(int row, const QByteArray& sourcePath, const TOutputOptions& options)
{
    if (!Form4 || !Form4->skipConverted()) return {};
    const QByteArray name = RunSkipNames.value(row);
    // nothing there, or a file this run wrote or reads: nothing to skip for
    if (name.isEmpty() || RunProtectedNames.stateOf(name) != convert::NameState::Existing) return {};
    const convert::MediaFacts source = convert::readMediaFacts(*FFDecoder, sourcePath);
    const convert::MediaFacts existing = convert::readMediaFacts(*FFDecoder, name);
    if (!convert::isCompleteOutput(existing, convert::streamsTheJobMakes(options, source), source.durationUs))
        return {};
    return name;
}

void TForm1::rowSkipped(int row, const QByteArray& existing)
{
    while (RowOutputPaths.size() <= row) RowOutputPaths << QString();
    while (RowOutputFiles.size() <= row) RowOutputFiles << QByteArray();
    RowOutputPaths[row] = displayPath(existing);
    RowOutputFiles[row] = existing;
    // the row's output, as if this run had written it
    RunProtectedNames.protectOutput(existing);
}

void TForm1::rowOutputWritten(int row, const QByteArray& output)
{
    if (Form4 && Form4->CheckBoxKeepDates->isChecked())
        convert::copyModificationTime(ListView1->sourcePath(row), output);
}
