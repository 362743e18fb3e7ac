// Program entry points behind main().
#pragma once

#include <QStringList>

class QApplication;

// The desktop program: windows, message loop. Returns the exit status.
int runGui(QApplication& app);
// clipvale --batch ... / --help / --version. Returns the exit status.
int runBatch(QApplication& app, const QStringList& arguments);
// true when the arguments ask for the batch mode, --help or --version
bool isCommandLineMode(const QStringList& arguments);

#include "app/AppContext.h"

#include <memory>

class TForm1;
class TForm4;
class TFormAbout;

// The program's windows, created in start-up order: the main window, then
// (unless its creation asked the program to end) the About box and the
// options dialog, whose creation restores the stored settings.
struct AppWindows {
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TFormAbout> about;
    std::unique_ptr<TForm4> form4;
    AppWindows();
    AppWindows(AppWindows&&) noexcept;
    AppWindows& operator=(AppWindows&&) noexcept;
    ~AppWindows();
};
AppWindows createAppWindows(const AppContext& context);
