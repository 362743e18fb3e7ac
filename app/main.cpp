#include "app/SignalBridge.h"
#include "app/Startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QByteArray>
#include <QList>

#include <malloc.h>

#include <optional>

int main(int argc, char* argv[])
{
    // Frames are allocated on one thread and freed on another; with an
    // allocator arena per thread the freed memory of each stays apart and
    // the peak grows by several megabytes. One arena serves the few threads
    // a run has at no measurable cost in speed (measured against two and
    // against glibc's default of eight per core).
    mallopt(M_ARENA_MAX, 1);
    QStringList arguments;
    // File names are kept as the bytes the shell gave: decoding them would
    // lose a name that is not valid UTF-8.
    QList<QByteArray> rawArguments;
    auto readArguments = [&] {
        arguments.clear();
        rawArguments.clear();
        for (int i = 0; i < argc; ++i) {
            arguments << QString::fromLocal8Bit(argv[i]);
            rawArguments << QByteArray(argv[i]);
        }
    };
    readArguments();
    const bool commandLine = isCommandLineMode(arguments);
    // A cluster node or a container has no login session and so no runtime
    // folder; Qt would say so on every start of a worker, into every job's
    // log. The batch mode uses no runtime folder.
    if (commandLine && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        static const QtMessageHandler qtHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
                return;
            if (qtHandler) qtHandler(type, context, message);
        });
    }
    if (commandLine) {
        // The batch mode needs no display, no platform plugin and no widget.
        QCoreApplication app(argc, argv);
        readArguments();
        SignalBridge::install(&app);
        return runBatch(app, arguments, rawArguments);
    }
    std::optional<DisplayGuard> display;
    display.emplace();
    QApplication app(argc, argv);
    display.reset();
    // what Qt left of the command line (it takes its own options, -style and
    // the like, out of argv) is the program's
    readArguments();
    SignalBridge::install(&app);
    if (const int status = checkWindowArguments(arguments)) return status;
    return runGui(app, rawArguments);
}
