/*
 * Implements the recording fake. Each RadioControlling call is appended to calls as
 * "operation(arguments)", formatted by the text helpers, and then throws when failOn named it.
 * Getters answer from the public fields. Both setTransmit overloads go through transmit(), which
 * notes the client, waits transmitDelay and only then changes current and transmitsLanded. sendCW,
 * clearCW and the keying calls fill the client sets that makeSafe reads to decide which clear and
 * unkey it owes.
 */
#include "fakes/RecordingRadio.h"

#include "KivoCore/support/Async.h"
#include "KivoCore/radio/RadioLifecycle.h"

namespace kivo::test {

namespace {
QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString text(qint64 value)
{
    return QString::number(value);
}

// An absent VFO is recorded as "none", so setRIT and setXIT always record three arguments.
QString text(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("none"));
}

QString text(CATTransmitMode mode)
{
    switch (mode) {
    case CATTransmitMode::Microphone:
        return QStringLiteral("microphone");
    case CATTransmitMode::Data:
        return QStringLiteral("data");
    case CATTransmitMode::Tune:
        return QStringLiteral("tune");
    }
    // Reached only for a value outside the named modes; it records an empty argument.
    return {};
}
} // namespace

RadioSnapshot connectedSnapshot()
{
    return RadioSnapshot({.frequencyHz = 14074000,
                          .mode = QStringLiteral("DIGU"),
                          .isConnected = true,
                          .slice = QStringLiteral("A"),
                          .station = QStringLiteral("Test")});
}

RecordingRadio::RecordingRadio() : RecordingRadio(connectedSnapshot()) {}

RecordingRadio::RecordingRadio(RadioSnapshot snapshot) : current(std::move(snapshot)) {}

QString RecordingRadio::failureMessage(const QString &operation)
{
    return QStringLiteral("Scripted failure of %1.").arg(operation);
}

void RecordingRadio::record(const QString &operation, const QStringList &arguments)
{
    // The call is recorded before the scripted failure is thrown, so a failing operation still
    // appears in calls.
    calls.append(operation + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')'));
    if (failing.contains(operation))
        throw KivoError::server(failureMessage(operation));
}

QCoro::Task<void> RecordingRadio::transmit(QString operation, QString argument, bool on, qint64 client)
{
    // The client is noted as keying before any delay or failure. A key that later throws therefore
    // still leaves the client in keyedBy, and makeSafe will still unkey it.
    keyedFor.append(client);
    if (on)
        keyedBy.insert(client);
    // Unlike record(), the failure check comes after the delay, so a delayed failing transmit
    // throws only once transmitDelay has passed.
    calls.append(operation + QLatin1Char('(') + argument + QLatin1Char(')'));
    if (transmitDelay.count() > 0)
        co_await sleepFor(transmitDelay);
    if (failing.contains(operation))
        throw KivoError::server(failureMessage(operation));
    // The state changes only when the call succeeds. A failed unkey keeps the client in keyedBy,
    // so a later makeSafe tries again.
    current.isTransmitting = on;
    ++transmitsLanded;
    if (!on)
        keyedBy.remove(client);
}

QCoro::Task<RadioSnapshot> RecordingRadio::snapshot()
{
    record(QStringLiteral("snapshot"));
    // This is not a coroutine. The recording, and any scripted failure, happen when snapshot() is
    // called; the task itself comes from snapshotCopy.
    return snapshotCopy(current);
}

QCoro::Task<std::optional<qint64>> RecordingRadio::primaryFrequency()
{
    record(QStringLiteral("primaryFrequency"));
    co_return primary;
}

QCoro::Task<void> RecordingRadio::setPrimaryFrequency(qint64 hz)
{
    record(QStringLiteral("setPrimaryFrequency"), {text(hz)});
    co_return;
}

QCoro::Task<void> RecordingRadio::setFrequency(qint64 hz)
{
    record(QStringLiteral("setFrequency"), {text(hz)});
    co_return;
}

QCoro::Task<void> RecordingRadio::setMode(QString mode)
{
    record(QStringLiteral("setMode"), {mode});
    co_return;
}

QCoro::Task<void> RecordingRadio::setTransmit(bool on, qint64 client)
{
    // Both overloads record under the name "setTransmit", so failOn("setTransmit") fails either
    // one. Here the argument reads "true" or "false"; the other overload records the mode name.
    co_await transmit(QStringLiteral("setTransmit"), text(on), on, client);
}

QCoro::Task<std::optional<qint64>> RecordingRadio::secondaryFrequency()
{
    record(QStringLiteral("secondaryFrequency"));
    co_return secondary;
}

QCoro::Task<void> RecordingRadio::setSecondaryFrequency(qint64 hz)
{
    record(QStringLiteral("setSecondaryFrequency"), {text(hz)});
    co_return;
}

QCoro::Task<void> RecordingRadio::setSplitTransmit(bool on)
{
    record(QStringLiteral("setSplitTransmit"), {text(on)});
    co_return;
}

QCoro::Task<void> RecordingRadio::setReceiveVFO(int vfo)
{
    record(QStringLiteral("setReceiveVFO"), {text(qint64(vfo))});
    co_return;
}

QCoro::Task<int> RecordingRadio::cwSpeed()
{
    record(QStringLiteral("cwSpeed"));
    co_return speed;
}

QCoro::Task<void> RecordingRadio::setCWSpeed(int wordsPerMinute)
{
    record(QStringLiteral("setCWSpeed"), {text(qint64(wordsPerMinute))});
    co_return;
}

QCoro::Task<void> RecordingRadio::sendCW(QString cw, qint64 client)
{
    keyedFor.append(client);
    // The client is marked as having sent CW before record() can throw, so even a failed send is
    // cleared by makeSafe.
    sentCW.insert(client);
    record(QStringLiteral("sendCW"), {cw});
    co_return;
}

QCoro::Task<void> RecordingRadio::clearCW(qint64 client)
{
    keyedFor.append(client);
    record(QStringLiteral("clearCW"));
    co_return;
}

QCoro::Task<void> RecordingRadio::setTransmit(CATTransmitMode mode, qint64 client)
{
    // Every mode keys, because on is passed as true; only setTransmit(false, client) unkeys.
    co_await transmit(QStringLiteral("setTransmit"), text(mode), true, client);
}

QCoro::Task<void> RecordingRadio::setRIT(bool enabled, int offsetHz, std::optional<QString> vfo)
{
    record(QStringLiteral("setRIT"), {text(enabled), text(qint64(offsetHz)), text(vfo)});
    co_return;
}

QCoro::Task<void> RecordingRadio::setXIT(bool enabled, int offsetHz, std::optional<QString> vfo)
{
    record(QStringLiteral("setXIT"), {text(enabled), text(qint64(offsetHz)), text(vfo)});
    co_return;
}

QCoro::Task<void> RecordingRadio::setRFPower(int watts)
{
    record(QStringLiteral("setRFPower"), {text(qint64(watts))});
    co_return;
}

QCoro::Task<void> RecordingRadio::performStationAction(RemoteStationAction action)
{
    record(QStringLiteral("performStationAction"), {rawValue(action)});
    co_return;
}

QCoro::Task<void> RecordingRadio::addSpot(FlexSpot spot)
{
    record(QStringLiteral("addSpot"), {spot.callsign()});
    co_return;
}

QCoro::Task<bool> RecordingRadio::makeSafe(ClientActivity activity)
{
    // A failed CW clear is swallowed. makeSafe still goes on to unkey, and its result reflects
    // only the unkey.
    if (sentCW.contains(activity.identity)) {
        try {
            co_await clearCW(activity.identity);
        } catch (...) {
        }
    }
    // A client that never keyed, or whose unkey has landed, needs no unkey and gets true with no
    // further call.
    if (!keyedBy.contains(activity.identity))
        co_return true;
    try {
        co_await setTransmit(false, activity.identity);
    } catch (...) {
        // false reports that the unkey failed. The client stays in keyedBy, so another makeSafe
        // will unkey again.
        co_return false;
    }
    co_return true;
}

} // namespace kivo::test
