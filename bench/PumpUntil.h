#pragma once

// The benchmarks drive Qt's event loop by hand until what they wait for came.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

inline bool pumpUntil(const std::function<bool()> &done, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
}
