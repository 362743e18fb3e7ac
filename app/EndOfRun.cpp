/*
 * Runs a one-second countdown in a dialog and sends a suspend or power-off call to logind over
 * D-Bus. The dialog and the request object do not call each other: expired() and finished() are
 * signals, and whoever connects to them joins the two steps. Both carry the same choice value,
 * which picks the wording in one and the bus method in the other.
 */
#include "app/EndOfRun.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// logind may ask polkit first; a refusal after that wait still comes back
constexpr int kBusTimeoutMs = 60000;
}  // namespace

// A choice other than Suspend reads "power off". Only 1 takes the singular, so 0 gives "in 0
// seconds".
QString endOfRunCountdownText(EndOfRunChoice choice, int secondsLeft)
{
    const QString what = choice == EndOfRunChoice::Suspend ? QStringLiteral("suspend") : QStringLiteral("power off");
    if (secondsLeft == 1) return QStringLiteral("The computer will %1 in 1 second.").arg(what);
    return QStringLiteral("The computer will %1 in %2 seconds.").arg(what).arg(secondsLeft);
}

EndOfRunCountdown::EndOfRunCountdown(EndOfRunChoice choice, const QString& endMessage, QWidget* parent)
    : QDialog(parent), m_choice(choice), m_endMessage(endMessage)
{
    setWindowTitle(QStringLiteral("All Conversions Completed"));
    // Shown last and modal to the program, it is the one window that takes
    // input; show() keeps the caller going, so the run's end is not held up.
    setWindowModality(Qt::ApplicationModal);
    // Closing by any route deletes the dialog, so it must be created with new and not be used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    auto* message = new QLabel(endMessage, this);
    message->setObjectName(QStringLiteral("endMessage"));
    m_label = new QLabel(this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(m_label);
    layout->addLayout(buttons);
    CancelButton->setFocus();
    m_label->setText(text());

    // The timer starts here and not on show(): the label reads 30 for the first second, and the
    // thirtieth tick reaches zero.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &EndOfRunCountdown::tick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    m_timer->start();
}

QString EndOfRunCountdown::text() const
{
    return endOfRunCountdownText(m_choice, m_secondsLeft);
}

void EndOfRunCountdown::tick()
{
    // Keeps expired() from being emitted twice if a tick comes after zero.
    if (m_secondsLeft <= 0) return;
    --m_secondsLeft;
    m_label->setText(text());
    if (m_secondsLeft > 0) return;
    // Stopped before the signal, so slots that run an event loop get no further ticks. Going from
    // 1 to 0 updates the label, reports, then closes; Cancel goes through reject() and never gets
    // here.
    m_timer->stop();
    emit expired();
    accept();
}

PowerRequest::PowerRequest(QObject* parent) : QObject(parent) {}

void PowerRequest::setBusForTesting(const QDBusConnection& bus)
{
    m_bus = bus;
}

QDBusConnection PowerRequest::bus() const
{
    return m_bus ? *m_bus : QDBusConnection::systemBus();
}

void PowerRequest::request(EndOfRunChoice choice)
{
    // Returns without finished(), so a caller must not wait for an answer to Nothing. It also
    // keeps Nothing from falling into the PowerOff branch below.
    if (choice == EndOfRunChoice::Nothing) return;
    QDBusConnection connection = bus();
    // Here finished() is emitted before request() returns, so connect to it first.
    if (!connection.isConnected()) {
        emit finished(choice, true, QStringLiteral("The system bus cannot be reached."));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        choice == EndOfRunChoice::Suspend ? QStringLiteral("Suspend") : QStringLiteral("PowerOff"));
    call << false;  // not interactive: nobody may be there to answer a password prompt
    // Owned by this object: if that is destroyed first, no answer is reported. A timeout arrives
    // as an error reply and counts as refused.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, kBusTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, choice] {
        // Deferred, because the watcher is still emitting its signal and is read just below.
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            const QString reason = reply.error().message();
            emit finished(choice, true, reason.isEmpty() ? reply.error().name() : reason);
            return;
        }
        emit finished(choice, false, QString());
    });
}
