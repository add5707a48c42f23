/*
 * Turns a snapshot of solar and geomagnetic conditions, and a feed status word, into display
 * strings and colours. Each function stands alone and keeps no state. Missing numbers print as
 * dashes, a missing update time gives an empty string, and a status or rating that isn't matched
 * falls back to a muted colour.
 */
#include "QuendKivoApp/monitor/PropagationPresenters.h"

#include "QuendKivoApp/kit/Palette.h"

#include <QTimeZone>

namespace kivo {

namespace {
// An empty optional prints as two dashes, so the summary keeps its shape; a present zero still
// prints "0".
QString orDashes(std::optional<int> value)
{
    return value ? QString::number(*value) : QStringLiteral("--");
}
} // namespace

QString propagationSummary(const PropagationConditionsSnapshot &snapshot)
{
    // Example: flux 150, no A index, K 3 and an empty X-ray class give "SFI 150  A --  K 3  X --",
    // with two spaces between fields.
    return QStringLiteral("SFI ") + orDashes(snapshot.solarFlux) + QStringLiteral("  A ") + orDashes(snapshot.aIndex)
           + QStringLiteral("  K ") + orDashes(snapshot.kIndex) + QStringLiteral("  X ")
           + (snapshot.xRay.isEmpty() ? QStringLiteral("--") : snapshot.xRay);
}

QString propagationUpdatedText(const PropagationConditionsSnapshot &snapshot)
{
    if (!snapshot.updatedAt)
        return {};
    // The time is converted to UTC before formatting, so the clock is the same in any local zone.
    // The C locale keeps the HH:mm digits fixed whatever the user's locale is.
    const QDateTime utc = snapshot.updatedAt->toTimeZone(QTimeZone::utc());
    return QStringLiteral("updated ") + QLocale::c().toString(utc.time(), QStringLiteral("HH:mm"))
           + QStringLiteral(" UTC");
}

// Matching is exact and case-sensitive. Any other word, including an empty status, gets cyan at
// 72% opacity.
QColor propagationStatusTint(const QString &status)
{
    if (status == QStringLiteral("LIVE"))
        return MonitorPalette::green();
    if (status == QStringLiteral("STALE"))
        return MonitorPalette::amber();
    if (status == QStringLiteral("OFFLINE"))
        return MonitorPalette::coral();
    return withOpacity(MonitorPalette::cyan(), 0.72);
}

QColor propagationRatingTint(PropagationRating rating)
{
    switch (rating) {
    case PropagationRating::Good:
        return MonitorPalette::green();
    case PropagationRating::Fair:
        return MonitorPalette::amber();
    case PropagationRating::Poor:
        return MonitorPalette::coral();
    case PropagationRating::Closed:
        return withOpacity(MonitorPalette::violet(), 0.86);
    // Unknown leaves the switch for the secondary colour below; the return after the switch also
    // covers any value outside the listed cases.
    case PropagationRating::Unknown:
        break;
    }
    return platformColor(PlatformColor::Secondary, Appearance::Dark);
}

// Only the exact word "OFFLINE" gives the unavailable text; every other status reads as still
// loading.
QString propagationEmptyText(const QString &status)
{
    return status == QStringLiteral("OFFLINE")
               ? QStringLiteral("Solar data is unavailable. The station monitor remains fully operational.")
               : QStringLiteral("Loading current solar and geomagnetic conditions\u2026");
}

} // namespace kivo
