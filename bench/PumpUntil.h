#pragma once

// The benchmarks drive Qt's event loop by hand until what they wait for came.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include <functional>

inline bool pumpUntil(const std::function<bool()> &done, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
}

// One CAT request and its whole answer.
inline QByteArray roundTrip(QTcpSocket &client, const QByteArray &request)
{
    QByteArray reply;
    client.write(request);
    pumpUntil([&] {
        reply += client.readAll();
        return reply.endsWith(';');
    });
    return reply;
}

// Requests 2 ms apart, as a logging program's polls come.
inline void pauseBetweenRequests()
{
    QDeadlineTimer pause(2);
    pumpUntil([&] { return pause.hasExpired(); });
}
