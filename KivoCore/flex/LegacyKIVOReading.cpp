#include "KivoCore/flex/LegacyKIVOReading.h"

#include "KivoCore/radio/CATCommandProcessor.h"

namespace kivo::companion {

using Kind = TransmitterLedger::Kind;
using Outcome = TransmitterLedger::Outcome;

// Only Kenwood's whole layout is read: a shorter answer may hold anything
// where the transmit flag belongs.
std::optional<bool> transmitFlag(QStringView answer)
{
    if (!answer.startsWith(u"IF") || answer.size() != CATCommandProcessor::informationLength)
        return std::nullopt;
    const QChar flag = answer.at(CATCommandProcessor::informationTransmitFlag);
    if (flag != u'0' && flag != u'1')
        return std::nullopt;
    return flag == u'1';
}

Ending ending(Kind kind, const Reply &reply)
{
    if (reply.refused)
        return {Outcome::Refused, kind == Kind::Unkey ? QStringLiteral("KIVO refused the unkey.")
                                  : kind == Kind::Key ? QStringLiteral("KIVO refused the key.")
                                                      : QStringLiteral("KIVO refused the CW clear.")};
    if (!reply.informed)
        return {Outcome::NoAnswer, QStringLiteral("KIVO did not answer after the command.")};
    // Not refused, and the read after it answered: taken, as a key is. A
    // transmit flag, where the answer has one, must show it acted, and
    // decides where a "?" may have been the unkey's.
    if (kind == Kind::Unkey && reply.maybeRefused && !reply.keyed)
        return {Outcome::Refused, QStringLiteral("KIVO refused the unkey.")};
    if (kind != Kind::Unkey || !reply.keyed)
        return {};
    if (*reply.keyed)
        return {Outcome::Refused, QStringLiteral("KIVO still reports the transmitter keyed.")};
    return {};
}

qint64 reportFollows(const QList<Written> &written, qint64 askedAt, qint64 lag)
{
    qint64 follows = 0;
    for (const Written &w : written) {
        if (w.takenBy < 0 || w.takenBy + lag > askedAt)
            break;
        follows = w.number;
    }
    return follows;
}

} // namespace kivo::companion
