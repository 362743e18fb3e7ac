// Locking the commands that would disturb a running conversion.
#include "app/MainWindow.h"
#include "app/WindowLists.h"
#include "preview/PositionSlider.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

namespace {

// Everything a run locks besides the pop-up and the main menu. The stop
// buttons, the list itself, the folder button and the simple view stay usable.
QList<QWidget*> lockedControls(const TForm1& f)
{
    QList<QWidget*> controls = {f.ButtonAddFile,       f.ButtonClear,       f.ButtonRemove,        f.ButtonConvert,
                                f.TrackBar1,           f.SpeedButtonPLAY,   f.SpeedButtonPAUSE,    f.SpeedButtonSTOP,
                                f.TrackBarPosition,    f.SpeedButtonSETSTART, f.SpeedButtonSETEND, f.SpeedButtonCLEARCUT};
    for (const WindowList& list : windowLists())
        if (list.lockedByRun) controls << f.*list.member;
    return controls;
}

}  // namespace

void TForm1::LockCommands()
{
    for (QWidget* control : lockedControls(*this)) control->setEnabled(false);
    PopupAutoOpen = false;
    SetMainMenuLocked(true);
    setSleepInhibited(true);
    updateShortcutLocks();
    runProgressStarted();
}

void TForm1::UnlockCommands()
{
    for (QWidget* control : lockedControls(*this)) control->setEnabled(true);
    PopupAutoOpen = true;
    SetMainMenuLocked(false);
    applyCopyLocks();  // not everything: a copied stream's settings stay off
    setSleepInhibited(false);
    updateShortcutLocks();
    // a run that ends here without its completion was stopped
    runFinished(true);
}

void TForm1::SetMainMenuLocked(bool locked)
{
    // a disabled top-level entry cannot be opened
    for (QMenu* menu : {MenuFile, MenuOptions, MenuView, MenuPresets, MenuHelp})
        if (menu) menu->menuAction()->setEnabled(!locked);
    MainMenuLocked = locked;
}
