#include "app/Startup.h"

#include "app/AboutBox.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"

#include <QApplication>

AppWindows::AppWindows() = default;
AppWindows::AppWindows(AppWindows&&) noexcept = default;
AppWindows& AppWindows::operator=(AppWindows&&) noexcept = default;
AppWindows::~AppWindows()
{
    // the dialogs refer to the main window
    form4.reset();
    about.reset();
    form1.reset();
}

AppWindows createAppWindows(const AppContext& context)
{
    AppWindows windows;
    windows.form1 = std::make_unique<TForm1>(context);
    if (windows.form1->terminateRequested()) return windows;
    windows.about = std::make_unique<TFormAbout>(windows.form1.get());
    windows.form1->FormAbout = windows.about.get();
    windows.form4 = std::make_unique<TForm4>(windows.form1.get());
    windows.form1->Form4 = windows.form4.get();
    return windows;
}

// Placeholder.
bool isCommandLineMode(const QStringList& arguments)
{
    for (const QString& a : arguments.mid(1))
        if (a == "--batch" || a == "--help" || a == "--version") return true;
    return false;
}
int runGui(QApplication& app) { return 0; }
