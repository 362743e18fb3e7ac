// Keeps the desktop from going to sleep while a conversion runs: a
// systemd-logind "sleep:idle" block lock on the system bus, else the
// freedesktop ScreenSaver's inhibition on the session bus. Without either
// bus this quietly does nothing.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    explicit SleepInhibitor(QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for the lock or drops it. Bus calls never block the caller; a
    // lock granted after it was dropped is given back at once.
    void setInhibited(bool inhibited);
    bool isInhibited() const { return m_wanted; }
    // A lock is actually held right now (logind descriptor or ScreenSaver cookie).
    bool isHeld() const { return m_logindLock.isValid() || m_haveCookie; }

    // Test seam: other connections in place of the system and session buses.
    void setBusesForTesting(const QDBusConnection& systemBus, const QDBusConnection& sessionBus);

signals:
    // a bus granted or released a lock
    void heldChanged(bool held);

private:
    QDBusConnection systemBus() const;
    QDBusConnection sessionBus() const;
    void requestLogind();
    void requestScreenSaver();
    void release();

    bool m_wanted = false;
    quint64 m_generation = 0;  // tells a reply to a dropped request from a current one
    QDBusUnixFileDescriptor m_logindLock;
    bool m_haveCookie = false;
    uint m_cookie = 0;
    std::optional<QDBusConnection> m_systemBus;   // unset: the desktop's own buses,
    std::optional<QDBusConnection> m_sessionBus;  // connected on first use
};
