/*
 * Answers one rigctl text command per call against a RadioControlling backend. handle trims the
 * line, takes a fresh snapshot and hands both to answer. Any exception along the way becomes the
 * failure reply. The queries f, m and t are answered from the snapshot, while F, M and T write
 * through the backend. Mode names are translated between packet and digital forms in both
 * directions. Keying is attributed to the client's activity identity and is refused unless
 * transmitting was allowed at construction.
 */
#include "KivoCore/radio/RigCtlCommandProcessor.h"

#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/Text.h"

namespace kivo {

namespace {
// Hamlib's report lines: success, general failure, and the reply for a command not understood
// here.
const QString succeeded = QStringLiteral("RPRT 0\n");
const QString failed = QStringLiteral("RPRT -1\n");
const QString unknownCommand = QStringLiteral("RPRT -4\n");

// Hamlib's packet modes are the radio's digital modes.
QString backendMode(const QString &rigCtlName)
{
    const QString name = upperCased(rigCtlName);
    if (name == QLatin1StringView("PKTUSB"))
        return QStringLiteral("DIGU");
    if (name == QLatin1StringView("PKTLSB"))
        return QStringLiteral("DIGL");
    return name;
}
} // namespace

RigCtlCommandProcessor::RigCtlCommandProcessor(std::shared_ptr<RadioControlling> radio, bool allowTransmit)
    : m_radio(std::move(radio)), m_allowTransmit(allowTransmit)
{
}

QCoro::Task<QString> RigCtlCommandProcessor::handle(QString line, std::shared_ptr<ClientActivity> activity)
{
    // A caller without an activity gets a fresh one, so activity->identity below can always be
    // read.
    if (!activity)
        activity = std::make_shared<ClientActivity>();
    try {
        // The snapshot is taken before every command, writes included, so a failing snapshot fails
        // even a write with the plain failure reply.
        const RadioSnapshot snapshot = co_await m_radio->snapshot();
        const QString result = co_await answer(trimmed(line), snapshot, activity);
        co_return result;
    } catch (...) {
        // The client only ever learns that the command failed.
    }
    co_return failed;
}

QCoro::Task<QString> RigCtlCommandProcessor::answer(QString line, RadioSnapshot snapshot,
                                                    std::shared_ptr<ClientActivity> activity)
{
    // A local copy of the shared pointer keeps the backend alive across the awaits below, even if
    // the processor goes away meanwhile.
    const auto radio = m_radio;

    if (line == QLatin1StringView("f"))
        co_return snapshot.isConnected ? zeroPadded(snapshot.frequencyHz, 1) + QLatin1Char('\n') : failed;
    if (line == QLatin1StringView("m"))
        co_return snapshot.isConnected ? rigCtlMode(snapshot.mode) + QLatin1StringView("\n0\n") : failed;
    if (line == QLatin1StringView("t"))
        co_return snapshot.isTransmitting ? QStringLiteral("1\n") : QStringLiteral("0\n");
    if (line == QLatin1StringView("\\get_info"))
        co_return QStringLiteral("Quend-Kivo\n");

    // Everything after the command letter and its space, e.g. "14074000" for "F 14074000"; lines
    // shorter than two characters give an empty argument.
    const QString argument = line.mid(2);
    if (line.startsWith(QLatin1StringView("F "))) {
        const auto hz = parseStrictInteger(argument);
        // Zero, negative and non-numeric frequencies fail without touching the radio.
        if (!hz || *hz < 1)
            co_return failed;
        co_await radio->setFrequency(*hz);
        co_return succeeded;
    }
    if (line.startsWith(QLatin1StringView("M "))) {
        // "M <mode> [passband]": the passband is ignored.
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            co_return unknownCommand;
        // For example, "M PKTUSB 3000" sets "DIGU"; other names go through upper-cased.
        co_await radio->setMode(backendMode(pieces.at(1)));
        co_return succeeded;
    }
    if (line.startsWith(QLatin1StringView("T "))) {
        // Hamlib's PTT values: 0 off, 1 on, 2 on from the microphone, 3 on for data.
        static const QStringList values{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                        QStringLiteral("3")};
        // The index in the list is the PTT value itself, so "T 2" gives 2; any other text, such as
        // "T 4" or "T on", fails.
        const qsizetype value = values.indexOf(argument);
        if (value < 0)
            co_return failed;
        const bool key = value > 0;
        // Unkeying is never refused.
        if (key && !m_allowTransmit)
            co_return failed;
        // Values 2 and 3 key in the microphone or data mode; 1 and 0 key or unkey plainly.
        if (value == 2)
            co_await radio->setTransmit(CATTransmitMode::Microphone, activity->identity);
        else if (value == 3)
            co_await radio->setTransmit(CATTransmitMode::Data, activity->identity);
        else
            co_await radio->setTransmit(key, activity->identity);
        co_return succeeded;
    }
    co_return unknownCommand;
}

// The inverse of backendMode for reads, which also folds NFM and DFM to "FM", so such a mode read
// back and written again becomes "FM".
QString RigCtlCommandProcessor::rigCtlMode(const QString &mode)
{
    const QString name = upperCased(mode);
    if (name == QLatin1StringView("DIGU"))
        return QStringLiteral("PKTUSB");
    if (name == QLatin1StringView("DIGL"))
        return QStringLiteral("PKTLSB");
    if (name == QLatin1StringView("NFM") || name == QLatin1StringView("DFM"))
        return QStringLiteral("FM");
    return name;
}

} // namespace kivo
