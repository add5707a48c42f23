/*
 * Picks which bearing from a RUMlog update drives the rotator, adjusts it per band, and decides
 * whether an automatic turn is due now. A commanded bearing wins over every other. Otherwise the
 * automatic source sets the order of station, grid and country bearings, and the label records
 * which one was used. Band rules add a per-band offset and, on bidirectional bands, may aim the
 * beam's other end instead.
 */
#include "QuendKivoApp/model/RotatorFeedRules.h"

#include "KivoCore/station/RotatorGeometry.h"

#include <cmath>

namespace kivo {

std::optional<RotatorFeedBearing> chooseRotatorFeedBearing(const RUMlogRotatorUpdate &update,
                                                           RotatorAutomaticSource source,
                                                           std::optional<double> gridBearing)
{
    if (update.commandedBearing)
        return RotatorFeedBearing{*update.commandedBearing, QStringLiteral("RUMlog command")};
    // Station order is the station bearing, then the grid bearing, both labelled as station, then
    // the country bearing as the DXCC fallback. The DXCC branch below reverses this, labelling
    // station and grid as the fallback.
    if (source == RotatorAutomaticSource::Station) {
        const QString station = QStringLiteral("RUMlog station");
        if (update.stationBearing)
            return RotatorFeedBearing{*update.stationBearing, station};
        if (gridBearing)
            return RotatorFeedBearing{*gridBearing, station};
        if (update.countryBearing)
            return RotatorFeedBearing{*update.countryBearing, QStringLiteral("RUMlog DXCC fallback")};
        return std::nullopt;
    }
    if (update.countryBearing)
        return RotatorFeedBearing{*update.countryBearing, QStringLiteral("RUMlog DXCC")};
    const QString fallback = QStringLiteral("RUMlog station fallback");
    if (update.stationBearing)
        return RotatorFeedBearing{*update.stationBearing, fallback};
    if (gridBearing)
        return RotatorFeedBearing{*gridBearing, fallback};
    return std::nullopt;
}

QString rotatorFeedFallbackLabel(RotatorAutomaticSource source)
{
    return source == RotatorAutomaticSource::Station ? QStringLiteral("Station") : QStringLiteral("DXCC");
}

double applyRotatorBandRules(double bearing, const QString &band, const RotatorConfiguration &rotator,
                             std::optional<double> azimuth)
{
    using RotatorGeometry::normalized;
    using RotatorGeometry::shortestDifference;
    // Bands without an offset add 0; the result is normalized before any bidirectional choice.
    const double adjusted = normalized(bearing + rotator.bandOffsets.value(band, 0));
    if (!rotator.bidirectionalBands.contains(band) || !azimuth)
        return adjusted;
    // Example: azimuth 200, adjusted 10, reverse 190: 190 is about 10 degrees away and 10 about
    // 170, so 190 is returned; a tie keeps adjusted because the test is strict.
    const double reverse = normalized(adjusted + 180);
    if (std::abs(shortestDifference(*azimuth, reverse)) < std::abs(shortestDifference(*azimuth, adjusted)))
        return reverse;
    return adjusted;
}

bool automaticTurnDue(std::optional<double> azimuth, double bearing, int minimumTurnDegrees,
                      const std::optional<AutomaticRotatorCommand> &last, std::chrono::milliseconds now,
                      std::chrono::milliseconds repeatInterval)
{
    // Without a known azimuth no automatic turn is ever sent.
    if (!azimuth)
        return false;
    if (!RotatorGeometry::shouldAutomaticallyTurn(*azimuth, bearing, double(minimumTurnDegrees)))
        return false;
    // Repeats of the same target, within half a degree of the last command, are held back until
    // repeatInterval has passed. Example: last 90 at 10 s, now 12 s, interval 5 s, bearing 90.2
    // gives false.
    if (last && std::abs(RotatorGeometry::shortestDifference(last->bearing, bearing)) < 0.5
        && now - last->at < repeatInterval)
        return false;
    return true;
}

} // namespace kivo
