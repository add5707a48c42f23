/*
 * Implements the station-panel rules as free functions over plain values: band list editing,
 * antenna names, row layout, control enabling and status wording. None keeps state, and the
 * advisory text is built by layering agentAdvisory over joinedInhibitors and staleMarked.
 */
#include "QuendKivoApp/model/StationRules.h"

#include "KivoCore/agent/RemoteStationConfiguration.h"

#include <algorithm>
#include <climits>

namespace kivo {

QStringList withBandMembership(const QStringList &list, const QString &band, bool on)
{
    QStringList result = list;
    result.removeAll(band);
    if (on)
        result.append(band);
    const QStringList &bands = RemoteStationConfiguration::bands();
    const auto position = [&bands](const QString &name) {
        const qsizetype index = bands.indexOf(name);
        // Names absent from the band table rank at LLONG_MAX, and the stable sort keeps such names
        // in their original relative order after every known band.
        return index < 0 ? LLONG_MAX : qint64(index);
    };
    std::stable_sort(result.begin(), result.end(),
                     [&](const QString &a, const QString &b) { return position(a) < position(b); });
    return result;
}

QString katAntennaName(const QMap<QString, QString> &names, int output)
{
    const QString key = QString::number(output);
    return names.contains(key) ? names.value(key) : QStringLiteral("KAT ANT") + key;
}

int boxesPerRow(const QList<int> &minimumWidths, int spacing, int width)
{
    // Tries column counts from the box count down to two, where box i falls in column i % columns.
    // With widths {40, 60, 50} and spacing 8, three columns need 16 + 150 = 166, and two columns
    // need 8 + 50 + 60 = 118.
    for (int columns = int(minimumWidths.size()); columns > 1; --columns) {
        int needed = spacing * (columns - 1);
        for (int column = 0; column < columns; ++column) {
            int widest = 0;
            for (int box = column; box < minimumWidths.size(); box += columns)
                widest = std::max(widest, minimumWidths[box]);
            needed += widest;
        }
        if (needed <= width)
            return columns;
    }
    return 1;
}

StationControls stationControls(bool loaded, bool busy, bool isRunning)
{
    // Editing and saving need loaded settings, and reload needs a running station; all three are
    // off while busy.
    return {loaded && !busy, !busy && isRunning, !busy && loaded};
}

RemotePanelControls remotePanelControls(bool isRadioConnected, bool fullControl,
                                        std::optional<RemoteStationAction> amplifier,
                                        const std::function<bool(RemoteStationAction)> &allowed)
{
    // Offsets and power apply only with a connected radio under full control, whereas tune and
    // cancel rest on `allowed` alone.
    const bool control = isRadioConnected && fullControl;
    return {control,
            control,
            amplifier,
            amplifier && allowed(*amplifier),
            allowed(RemoteStationAction::Tune),
            allowed(RemoteStationAction::Cancel)};
}

QString staleMarked(const QString &text, bool stale)
{
    // In front, where a line cut short at its end keeps it.
    return stale ? QStringLiteral("STALE \u00B7 ") + text : text;
}

QString joinedInhibitors(const QStringList &inhibitors)
{
    QStringList entries = inhibitors;
    // The loop stops before the last entry, so only entries followed by a separator lose a period
    // and the final entry keeps its own.
    for (qsizetype i = 0; i + 1 < entries.size(); ++i)
        if (entries[i].endsWith(QLatin1Char('.')))
            entries[i].chop(1);
    return entries.join(QStringLiteral("; "));
}

QString agentAdvisory(const QStringList &inhibitors, bool stale)
{
    if (inhibitors.isEmpty())
        return {};
    return QStringLiteral("Agent advisory: ") + staleMarked(joinedInhibitors(inhibitors), stale);
}

QString actionTitle(RemoteStationAction action)
{
    const QString raw = rawValue(action);
    return raw.left(1).toUpper() + raw.mid(1);
}

} // namespace kivo
