#include "app/SignalBridge.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::chrono::seconds kCleanUpGrace{20};
int g_writeFd = -1;
SignalBridge* g_instance = nullptr;

std::atomic<int> g_endsAtOnce{0};
volatile std::sig_atomic_t g_pending = 0;
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    if (g_endsAtOnce.load() > 0) {
        // nothing to clean up yet: the default action, once this returns
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    g_pending = signal;
    const unsigned char number = static_cast<unsigned char>(signal);
    // a full pipe already holds a wake-up; nothing else can be done here
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &number, 1);
    errno = savedErrno;
}

}  // namespace

SignalBridge* SignalBridge::install(QObject* parent)
{
    if (g_instance) return g_instance;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    g_writeFd = fds[1];
    g_instance = new SignalBridge(fds[0], parent);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        // a signal ignored by whoever started us (nohup) stays ignored
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    return g_instance;
}

SignalBridge* SignalBridge::instance()
{
    return g_instance;
}

SignalBridge::SignalBridge(int readFd, QObject* parent)
    : QObject(parent), m_readFd(readFd), m_notifier(new QSocketNotifier(readFd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::readPipe);
}

SignalBridge::~SignalBridge()
{
    // The handlers stay (the write end stays open): a signal from now on
    // only fills the pipe until the process has ended.
    if (g_instance == this) g_instance = nullptr;
}

void SignalBridge::readPipe()
{
    unsigned char number = 0;
    if (::read(m_readFd, &number, 1) != 1) return;
    m_notifier->setEnabled(false);
    const int signal = number;
    // The clean-up waits for the engine to let go of its file. Should that
    // ever not happen, the signal still ends the process after a grace
    // period: whatever is left behind then is a stale temporary file, which
    // the next run in that folder removes.
    try {
        std::thread([signal] {
            std::this_thread::sleep_for(kCleanUpGrace);
            endBySignal(signal);
        }).detach();
    } catch (...) {
        // no thread to be had: the clean-up alone decides
    }
    emit terminationRequested(signal);
    endBySignal(signal);
}

bool SignalBridge::terminationPending()
{
    return g_pending != 0;
}

SignalBridge::EndsAtOnce::EndsAtOnce()
{
    ++g_endsAtOnce;
    // one that came just before, still waiting for the event loop, ends it now
    if (const int signal = g_pending) endBySignal(signal);
}

SignalBridge::EndsAtOnce::~EndsAtOnce()
{
    --g_endsAtOnce;
}

void SignalBridge::endBySignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    // only when the signal could not end us
    std::_Exit(128 + signal);
}
