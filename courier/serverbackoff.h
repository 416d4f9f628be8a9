#pragma once

#include "courier_export.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class QRemoteService;

// The pace of a poll's requests to a server that no longer answers in time. A request waits
// for its reply in a loop that holds the user's input, so after one of them times out the poll
// asks nothing more in that round and leaves the server alone for a pause (FirstPauseMs,
// doubled after each further time-out, at most MaxPauseMs). Then it asks again, giving each
// request RetryLimitMs only, so that no retry holds the input for long. An answer in time ends
// the pauses and gives requests their usual limit again. Meanwhile the poll shows what it
// showed last.
class COURIER_EXPORT ServerBackoff
{
public:
    static constexpr int FirstPauseMs = 5000;
    static constexpr int MaxPauseMs = 60000;
    static constexpr int RetryLimitMs = 2000;

    // poll names the poll in the log.
    ServerBackoff(QRemoteService *service, const QString &poll);

    // Whether the poll may ask the server now.
    bool due() const;
    // Runs request (calls of the service) now; false when one of them ran out of its time.
    bool ask(const std::function<void()> &request);
    // Time-outs in a row so far.
    int timeoutsInARow() const { return m_inARow; }

private:
    QRemoteService *m_service;
    QString m_poll;
    QElapsedTimer m_clock;
    qint64 m_askAt = 0;
    int m_pauseMs = 0;
    int m_inARow = 0;
};
