/*
 * Asks the desktop to show a notification and turns a click on its action back into the folder it
 * was made for. notify() subscribes to the service's signals, sends the request and returns; the
 * reply brings the id under which m_folders keeps the folder. Later signals carry that id:
 * onActionInvoked looks the folder up and onNotificationClosed drops it. Replies and signals need
 * a running event loop.
 */
#include "app/RunNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {
constexpr int kBusTimeoutMs = 5000;
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenFolderKey = QStringLiteral("open-folder");
}  // namespace

RunNotifier::RunNotifier(QObject* parent) : QObject(parent) {}

void RunNotifier::setBusForTesting(const QDBusConnection& bus)
{
    m_bus = bus;
}

QDBusConnection RunNotifier::bus() const
{
    return m_bus ? *m_bus : QDBusConnection::sessionBus();
}

void RunNotifier::notify(const QString& summary, const QString& folder)
{
    QDBusConnection connection = bus();
    if (!connection.isConnected()) return;
    // Done once per connection: later calls on the same one skip this, while a bus of another name
    // is subscribed afresh.
    if (m_subscribedTo != connection.name()) {
        // From any sender: naming the service would have the bus asked for
        // its owner there and then, blocking the window.
        connection.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                           SLOT(onActionInvoked(uint, QString)));
        connection.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                           SLOT(onNotificationClosed(uint, uint)));
        m_subscribedTo = connection.name();
    }

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("clipvale")}};
    // Arguments are matched by D-Bus type, hence uint(0), which replaces no earlier notification,
    // and int(-1), which leaves the display time to the service.
    call << QStringLiteral("Clipvale") << uint(0) << QStringLiteral("clipvale") << summary << QString()
         << QStringList{kOpenFolderKey, QStringLiteral("Open Folder")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, kBusTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        watcher->deleteLater();
        // no service on the bus: the error is the whole answer, and nobody is told
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) return;
        // The folder is the one passed to notify(): with id 7 for /a and id 8 for /b, a click on 7
        // still reports /a.
        m_folders.insert(reply.value(), folder);
        emit shown(reply.value());
    });
}

void RunNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    // the ids are the service's, shared by every program that notifies
    const auto it = m_folders.constFind(id);
    if (it == m_folders.constEnd() || actionKey != kOpenFolderKey) return;
    emit openFolderRequested(*it);
}

void RunNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    m_folders.remove(id);
}
