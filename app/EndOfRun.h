// What the computer does when all conversions of a run have ended: the
// options dialog's "When all conversions end:" choice, the 30-second
// countdown the user may cancel, and the request to systemd-logind on the
// system bus. GUI thread only; bus calls never block.
#pragma once

#include <QDBusConnection>
#include <QDialog>
#include <QObject>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;

// In the order of the options dialog's list.
enum class EndOfRunChoice { Nothing, Suspend, PowerOff };

// "The computer will power off in 30 seconds."
QString endOfRunCountdownText(EndOfRunChoice choice, int secondsLeft);

// Counts down from kEndOfRunSeconds once a second; at zero it reports
// expired() and closes. Cancel (or closing it, Escape) ends it without a
// report. It is the only box at the end of such a run and carries the run's
// end message itself: a modal box beside it would take the input meant for
// Cancel. It is modal to the whole program, so whatever else is open, the
// first click and the keyboard go to it.
class EndOfRunCountdown : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEndOfRunSeconds = 30;
    EndOfRunCountdown(EndOfRunChoice choice, const QString& endMessage, QWidget* parent);

    int secondsLeft() const { return m_secondsLeft; }
    QString text() const;  // the countdown line
    QString endMessage() const { return m_endMessage; }
    // one second has passed (the timer's tick)
    void tick();
    QPushButton* CancelButton = nullptr;

signals:
    void expired();

private:
    EndOfRunChoice m_choice;
    QString m_endMessage;
    int m_secondsLeft = kEndOfRunSeconds;
    QLabel* m_label = nullptr;
    QTimer* m_timer = nullptr;
};

// Asks logind to suspend or power off (interactive false: no password
// prompt). The answer comes back as finished(); a refusal carries its reason.
class PowerRequest : public QObject {
    Q_OBJECT
public:
    explicit PowerRequest(QObject* parent = nullptr);
    void request(EndOfRunChoice choice);
    // Test seam: another connection in place of the system bus.
    void setBusForTesting(const QDBusConnection& bus);

signals:
    void finished(EndOfRunChoice choice, bool refused, const QString& reason);

private:
    QDBusConnection bus() const;
    std::optional<QDBusConnection> m_bus;  // unset: the system bus
};
