/*
 * Answers Kenwood-style CAT text commands for one client on top of a shared RadioControlling
 * backend. handle trims the command, takes one snapshot and passes both to answer, which matches
 * whole read commands and the transmit switches; anything unmatched goes to answerSet, which picks
 * a setter by the two-letter prefix and the command's length. Each setter checks its argument and
 * returns the backend call to await, or nothing, which becomes the error reply "?;". Keying, CW
 * text, XIT and power changes are refused when transmit is not allowed, while RX is always
 * honoured. The only state kept between commands is the auto-information value.
 */
#include "KivoCore/radio/CATCommandProcessor.h"

#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/Text.h"

#include <QHash>

#include <limits>

namespace kivo {

namespace {
// The one error answer for any refused, malformed or failed command; noReply means the client gets
// nothing back, as for accepted set commands.
const QString errorReply = QStringLiteral("?;");
const std::optional<QString> noReply;

// Frequencies are always 11 digits, e.g. 14,074,000 Hz as 00014074000.
constexpr int frequencyDigits = 11;
// The largest frequency the fixed-width answers can carry.
constexpr qint64 maximumFrequencyHz = 99'999'999'999;
constexpr int maximumCWTextLength = 128;
constexpr int minimumCWSpeed = 5;
constexpr int maximumCWSpeed = 100;

// Fixed-width answer, e.g. reply("KS", 25, 3) gives "KS025;".
QString reply(QLatin1StringView letters, qint64 value, int width)
{
    return letters + zeroPadded(value, width) + QLatin1Char(';');
}

QString flag(QLatin1StringView letters, bool on)
{
    return letters + (on ? QLatin1StringView("1;") : QLatin1StringView("0;"));
}

// An integer within [minimum, maximum], or nothing.
std::optional<qint64> integerIn(const QString &text, qint64 minimum, qint64 maximum)
{
    // Unparsable and out-of-range text both yield nothing, so callers turn either into "?;".
    const auto value = parseStrictInteger(text);
    if (!value || *value < minimum || *value > maximum)
        return std::nullopt;
    return value;
}

// A snapshot without VFO B counts as false, which makes A the default everywhere.
bool vfoBIs(const RadioSnapshot &snapshot, bool RadioVFO::*field)
{
    const auto b = snapshot.vfo(QStringLiteral("B"));
    return b && (*b).*field;
}

// VFO B when it receives, else VFO A; nothing when that VFO is missing.
std::optional<RadioVFO> receiveVFO(const RadioSnapshot &snapshot)
{
    const bool onB = vfoBIs(snapshot, &RadioVFO::isReceive);
    return snapshot.vfo(onB ? QStringLiteral("B") : QStringLiteral("A"));
}

bool isSwitch(const QString &argument)
{
    // Only exactly "0" or "1"; "01" or " 1" are refused.
    return argument == QLatin1StringView("0") || argument == QLatin1StringView("1");
}

// Blanks are tabs and the Unicode space separators, not line breaks.
QString withoutLeadingBlanks(const QString &text)
{
    // Only leading blanks are dropped, e.g. " CQ TEST" becomes "CQ TEST"; trailing ones stay.
    qsizetype start = 0;
    while (start < text.size()
           && (text.at(start) == QLatin1Char('\t') || text.at(start).category() == QChar::Separator_Space))
        ++start;
    return text.mid(start);
}
} // namespace

CATCommandProcessor::CATCommandProcessor(std::shared_ptr<RadioControlling> radio, bool allowTransmit)
    : m_radio(std::move(radio)), m_allowTransmit(allowTransmit)
{
}

QCoro::Task<std::optional<QString>> CATCommandProcessor::handle(QString command,
                                                                std::shared_ptr<ClientActivity> activity)
{
    // A missing activity gets a fresh one, so transmit and CW calls still receive an identity.
    if (!activity)
        activity = std::make_shared<ClientActivity>();
    const QString request = trimmed(command);
    // A blank or whitespace-only command gets no answer at all.
    if (request.isEmpty())
        co_return noReply;
    try {
        // The snapshot is read once per command; the field answers below come from it, while the
        // frequency answers ask the backend again.
        const RadioSnapshot snapshot = co_await m_radio->snapshot();
        const Answer result = co_await answer(request, snapshot, activity);
        co_return result;
    } catch (...) {
        // Whatever the backend reported, the client only ever sees "?;".
    }
    co_return errorReply;
}

QCoro::Task<CATCommandProcessor::Answer> CATCommandProcessor::answer(QString request, RadioSnapshot snapshot,
                                                                     std::shared_ptr<ClientActivity> activity)
{
    // A local owner keeps the backend alive across every await below.
    const auto radio = m_radio;
    // Matching is case-insensitive, but request keeps its case so CW text reaches the keyer as
    // typed.
    const QString command = upperCased(request);
    const bool connected = snapshot.isConnected;

    // Fixed identity and power answers, given even while disconnected.
    if (command == QLatin1StringView("ID"))
        co_return QStringLiteral("ID019;");
    if (command == QLatin1StringView("PS"))
        co_return QStringLiteral("PS1;");
    // AI reports the value last set, one digit wide.
    if (command == QLatin1StringView("AI"))
        co_return reply(QLatin1StringView("AI"), m_autoInformation, 1);
    if (command == QLatin1StringView("FA")) {
        if (!connected)
            co_return errorReply;
        const auto hz = co_await radio->primaryFrequency();
        // e.g. 7,074,000 Hz gives "FA00007074000;"; a backend with no frequency gives "?;".
        co_return hz ? reply(QLatin1StringView("FA"), *hz, frequencyDigits) : errorReply;
    }
    if (command == QLatin1StringView("FB")) {
        // B falls back to A on a radio without VFO B; both are read even
        // while disconnected.
        const auto secondary = co_await radio->secondaryFrequency();
        const auto primary = co_await radio->primaryFrequency();
        // With SmartLinkRadioClient, whose secondary is always none, FB therefore repeats the
        // primary frequency.
        const auto hz = secondary ? secondary : primary;
        if (!connected || !hz)
            co_return errorReply;
        co_return reply(QLatin1StringView("FB"), *hz, frequencyDigits);
    }
    // FR1 and FT1 mean VFO B receives or transmits; a missing B reads as 0.
    if (command == QLatin1StringView("FR"))
        co_return connected ? flag(QLatin1StringView("FR"), vfoBIs(snapshot, &RadioVFO::isReceive)) : errorReply;
    if (command == QLatin1StringView("FT"))
        co_return connected ? flag(QLatin1StringView("FT"), vfoBIs(snapshot, &RadioVFO::isTransmit)) : errorReply;
    if (command == QLatin1StringView("KS")) {
        // KS answers without a connection check, e.g. "KS025;" from a backend reporting 25.
        const int speed = co_await radio->cwSpeed();
        co_return reply(QLatin1StringView("KS"), speed, 3);
    }
    if (command == QLatin1StringView("IF")) {
        if (!connected)
            co_return errorReply;
        co_return informationResponse(snapshot);
    }
    if (command == QLatin1StringView("MD")) {
        if (!connected)
            co_return errorReply;
        // Unknown mode names fall back to 2 in kenwoodMode.
        co_return reply(QLatin1StringView("MD"), kenwoodMode(snapshot.mode), 1);
    }
    if (command == QLatin1StringView("RT") || command == QLatin1StringView("XT")) {
        // RT and XT read the receive VFO's switch; disconnected or without that VFO the answer is
        // "?;".
        const auto vfo = connected ? receiveVFO(snapshot) : std::nullopt;
        if (!vfo)
            co_return errorReply;
        const bool on = command == QLatin1StringView("RT") ? vfo->ritEnabled : vfo->xitEnabled;
        co_return flag(command == QLatin1StringView("RT") ? QLatin1StringView("RT") : QLatin1StringView("XT"), on);
    }
    if (command == QLatin1StringView("PC")) {
        // e.g. 100 W gives "PC100;"; a snapshot without a power reading answers "?;".
        if (!connected || !snapshot.rfPowerWatts)
            co_return errorReply;
        co_return reply(QLatin1StringView("PC"), *snapshot.rfPowerWatts, 3);
    }
    if (command == QLatin1StringView("TX") || command == QLatin1StringView("TX0")
        || command == QLatin1StringView("TX1") || command == QLatin1StringView("TX2")) {
        if (!m_allowTransmit)
            co_return errorReply;
        // TX and TX0 key for microphone, TX1 for data, TX2 for tune, each passed with this
        // client's identity and answered with nothing.
        const CATTransmitMode mode = command == QLatin1StringView("TX2")   ? CATTransmitMode::Tune
                                     : command == QLatin1StringView("TX1") ? CATTransmitMode::Data
                                                                           : CATTransmitMode::Microphone;
        co_await radio->setTransmit(mode, activity->identity);
        co_return noReply;
    }
    if (command == QLatin1StringView("RX")) {
        // Unkeying is never refused.
        co_await radio->setTransmit(false, activity->identity);
        co_return noReply;
    }

    // Everything not matched whole, e.g. "FA00014074000" or "ai1", is a set command; the original
    // request goes along to keep the argument's case.
    const Answer result = co_await answerSet(request, command, snapshot, activity);
    co_return result;
}

QCoro::Task<CATCommandProcessor::Answer> CATCommandProcessor::answerSet(QString request, QString command,
                                                                        RadioSnapshot snapshot,
                                                                        std::shared_ptr<ClientActivity> activity)
{
    const auto radio = m_radio;
    // Counts the characters of the whole command, prefix included: "AI1" is 3, "PC050" is 5.
    const qsizetype length = characterCount(request);
    // The argument is taken from request, not command, so its case survives.
    const QString argument = request.mid(2);
    const QString prefix = command.left(2);

    BackendCall call;
    // AI is the only set command handled here without the backend.
    if (prefix == QLatin1StringView("AI") && length == 3)
        co_return setAutoInformation(argument) ? noReply : errorReply;
    else if (prefix == QLatin1StringView("FA") && length >= 3)
        call = setFrequency(argument);
    else if (prefix == QLatin1StringView("FB") && length >= 3)
        call = setSecondaryFrequency(argument);
    else if (prefix == QLatin1StringView("MD") && length >= 3)
        call = setMode(argument);
    else if (prefix == QLatin1StringView("KS") && length >= 3)
        call = setCWSpeed(argument);
    else if (prefix == QLatin1StringView("FR") && length == 3)
        call = setReceiveVFO(argument);
    else if (prefix == QLatin1StringView("FT") && length == 3)
        call = setTransmitVFO(argument);
    else if (prefix == QLatin1StringView("KY") && argument.isEmpty())
        co_return QStringLiteral("KY0;"); // asks for the keyer's state: never refused
    else if (prefix == QLatin1StringView("KY"))
        call = handleCW(argument, activity);
    else if (prefix == QLatin1StringView("RT") && length == 3)
        call = setRIT(argument, snapshot);
    else if (prefix == QLatin1StringView("XT") && length == 3)
        call = setXIT(argument, snapshot);
    else if (prefix == QLatin1StringView("PC") && length == 5)
        call = setRFPower(argument);

    // Nothing matched, or the setter refused its argument.
    if (!call)
        co_return errorReply;
    // The backend call is awaited here; an exception from it reaches handle and becomes "?;".
    co_await std::move(*call);
    co_return noReply;
}

bool CATCommandProcessor::setAutoInformation(const QString &argument)
{
    // Only remembered and echoed: nothing is ever sent unsolicited.
    const auto value = integerIn(argument, 0, 2);
    // AI0 to AI2 are accepted, e.g. "AI1" stores 1; "AI3" is refused and keeps the old value.
    if (value)
        m_autoInformation = int(*value);
    return value.has_value();
}

CATCommandProcessor::BackendCall CATCommandProcessor::setFrequency(const QString &argument)
{
    // FA takes any length that parses within 1 to 99,999,999,999 Hz, e.g. "FA7074000"; FB below
    // demands all 11 digits.
    const auto hz = integerIn(argument, 1, maximumFrequencyHz);
    if (!hz)
        return std::nullopt;
    return m_radio->setPrimaryFrequency(*hz);
}

CATCommandProcessor::BackendCall CATCommandProcessor::setSecondaryFrequency(const QString &argument)
{
    // FB needs exactly 11 characters, e.g. "FB00014074000".
    const auto hz = argument.size() == frequencyDigits ? integerIn(argument, 1, maximumFrequencyHz) : std::nullopt;
    if (!hz)
        return std::nullopt;
    return m_radio->setSecondaryFrequency(*hz);
}

CATCommandProcessor::BackendCall CATCommandProcessor::setMode(const QString &argument)
{
    // Only codes in flexMode's table are accepted; "MD8" or "MD0" are refused.
    const auto mode = flexMode(argument);
    if (!mode)
        return std::nullopt;
    return m_radio->setMode(*mode);
}

CATCommandProcessor::BackendCall CATCommandProcessor::setCWSpeed(const QString &argument)
{
    // Exactly three digits from 005 to 100: "KS025" sets 25, while "KS25" and "KS004" are refused.
    const auto speed = argument.size() == 3 ? integerIn(argument, minimumCWSpeed, maximumCWSpeed) : std::nullopt;
    if (!speed)
        return std::nullopt;
    return m_radio->setCWSpeed(int(*speed));
}

CATCommandProcessor::BackendCall CATCommandProcessor::setReceiveVFO(const QString &argument)
{
    const auto vfo = integerIn(argument, 0, 1);
    if (!vfo)
        return std::nullopt;
    // FR0 selects VFO A for receive and FR1 VFO B, passed on as 0 or 1.
    return m_radio->setReceiveVFO(int(*vfo));
}

CATCommandProcessor::BackendCall CATCommandProcessor::setTransmitVFO(const QString &argument)
{
    const auto vfo = integerIn(argument, 0, 1);
    if (!vfo)
        return std::nullopt;
    // FT1 turns split transmit on and FT0 turns it off.
    return m_radio->setSplitTransmit(*vfo == 1);
}

CATCommandProcessor::BackendCall CATCommandProcessor::handleCW(const QString &argument,
                                                               const std::shared_ptr<ClientActivity> &activity)
{
    // The blank between "KY" and the text counts towards the limit.
    if (!m_allowTransmit || characterCount(argument) > maximumCWTextLength)
        return std::nullopt;
    // The leading blank is stripped only after the length check: a blank plus 127 characters
    // passes and sends those 127.
    return m_radio->sendCW(withoutLeadingBlanks(argument), activity->identity);
}

CATCommandProcessor::BackendCall CATCommandProcessor::setRIT(const QString &argument, const RadioSnapshot &snapshot)
{
    // Uses the receive VFO of the snapshot taken for this command; there is no connection check,
    // but a missing VFO refuses.
    const auto vfo = receiveVFO(snapshot);
    if (!vfo || !isSwitch(argument))
        return std::nullopt;
    // Only switches RIT: the offset stays what the radio has.
    return m_radio->setRIT(argument == QLatin1StringView("1"), vfo->ritOffsetHz, vfo->letter);
}

CATCommandProcessor::BackendCall CATCommandProcessor::setXIT(const QString &argument, const RadioSnapshot &snapshot)
{
    const auto vfo = receiveVFO(snapshot);
    // XIT, unlike RIT, is refused when transmit is not allowed.
    if (!m_allowTransmit || !vfo || !isSwitch(argument))
        return std::nullopt;
    // Like RIT, only the switch changes; the offset is passed back as read.
    return m_radio->setXIT(argument == QLatin1StringView("1"), vfo->xitOffsetHz, vfo->letter);
}

CATCommandProcessor::BackendCall CATCommandProcessor::setRFPower(const QString &argument)
{
    // The length check in answerSet makes this three digits: "PC050" sets 50 W, "PC000" is
    // refused.
    const auto watts = integerIn(argument, 1, std::numeric_limits<int>::max());
    if (!m_allowTransmit || !watts)
        return std::nullopt;
    return m_radio->setRFPower(int(*watts));
}

int CATCommandProcessor::kenwoodMode(const QString &mode)
{
    static const QHash<QString, int> digits{
        {QStringLiteral("LSB"), 1},    {QStringLiteral("USB"), 2},    {QStringLiteral("CW"), 3},
        {QStringLiteral("FM"), 4},     {QStringLiteral("NFM"), 4},    {QStringLiteral("DFM"), 4},
        {QStringLiteral("PKTFM"), 4},  {QStringLiteral("AM"), 5},     {QStringLiteral("SAM"), 5},
        {QStringLiteral("DIGL"), 6},   {QStringLiteral("PKTLSB"), 6}, {QStringLiteral("RTTY"), 6},
        {QStringLiteral("RTTYR"), 6},  {QStringLiteral("CWR"), 7},    {QStringLiteral("DIGU"), 9},
        {QStringLiteral("PKTUSB"), 9},
    };
    // Names are matched upper-cased; any other, e.g. "DSB", reads as 2.
    return digits.value(upperCased(mode), 2);
}

std::optional<QString> CATCommandProcessor::flexMode(const QString &kenwoodCode)
{
    // The reverse map has one name per code, so "MD4" always sets FM and "MD6" RTTY, though
    // several names read back as those codes.
    static const QHash<QString, QString> names{
        {QStringLiteral("1"), QStringLiteral("LSB")}, {QStringLiteral("2"), QStringLiteral("USB")},
        {QStringLiteral("3"), QStringLiteral("CW")},  {QStringLiteral("4"), QStringLiteral("FM")},
        {QStringLiteral("5"), QStringLiteral("AM")},  {QStringLiteral("6"), QStringLiteral("RTTY")},
        {QStringLiteral("7"), QStringLiteral("CWR")}, {QStringLiteral("9"), QStringLiteral("DIGU")},
    };
    const auto found = names.constFind(kenwoodCode);
    if (found == names.constEnd())
        return std::nullopt;
    return *found;
}

QString CATCommandProcessor::informationResponse(const RadioSnapshot &snapshot)
{
    const bool receiveOnB = vfoBIs(snapshot, &RadioVFO::isReceive);
    const bool transmitOnB = vfoBIs(snapshot, &RadioVFO::isTransmit);
    // Split means receive and transmit sit on different VFOs, e.g. receive A, transmit B.
    const bool split = receiveOnB != transmitOnB;
    // Keyed in split, a Kenwood describes the VFO that transmits, and Hamlib
    // reads the VFO field that way: describing the receiver would make a
    // logger's retune move the transmitter.
    const bool describesTransmit = split && snapshot.isTransmitting;
    qint64 frequencyHz = snapshot.frequencyHz;
    QString mode = snapshot.mode;
    if (describesTransmit) {
        const auto transmitter = snapshot.vfo(transmitOnB ? QStringLiteral("B") : QStringLiteral("A"));
        // A missing transmit VFO falls back to the snapshot's transmit frequency and keeps the
        // receive mode.
        frequencyHz = transmitter ? transmitter->frequencyHz : snapshot.transmitFrequencyHz;
        if (transmitter)
            mode = transmitter->mode;
    }
    // The VFO digit follows whichever VFO the frequency describes.
    const bool describesB = describesTransmit ? transmitOnB : receiveOnB;

    // Kenwood's 38-character layout, which Hamlib's Kenwood backends read:
    // frequency, RIT/XIT fields left blank and zero, TX flag, mode, the VFO
    // at position 30, scan, the split flag at position 32, tone and shift
    // fields zero.
    return QLatin1StringView("IF") + zeroPadded(frequencyHz, frequencyDigits) + QLatin1StringView("     +000000000")
           + (snapshot.isTransmitting ? QLatin1Char('1') : QLatin1Char('0')) + zeroPadded(kenwoodMode(mode), 1)
           + (describesB ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('0')
           + (split ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1StringView("0000;");
}

} // namespace kivo
