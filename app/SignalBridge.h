// SIGINT, SIGTERM and SIGHUP (Ctrl+C, `kill`, a closed terminal or session)
// reach the program as a Qt signal on the GUI thread. The handler itself
// only writes the signal's number into a pipe (all a handler may safely do);
// a socket notifier on the pipe's other end wakes the event loop.
//
// When it arrives, the connected slots clean up (stop the engine, so that its
// temporary file goes), then the process ends by that same signal: the
// default action is put back and the signal raised again, so that shells and
// scripts see a death by signal. Nothing else runs after the clean-up: no
// settings are written.
//
// One per process, created on the GUI thread after the application object.
#pragma once

#include <QObject>

class QSocketNotifier;

class SignalBridge : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; nullptr when no pipe can be had (the signals
    // then keep their default action).
    static SignalBridge* install(QObject* parent = nullptr);
    static SignalBridge* instance();
    ~SignalBridge() override;

    // Puts back the default action of `signal` and raises it.
    [[noreturn]] static void endBySignal(int signal);

    // Whether one of the signals has arrived and waits for the event loop:
    // a wait that the loop cannot reach (a write to a FIFO nobody reads)
    // gives up on it.
    static bool terminationPending();

    // While one lives, the signals end the process at once, by that signal,
    // without the clean-up: for a wait before anything needs cleaning up
    // (opening or reading a FIFO whose other end has not come). Any thread.
    class EndsAtOnce {
    public:
        EndsAtOnce();
        ~EndsAtOnce();
        EndsAtOnce(const EndsAtOnce&) = delete;
        EndsAtOnce& operator=(const EndsAtOnce&) = delete;
    };

signals:
    // Connect directly (same thread): when the slots return, the process ends.
    void terminationRequested(int signal);

private:
    explicit SignalBridge(int readFd, QObject* parent);
    void readPipe();

    int m_readFd;
    QSocketNotifier* m_notifier;
};
