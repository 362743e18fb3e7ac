#include "app/SignalBridge.h"
#include "app/Startup.h"

#include <QApplication>
#include <QByteArray>
#include <QList>

int main(int argc, char* argv[])
{
    QStringList arguments;
    // File names are kept as the bytes the shell gave: decoding them would
    // lose a name that is not valid UTF-8.
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        rawArguments << QByteArray(argv[i]);
    }
    // The batch mode needs no display.
    if (isCommandLineMode(arguments) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SignalBridge::install(&app);
    if (isCommandLineMode(arguments)) return runBatch(app, arguments, rawArguments);
    return runGui(app, rawArguments);
}
