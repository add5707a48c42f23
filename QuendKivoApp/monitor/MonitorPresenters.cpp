/*
 * Turns radio snapshots and remote station status into the texts and colours of the station
 * monitor, each as a pure function the widgets call on refresh. Missing values yield dash
 * placeholders, and the `stale` flags switch readings to their LAST forms or prefix them through
 * staleMarked.
 */
#include "QuendKivoApp/monitor/MonitorPresenters.h"

#include "KivoCore/support/Numbers.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/model/StationRules.h"

namespace kivo {

namespace {

const QString missingFrequency = QStringLiteral("--.---.--- MHz");

// "%lld.%03lld.%03lld" of MHz, kHz and Hz, without the locale.
QString dottedFrequency(qint64 hz)
{
    // For 14074000 Hz the parts are 14, 074 and 000, the last two zero-padded to three digits.
    return QString::number(hz / 1000000) + QLatin1Char('.') + zeroPadded((hz % 1000000) / 1000, 3) + QLatin1Char('.')
           + zeroPadded(hz % 1000, 3);
}

QColor secondary()
{
    return platformColor(PlatformColor::Secondary, Appearance::Dark);
}

} // namespace

QString formatFrequency(std::optional<qint64> frequencyHz)
{
    if (!frequencyHz || *frequencyHz < 1)
        return missingFrequency;
    return dottedFrequency(*frequencyHz) + QStringLiteral(" MHz");
}

QString headerFrequencyText(const RadioVFO &vfo)
{
    return vfo.letter + QLatin1Char(' ') + dottedFrequency(vfo.frequencyHz);
}

QColor headerFrequencyColor(const RadioSnapshot &snapshot, const RadioVFO &vfo)
{
    // Red only while the radio transmits on this VFO; otherwise cyan, dimmed to 65% for a VFO that
    // is not receiving.
    if (snapshot.isTransmitting && vfo.isTransmit)
        return platformColor(PlatformColor::Red, Appearance::Dark);
    return withOpacity(MonitorPalette::cyan(), vfo.isReceive ? 1.0 : 0.65);
}

QString headerDetail(const std::optional<RadioSnapshot> &snapshot, const std::optional<RemoteStationStatus> &status,
                     bool stale)
{
    const QString dash = QStringLiteral("--");
    // Fields join with " | " in the order mode, band, route alignment, interlock; a missing status
    // reads "unknown" for the route and "--" elsewhere.
    return staleMarked(QStringList{snapshot ? snapshot->mode : dash, status ? status->band : dash,
                                   status ? status->routeAlignment : QStringLiteral("unknown"),
                                   status ? status->interlockState : dash}
                           .join(QStringLiteral(" | ")),
                       stale);
}

ConnectionBadge connectionBadge(bool radioConnected, bool agentConnected,
                                const std::optional<RadioSnapshot> &snapshot, bool leftKeyed)
{
    const QColor onAir = srgb(0.72, 0.11, 0.11);
    // Checks run in priority order: live transmission, a possibly keyed radio after a stop,
    // receive, an agent without a radio shown as STALE, then OFFLINE.
    if (radioConnected && snapshot && snapshot->isTransmitting)
        return {QStringLiteral("TX"), onAir};
    if (!radioConnected && leftKeyed)
        return {QStringLiteral("TX?"), onAir};
    if (radioConnected)
        return {QStringLiteral("RX"), srgb(0.09, 0.40, 0.20)};
    if (agentConnected)
        return {QStringLiteral("STALE"), withOpacity(MonitorPalette::amber(), 0.72)};
    return {QStringLiteral("OFFLINE"), srgb(0.28, 0.33, 0.41)};
}

QString vfoText(const std::optional<RadioSnapshot> &snapshot, const QString &letter)
{
    // The VFO lookup needs a snapshot; with none, or with no VFO of that letter, only the dashes
    // follow the letter.
    const std::optional<RadioVFO> vfo = snapshot ? snapshot->vfo(letter) : std::nullopt;
    if (!vfo)
        return QStringLiteral("VFO ") + letter + QStringLiteral("  --");
    return QStringLiteral("VFO ") + letter + QStringLiteral("  ") + formatFrequency(vfo->frequencyHz)
           + QStringLiteral("  ") + vfo->mode;
}

QString txPowerText(const std::optional<RemoteStationStatus> &status, bool stale)
{
    if (!status || !status->txPowerWatts)
        return QStringLiteral("--");
    return formatFixed(*status->txPowerWatts, 0) + (stale ? QStringLiteral(" W LAST") : QStringLiteral(" W"));
}

QString swrText(const std::optional<RemoteStationStatus> &status, bool stale)
{
    if (!status || !status->swr)
        return QStringLiteral("--");
    // LIVE needs both a live SWR reading and a fresh station state; if either is missing the
    // reading shows LAST.
    return formatFixed(*status->swr, 2)
           + (status->swrIsLive && !stale ? QStringLiteral(" LIVE") : QStringLiteral(" LAST"));
}

QColor swrTint(const std::optional<RemoteStationStatus> &status)
{
    if (!status || !status->swr)
        return secondary();
    // Thresholds are inclusive: 3.0 and above turns light red, 2.0 up to just under 3.0 amber, and
    // lower values green.
    if (*status->swr >= 3.0)
        return srgb(1.00, 0.64, 0.64);
    if (*status->swr >= 2.0)
        return MonitorPalette::amber();
    return MonitorPalette::green();
}

QString rfDriveText(const std::optional<RadioSnapshot> &snapshot, bool stale)
{
    if (!snapshot || !snapshot->rfPowerWatts)
        return QStringLiteral("-- W");
    return QString::number(*snapshot->rfPowerWatts) + (stale ? QStringLiteral(" W LAST") : QStringLiteral(" W"));
}

QColor amplifierTint(const RemoteStationStatus &status)
{
    // Matching is case-sensitive on the summary text, so only an upper-case OPERATE shows green.
    return status.kpaSummary.contains(QStringLiteral("OPERATE")) ? MonitorPalette::green() : MonitorPalette::amber();
}

QColor tunerTint(const RemoteStationStatus &status)
{
    return status.katSummary.contains(QStringLiteral("tuning")) ? MonitorPalette::amber() : MonitorPalette::cyan();
}

QString routeDetailText(const RemoteStationStatus &status)
{
    // Copies the detail and swaps each right arrow (U+2192) for a single right angle quote
    // (U+203A).
    return QString(status.routeDetail).replace(QChar(0x2192), QChar(0x203A));
}

QColor routeTint(const RemoteStationStatus &status)
{
    // Only a route alignment equal to "confirmed", ignoring case, shows green.
    return status.routeAlignment.toLower() == QStringLiteral("confirmed") ? MonitorPalette::green()
                                                                          : MonitorPalette::amber();
}

QString footerText(const std::optional<QDateTime> &lastSnapshotAt, const std::optional<RemoteStationStatus> &status,
                   const QLocale &locale)
{
    QString time = QStringLiteral("--:--:--");
    if (lastSnapshotAt) {
        // A short format without a seconds field gets ":ss" after its minutes, so "HH:mm" becomes
        // "HH:mm:ss".
        QString format = locale.timeFormat(QLocale::ShortFormat);
        if (!format.contains(QLatin1Char('s')))
            format.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
        time = locale.toString(lastSnapshotAt->toLocalTime().time(), format);
    }
    // Strips each "ALARM " from the summary, so "ALARM clear" reads "clear"; without a status the
    // alarms read "unknown" and commissioned reads False.
    const QString alarms = status ? QString(status->alarmSummary).remove(QStringLiteral("ALARM "))
                                  : QStringLiteral("unknown");
    const bool commissioned = status && status->commissioned;
    return QStringLiteral("Updated ") + time + QStringLiteral(" | alarms ") + alarms
           + QStringLiteral(" | commissioned ") + (commissioned ? QStringLiteral("True") : QStringLiteral("False"));
}

std::optional<QDateTime> footerTime(const std::optional<QDateTime> &lastSnapshotAt,
                                    const std::optional<RadioSnapshot> &snapshot, bool stale)
{
    if (!stale)
        return lastSnapshotAt;
    // While stale, a missing snapshot gives no time, so footerText shows "--:--:--".
    return snapshot ? snapshot->transportReceivedAt : std::nullopt;
}

} // namespace kivo
