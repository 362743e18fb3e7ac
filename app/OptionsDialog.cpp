// "Additional Options": always on top, not modal, created once at start-up.
#include "app/OptionsDialog.h"

#include "app/AppIcon.h"
#include "app/MainWindow.h"
#include "convert/Loudness.h"
#include "convert/RunSlots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

#include <algorithm>

namespace {

// A count box that lets any number be typed (a plain spin box refuses the
// keys of "48" or "100", leaving a "4" or "10" the user never meant) and
// takes the nearest bound of what was typed; an emptied field keeps the count.
class RowCountBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

    // The result decides what a keystroke can do: Invalid refuses it, Intermediate lets the text
    // stand unfinished, Acceptable makes it a value. With the range 26 to 47, "4" and "100" are
    // Intermediate and "30" is Acceptable.
    QValidator::State validate(QString& text, int&) const override
    {
        if (text.isEmpty()) return QValidator::Intermediate;
        bool ok = false;
        const int typed = text.toInt(&ok);
        // Letters and numbers too large for an int fail the conversion. A leading plus has to be
        // refused by its own test, because toInt would read "+30" as 30.
        if (!ok || typed < 0 || text.startsWith(u'+')) return QValidator::Invalid;
        return typed >= minimum() && typed <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
    // Correcting the text and reading its value both go through typedCount, so the number shown
    // and the number held cannot differ.
    void fixup(QString& text) const override { text = QString::number(typedCount(text)); }
    int valueFromText(const QString& text) const override { return typedCount(text); }

private:
    // With the range 26 to 47, "100" gives 47 and "4" gives 26. Text that is no number, such as an
    // emptied field, gives the value the box already holds.
    int typedCount(const QString& text) const
    {
        bool ok = false;
        const int typed = text.toInt(&ok);
        return ok ? std::clamp(typed, minimum(), maximum()) : value();
    }
};

}  // namespace

// The order of the steps matters: the controls come first, then the library group that is placed
// relative to them, then the connections, and FormCreate last because it measures and fills all of
// them.
TForm4::TForm4(TForm1* mainForm) : QDialog(mainForm), m_mainForm(mainForm)
{
    setWindowTitle(QStringLiteral("Additional Options"));
    if (windowsShown())
        setWindowIcon(QIcon::fromTheme(QStringLiteral("preferences-system"),
                                       style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
    // CustomizeWindowHint drops the default title bar hints, so the title, system menu, close
    // button and staying on top are each asked for by name.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setModal(false);
    QFont dialogFont(QStringLiteral("MS Sans Serif"));
    // The size is in pixels, like the fixed geometries below. The style hint picks a sans serif
    // face where the named family is not installed.
    dialogFont.setPixelSize(11);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);

    GroupBox1 = new QGroupBox(QStringLiteral(" Additional Options "), this);
    GroupBox1->setGeometry(8, 8, 324, 104);
    CheckBoxOverWrite = new QCheckBox(QStringLiteral("Overwrite Existing File With The Same Name"), GroupBox1);
    CheckBoxOverWrite->setGeometry(14, 24, 300, 22);
    CheckBoxOverWrite->setChecked(false);
    SpinEdit1 = new RowCountBox(GroupBox1);
    SpinEdit1->setRange(26, 47);
    // This happens before valueChanged is connected, so the starting 29 does not reach the main
    // window's list from here.
    SpinEdit1->setValue(29);
    SpinEdit1->setGeometry(14, 62, 56, 24);
    Label1 = new QLabel(QStringLiteral("Drop Down Items in Output Format List"), GroupBox1);
    Label1->setGeometry(78, 62, 236, 24);
    LabelFilesAtOnce = new QLabel(QStringLiteral("Files converted at once:"), this);
    LabelFilesAtOnce->setGeometry(22, 122, 150, 24);
    ComboFilesAtOnce = new QComboBox(this);
    // The number travels as item data because the row is not the count: with the choices listed in
    // the header, row 5 stands for 6 files.
    for (const int choice : convert::kFilesAtOnceChoices)
        ComboFilesAtOnce->addItem(choice == 0 ? QStringLiteral("Auto") : QString::number(choice), choice);
    ComboFilesAtOnce->setGeometry(176, 122, 72, 24);
    ComboFilesAtOnce->setToolTip(QStringLiteral(
        "Auto: a file whose video encoder uses every processor converts alone; other files (sound, "
        "simple video) convert side by side, one per processor, up to 8"));
    LabelFilesAtOnce->setBuddy(ComboFilesAtOnce);
    ComboFilesAtOnce->setAccessibleName(LabelFilesAtOnce->text());
    LabelLoudness = new QLabel(QStringLiteral("Normalize loudness:"), this);
    LabelLoudness->setGeometry(22, 152, 150, 24);
    ComboLoudness = new QComboBox(this);
    ComboLoudness->addItems(convert::loudnessListItems());
    ComboLoudness->setGeometry(176, 152, 156, 24);
    LabelLoudness->setBuddy(ComboLoudness);
    ComboLoudness->setAccessibleName(LabelLoudness->text());
    LabelSplit = new QLabel(QStringLiteral("Split long videos into pieces:"), this);
    LabelSplit->setGeometry(22, 182, 150, 24);
    ComboSplit = new QComboBox(this);
    // The row order is a contract: splitChoice, splitStored and setSplitChoice all take row 1 as
    // "Never".
    ComboSplit->addItem(QStringLiteral("Auto"));
    ComboSplit->addItem(QStringLiteral("Never"));
    ComboSplit->setGeometry(176, 182, 72, 24);
    ComboSplit->setToolTip(QStringLiteral(
        "Auto: a video over 2 minutes that converts alone, with an encoder that leaves processors idle, is "
        "encoded in pieces side by side and joined into one file"));
    LabelSplit->setBuddy(ComboSplit);
    ComboSplit->setAccessibleName(LabelSplit->text());
    Button1 = new QPushButton(QStringLiteral("Done"), this);
    Button1->setGeometry(252, 218, 80, 26);
    Button1->setDefault(true);
    setFixedSize(340, 254);

    // a number left outside the range is taken as the nearest bound, not dropped
    SpinEdit1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    Label1->setBuddy(SpinEdit1);
    SpinEdit1->setAccessibleName(Label1->text());

    // Needs Button1, CheckBoxOverWrite and the dialog's size to be set already, and must come
    // before the connections below, which use the check boxes it creates.
    addLibraryOptions();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this] { SpinEdit1Change(); });
    // the run's settings follow the dialog as it changes (the window reads
    // them through this dialog only once it is its options dialog)
    const auto handOver = [this] {
        if (m_mainForm->Form4 == this) m_mainForm->takeRunSettings();
    };
    // The row count is not among these; it goes to the main window through SpinEdit1Change.
    for (QCheckBox* box : {CheckBoxOverWrite, CheckBoxSkipConverted, CheckBoxKeepFolders, CheckBoxKeepDates})
        connect(box, &QCheckBox::toggled, this, handOver);
    for (QComboBox* list : {ComboFilesAtOnce, ComboLoudness, ComboSplit})
        connect(list, &QComboBox::currentIndexChanged, this, handOver);

    FormCreate();
}

// The font has to be settled before the labels are measured in it, and the settings are loaded
// once the layout is final.
void TForm4::FormCreate()
{
    if (m_mainForm->context().platformMajorVersion >= 6) ApplyModernFont(this);
    fitLabelledLists();
    LoadSettings();
}

void TForm4::fitLabelledLists()
{
    // A label takes the width its text needs in the font it has, and its
    // list starts after it; the groups and the dialog widen to hold them.
    constexpr int kGap = 4;
    constexpr int kMargin = 8;
    // The right edge the group boxes need, in the dialog's coordinates. A list inside the library
    // group has the group's x added, plus a margin to keep it off the frame.
    int right = 0;
    for (auto [label, list] : {std::pair{LabelFilesAtOnce, ComboFilesAtOnce}, std::pair{LabelLoudness, ComboLoudness},
                               std::pair{LabelSplit, ComboSplit}, std::pair{LabelEndOfRun, ComboEndOfRun}}) {
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. A label at x 22
        // and 150 wide ends at 172, so its list starts at 176.
        list->setGeometry(label->geometry().right() + 1 + kGap, list->y(),
                          std::max(list->width(), list->sizeHint().width()), list->height());
        const int listRight = list->geometry().right() + 1 + (list->parentWidget() == this ? 0 : GroupBoxLibrary->x());
        right = std::max(right, listRight + (list->parentWidget() == this ? 0 : kMargin));
    }
    // Both groups share the same x, so one width serves both. If no text needs more room, right is
    // 332 and the width stays 332 - 8 = 324.
    const int groupWidth = std::max(GroupBox1->width(), right - GroupBoxLibrary->x());
    for (QGroupBox* group : {GroupBox1, GroupBoxLibrary}) group->resize(groupWidth, group->height());
    const int dialogWidth = std::max(width(), GroupBoxLibrary->geometry().right() + 1 + kMargin);
    // Keeps the button flush with the groups' right edge: at a dialog width of 340 it stays at 340
    // - 8 - 80 = 252.
    Button1->move(dialogWidth - kMargin - Button1->width(), Button1->y());
    // The size was fixed earlier, so the limits themselves must be set anew for the dialog to
    // widen.
    setFixedSize(dialogWidth, height());
}

int TForm4::loudness() const
{
    return convert::loudnessStoredAt(ComboLoudness->currentIndex());
}

void TForm4::setLoudness(int stored)
{
    ComboLoudness->setCurrentIndex(convert::loudnessListIndex(stored));
}

convert::SplitChoice TForm4::splitChoice() const
{
    // Any row but 1 counts as Auto, including -1 when nothing is selected.
    return ComboSplit->currentIndex() == 1 ? convert::SplitChoice::Never : convert::SplitChoice::Auto;
}

int TForm4::splitStored() const
{
    return ComboSplit->currentIndex() == 1 ? 1 : 0;
}

void TForm4::setSplitChoice(int value)
{
    ComboSplit->setCurrentIndex(value == 1 ? 1 : 0);
}

int TForm4::filesAtOnce() const
{
    // With no current item the data is invalid and toInt gives 0, which is "Auto".
    return ComboFilesAtOnce->currentData().toInt();
}

void TForm4::setFilesAtOnce(int value)
{
    const int index = ComboFilesAtOnce->findData(value);
    // findData gives -1 for a value not on offer. Falling back to row 0 relies on "Auto" staying
    // the first choice.
    ComboFilesAtOnce->setCurrentIndex(index >= 0 ? index : 0);
}

void TForm4::Button1Click()
{
    // The dialog is only hidden and can be shown again with its state; hideEvent settles the row
    // count on the way.
    hide();
}

void TForm4::SpinEdit1Change()
{
    m_mainForm->ComboOutputFormat->setMaxVisibleItems(SpinEdit1->value());
}

void TForm4::hideEvent(QHideEvent* event)
{
    // While the text is out of range the box keeps its previous value; the
    // nearest bound is what the user meant.
    bool ok = false;
    // Reads the text rather than value(), which lags behind while the text is out of range. A
    // typed 100 becomes 47 here, and valueChanged then passes it on to the main window's list.
    const int typed = SpinEdit1->cleanText().toInt(&ok);
    SpinEdit1->setValue(ok ? std::clamp(typed, SpinEdit1->minimum(), SpinEdit1->maximum()) : SpinEdit1->value());
    QDialog::hideEvent(event);
}

// Placed where the "Done" button stood; the button and the dialog's bottom
// move down by the group's height.
void TForm4::addLibraryOptions()
{
    // Taken before the button moves, since the group takes over its place.
    const int top = Button1->y();
    GroupBoxLibrary = new QGroupBox(QStringLiteral(" Converting A Library "), this);
    GroupBoxLibrary->setGeometry(8, top, 324, 142);
    CheckBoxSkipConverted = new QCheckBox(QStringLiteral("Skip files that were already converted"), GroupBoxLibrary);
    CheckBoxSkipConverted->setGeometry(14, 20, 300, 22);
    CheckBoxKeepFolders = new QCheckBox(QStringLiteral("Keep the folder structure of added folders"), GroupBoxLibrary);
    CheckBoxKeepFolders->setGeometry(14, 44, 300, 22);
    CheckBoxKeepDates = new QCheckBox(QStringLiteral("Give outputs the source file's date"), GroupBoxLibrary);
    CheckBoxKeepDates->setGeometry(14, 68, 300, 22);
    LabelEndOfRun = new QLabel(QStringLiteral("When all conversions end:"), GroupBoxLibrary);
    LabelEndOfRun->setGeometry(14, 98, 140, 24);
    ComboEndOfRun = new QComboBox(GroupBoxLibrary);
    // The first item added to an empty list becomes current, so the dialog starts out on "Do
    // nothing".
    ComboEndOfRun->addItems({QStringLiteral("Do nothing"), QStringLiteral("Suspend the computer"),
                             QStringLiteral("Power off the computer")});
    ComboEndOfRun->setGeometry(156, 98, 158, 24);
    LabelEndOfRun->setBuddy(ComboEndOfRun);
    ComboEndOfRun->setAccessibleName(LabelEndOfRun->text());

    // The group's 142 plus a gap of 8 makes 150: the button goes from y 218 to 368 and the
    // dialog's height from 254 to 404.
    const int added = GroupBoxLibrary->height() + 8;
    Button1->move(Button1->x(), Button1->y() + added);
    setFixedSize(width(), height() + added);

    // overwriting replaces every file at the name, so there is nothing to
    // skip; the box keeps its tick for when overwriting is off again, and
    // its tooltip says why it is grey
    auto followOverwrite = [this] {
        const bool overwrite = CheckBoxOverWrite->isChecked();
        CheckBoxSkipConverted->setEnabled(!overwrite);
        CheckBoxSkipConverted->setToolTip(
            overwrite ? QStringLiteral("Not used while \"Overwrite Existing File With The Same Name\" is on: "
                                       "every output then replaces the file at its name.")
                      : QStringLiteral("A file whose complete output is already in the output folder is not "
                                       "converted again."));
    };
    connect(CheckBoxOverWrite, &QCheckBox::toggled, this, followOverwrite);
    // toggled fires only on a change, so the first state has to be applied by hand.
    followOverwrite();
}

bool TForm4::skipConverted() const
{
    // The tick alone is not enough, because the greyed box keeps it while overwriting is on.
    return CheckBoxSkipConverted->isChecked() && !CheckBoxOverWrite->isChecked();
}
