/*
 * Supplies the answers a RadioControlling backend keeps unless it overrides them. The primary
 * frequency is read from VFO "A" of a fresh snapshot and set through setFrequency. A keyed mode
 * falls back to a plain key for the same client. Split off and receive VFO 0 succeed without
 * effect, and CW speed reads as 25. The remaining setters, CW send and CW clear throw
 * KivoError::unsupported().
 */
#include "KivoCore/radio/RadioControlling.h"

namespace kivo {

QCoro::Task<std::optional<qint64>> RadioControlling::primaryFrequency()
{
    // A fresh snapshot is taken on every call, so the answer follows the backend's current VFO
    // list; a snapshot without "A" yields no frequency.
    const RadioSnapshot current = co_await snapshot();
    if (const auto a = current.vfo(QStringLiteral("A")))
        co_return a->frequencyHz;
    co_return std::nullopt;
}

QCoro::Task<void> RadioControlling::setPrimaryFrequency(qint64 hz)
{
    co_await setFrequency(hz);
}

QCoro::Task<std::optional<qint64>> RadioControlling::secondaryFrequency()
{
    co_return std::nullopt;
}

QCoro::Task<void> RadioControlling::setSecondaryFrequency(qint64)
{
    throw KivoError::unsupported();
    // The co_return makes this a coroutine, so the error travels inside the returned task and
    // reaches the caller when it awaits, not at the call itself.
    co_return;
}

QCoro::Task<void> RadioControlling::setSplitTransmit(bool on)
{
    if (on)
        throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::setReceiveVFO(int vfo)
{
    if (vfo != 0)
        throw KivoError::unsupported();
    co_return;
}

QCoro::Task<int> RadioControlling::cwSpeed()
{
    co_return 25;
}

QCoro::Task<void> RadioControlling::setCWSpeed(int)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::sendCW(QString, qint64)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::clearCW(qint64)
{
    throw KivoError::unsupported();
    co_return;
}

// The mode is dropped and the key goes to the bool overload with the same client, so the client's
// attribution is kept.
QCoro::Task<void> RadioControlling::setTransmit(CATTransmitMode, qint64 client)
{
    co_await setTransmit(true, client);
}

QCoro::Task<void> RadioControlling::setRIT(bool, int, std::optional<QString>)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::setXIT(bool, int, std::optional<QString>)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::setRFPower(int)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::performStationAction(RemoteStationAction)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioControlling::addSpot(FlexSpot)
{
    throw KivoError::unsupported();
    co_return;
}

} // namespace kivo
