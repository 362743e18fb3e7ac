/*
 * Holds off sleep and idling while setInhibited(true) is in force. It asks logind on the system
 * bus first and turns to the session's screen saver service when logind cannot be used or refuses.
 * Both requests are asynchronous, so the hold begins when a reply arrives, and heldChanged(true)
 * tells of it then. m_generation ties a reply to the request that is still wanted; release() gives
 * back whichever hold was obtained.
 */
#include "app/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
// A service that stays silent this long finishes the call with an error, so a mute logind still
// leads to the screen saver request.
constexpr int kBusTimeoutMs = 5000;
const QString kWho = QStringLiteral("Clipvale");
const QString kWhy = QStringLiteral("Converting media files");

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QDBusMessage screenSaverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, method);
}
}  // namespace

SleepInhibitor::SleepInhibitor(QObject* parent) : QObject(parent) {}

SleepInhibitor::~SleepInhibitor()
{
    m_wanted = false;
    release();
}

void SleepInhibitor::setBusesForTesting(const QDBusConnection& systemBus, const QDBusConnection& sessionBus)
{
    m_systemBus = systemBus;
    m_sessionBus = sessionBus;
}

QDBusConnection SleepInhibitor::systemBus() const
{
    return m_systemBus ? *m_systemBus : QDBusConnection::systemBus();
}

QDBusConnection SleepInhibitor::sessionBus() const
{
    return m_sessionBus ? *m_sessionBus : QDBusConnection::sessionBus();
}

void SleepInhibitor::setInhibited(bool inhibited)
{
    // Requests are not counted: after two calls with true, a single false releases.
    if (inhibited == m_wanted) return;
    m_wanted = inhibited;
    // Makes replies still on their way stale. A request sent at 5, then off (6) and on again (7),
    // is not taken for the current one, though m_wanted is true again.
    ++m_generation;
    if (inhibited) requestLogind();
    else release();
}

void SleepInhibitor::requestLogind()
{
    QDBusConnection bus = systemBus();
    // logind hands over its lock as a file descriptor, so a bus that cannot pass descriptors is of
    // no use here.
    if (!bus.isConnected() || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        requestScreenSaver();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << kWho << kWhy << QStringLiteral("block");
    const quint64 generation = m_generation;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // a lock granted after it was dropped closes with the reply
        if (generation != m_generation) return;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError() || !reply.value().isValid()) {
            requestScreenSaver();
            return;
        }
        m_logindLock = reply.value();
        emit heldChanged(true);
    });
}

void SleepInhibitor::requestScreenSaver()
{
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << kWho << kWhy;
    const quint64 generation = m_generation;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) return;
        // Unlike a descriptor, a cookie does not release itself when dropped, so one that comes
        // too late is handed back at once.
        if (generation != m_generation) {
            QDBusMessage giveBack = screenSaverCall(QStringLiteral("UnInhibit"));
            giveBack << reply.value();
            sessionBus().send(giveBack);
            return;
        }
        m_cookie = reply.value();
        m_haveCookie = true;
        emit heldChanged(true);
    });
}

void SleepInhibitor::release()
{
    // Read before the lock and cookie are cleared. Releasing while a request is still pending thus
    // emits nothing.
    const bool wasHeld = isHeld();
    // logind ends the lock when its descriptor is closed
    m_logindLock = QDBusUnixFileDescriptor();
    if (m_haveCookie) {
        // Cleared first, so that a further release() does not return the same cookie twice.
        m_haveCookie = false;
        QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
        call << m_cookie;
        QDBusConnection bus = sessionBus();
        if (bus.isConnected()) bus.send(call);
    }
    if (wasHeld) emit heldChanged(false);
}
