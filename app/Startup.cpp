/*
 * Checks the command line, builds the windows and runs the desktop program. runGui() sets up the
 * dialog layer and the opener, hands them to createAppWindows() through an AppContext, ties the
 * main window to the ways the process can end, and only then shows it and enters the event loop.
 * DisplayGuard works apart from this, replacing Qt's message handler for as long as it lives.
 */
#include "app/Startup.h"

#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/ConsoleDialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/SignalBridge.h"
#include "engine/FFComponents.h"
#include "filelist/ListKeeper.h"
#include "filelist/SourcePaths.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QIcon>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Defined here because unique_ptr needs the complete window types to delete them, and the header
// only declares some of them.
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
    // Here about and form4 stay null, so a caller has to test terminateRequested() before relying
    // on them.
    if (windows.form1->terminateRequested()) return windows;
    windows.about = std::make_unique<TFormAbout>(windows.form1.get());
    // A plain pointer, owned by AppWindows. It survives a move of AppWindows, which moves the
    // owners and not the windows.
    windows.form1->FormAbout = windows.about.get();
    windows.form4 = std::make_unique<TForm4>(windows.form1.get());
    windows.form1->Form4 = windows.form4.get();
    windows.form1->takeRunSettings();
    return windows;
}

bool isCommandLineMode(const QStringList& arguments)
{
    for (const QString& a : arguments.mid(1))
        if (a == QLatin1String("--batch") || a == QLatin1String("--help") || a == QLatin1String("--version"))
            return true;
    return false;
}

int checkWindowArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--")) break;  // files only from here
        // A lone "-" passes as a file name; "-x" is refused unless "--" came before it.
        if (argument.size() > 1 && argument.startsWith(u'-')) {
            const QByteArray text =
                "clipvale: unknown option " + argument.toLocal8Bit() + "\nTry 'clipvale --help'.\n";
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            std::fflush(stderr);
            return 2;
        }
    }
    return 0;
}

namespace {
QtMessageHandler g_messagesBeforeDisplay = nullptr;

// Qt gives up on a display it cannot open with a fatal message, which aborts.
void displayMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fputs("Cannot open the display. To convert without a window, use --batch.\n", stderr);
        std::fflush(stderr);
        // Leaves before Qt can abort, running no exit handlers or static destructors. It need not
        // flush streams either, hence the fflush above.
        std::_Exit(2);
    }
    if (g_messagesBeforeDisplay) g_messagesBeforeDisplay(type, context, message);
}
}  // namespace

// The previous handler is kept in one global, so only one guard may live at a time.
DisplayGuard::DisplayGuard()
{
    g_messagesBeforeDisplay = qInstallMessageHandler(displayMessages);
}

DisplayGuard::~DisplayGuard()
{
    qInstallMessageHandler(g_messagesBeforeDisplay);
}

// Direct connections run the handler inside the emit instead of queueing it for an event loop that
// may be ending. With the form as context, they are cut when it is destroyed, so the captured
// reference does not outlive it.
void stopWithTheProcess(TForm1& form)
{
    if (SignalBridge* bridge = SignalBridge::instance())
        QObject::connect(bridge, &SignalBridge::terminationRequested, &form, [&form] { form.StopForExit(); },
                         Qt::DirectConnection);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.SessionEnding(); }, Qt::DirectConnection);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &form, [&form] { form.StopForExit(); },
                     Qt::DirectConnection);
}

int runGui(QApplication& app, const QList<QByteArray>& rawArguments)
{
    QApplication::setDesktopFileName(QStringLiteral("clipvale"));
    QApplication::setWindowIcon(clipvaleIcon());

    std::unique_ptr<DialogLayer> dialogs;
    if (consoleDialogsRequested())
        dialogs = std::make_unique<ConsoleDialogLayer>();
    else
        dialogs = std::make_unique<QtDialogLayer>();
    // Declared before the windows, as the dialog layer is, so both are destroyed after the windows
    // that were given pointers to them.
    QtDesktopOpener opener;

    AppContext context;
    context.programFolder = clipvale::engine::programFolder();
    context.dialogs = dialogs.get();
    context.opener = &opener;
    context.listFilePath = defaultKeptListPath();

    AppWindows windows = createAppWindows(context);
    if (windows.form1->terminateRequested()) return 1;
    stopWithTheProcess(*windows.form1);
    // files handed over by the desktop ("Open with"): added as if dropped,
    // once a leftover list has been offered back
    for (const QByteArray& argument : rawArguments.mid(1))
        if (pathKind(argument) != PathKind::Missing) windows.form1->m_pathsAtStart << absoluteNativePath(argument);
    windows.form1->show();
    return app.exec();
}
