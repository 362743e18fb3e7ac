// Tells a user who is busy in another window that a run has ended: a desktop
// notification (org.freedesktop.Notifications on the session bus) with an
// "Open Folder" action. Without a bus or a notification service this quietly
// does nothing. GUI thread only; bus calls never block.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class RunNotifier : public QObject {
    Q_OBJECT
public:
    explicit RunNotifier(QObject* parent = nullptr);

    // Shows summary; its "Open Folder" action reports folder through openFolderRequested.
    void notify(const QString& summary, const QString& folder);

    // Test seam: another connection in place of the session bus.
    void setBusForTesting(const QDBusConnection& bus);

signals:
    // the service took a notification and named it id
    void shown(uint id);
    void openFolderRequested(const QString& folder);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection bus() const;

    std::optional<QDBusConnection> m_bus;  // unset: the desktop's session bus
    QString m_subscribedTo;                // name of the connection whose signals we receive
    QHash<uint, QString> m_folders;        // shown notification -> its output folder
};
