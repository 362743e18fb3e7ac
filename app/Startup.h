// Program entry points behind main().
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

class QApplication;
class QCoreApplication;
class TForm1;

// The desktop program: windows, message loop. Returns the exit status.
// `rawArguments`: argv as bytes (files handed over by the desktop).
int runGui(QApplication& app, const QList<QByteArray>& rawArguments = {});
// clipvale --batch ... / --help / --version, with no window and no display
// (a QCoreApplication). Returns the exit status.
// `rawArguments` (argv's bytes, same order) give the files' exact names.
int runBatch(QCoreApplication& app, const QStringList& arguments, const QList<QByteArray>& rawArguments = {});
// Ends with the process what must not outlive it: a run's temporary file.
// On SIGINT, SIGTERM or SIGHUP the engine is stopped (no settings written)
// and the process ends by that signal; when the desktop session ends the run
// is stopped as "Stop" does; when the application quits the engine stops.
void stopWithTheProcess(TForm1& form);
// true when the arguments ask for the batch mode, --help or --version
bool isCommandLineMode(const QStringList& arguments);
// The window's own command line is FILEs ("--" before one that begins with
// "-"); an option there is a usage error. Returns the exit status after
// saying what is wrong (2), or 0 when the arguments are fine.
int checkWindowArguments(const QStringList& arguments);

// While it lives, a display that cannot be opened ends the process with
// status 2 and a sentence saying so, where Qt would abort. Wraps the
// construction of the application object; main thread only.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

#include "app/AppContext.h"

#include <memory>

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
