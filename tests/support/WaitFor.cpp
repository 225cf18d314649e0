/*
 * Event-pumping loops for tests. WaitFor checks a condition between short slices of event
 * processing until it holds or a deadline passes. RunEventsFor pumps events until a fixed time is
 * up. After each slice, both flush deferred deletions, so objects released through deleteLater are
 * freed during the wait.
 */
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace kalvo::test {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // The condition is checked once more after the deadline, so a state reached during the
        // last slice still counts.
        if (deadline.hasExpired())
            return condition();
        // Blocks in the event dispatcher for up to 10 ms when nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void RunEventsFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace kalvo::test
