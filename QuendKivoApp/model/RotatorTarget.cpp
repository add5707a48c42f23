/*
 * Turns user input into a rotator target, which is a direct bearing, a Maidenhead grid, or a
 * callsign looked up in call-to-grid text. It also formats bearings and turning status for
 * display. resolveRotatorTarget tries the three in that order. Grid and call targets need a valid
 * home grid, from which bearing and distance are computed. The grid file is read separately by
 * readCallGridFile and handed in as text, so the lookup itself opens no file.
 */
#include "QuendKivoApp/model/RotatorTarget.h"

#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/Text.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <cmath>

namespace kivo {

namespace {

const QChar degreeSign(0x00B0);

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == 0x0B || u == 0x0C || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList nonEmptyLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    // The loop runs to i equal to the size, so a last line with no break after it is still taken;
    // empty pieces, such as the one between "\r" and "\n", are dropped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        if (i > start)
            lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    return lines;
}

// Leading commas are skipped, the rest is cut at the next comma only.
QStringList callGridPieces(const QString &line)
{
    // Example: ",,K1ABC,FN42,x" gives "K1ABC" and "FN42,x"; "K1ABC," gives only "K1ABC", since
    // nothing follows the comma.
    qsizetype start = 0;
    while (start < line.size() && line.at(start) == QLatin1Char(','))
        ++start;
    if (start == line.size())
        return {};
    const qsizetype comma = line.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return {trimmed(line.mid(start))};
    QStringList pieces{trimmed(line.mid(start, comma - start))};
    if (comma + 1 < line.size())
        pieces.append(trimmed(line.mid(comma + 1)));
    return pieces;
}

std::optional<GeoCoordinate> mapPointAlong(const std::optional<GeoCoordinate> &home, double bearing)
{
    if (!home)
        return std::nullopt;
    // Without a home grid there is no map point.
    return RotatorGeometry::destination(*home, bearing, rotatorMapPointKilometers);
}

} // namespace

QString formattedBearing(double bearing)
{
    // Pads to three digits before the degree sign, so bearing 5 shows as "005°".
    QString digits = formatFixed(RotatorGeometry::normalized(bearing), 0);
    return digits.rightJustified(3, QLatin1Char('0')) + degreeSign;
}

QString motionDirection(std::optional<double> azimuth, double bearing)
{
    if (!azimuth)
        return {};
    // A zero difference reports CW.
    return RotatorGeometry::shortestDifference(*azimuth, bearing) >= 0 ? QStringLiteral("CW") : QStringLiteral("CCW");
}

QString turningStatus(std::optional<double> current, double target)
{
    // Without a current azimuth, the direction and starting bearing are omitted.
    if (!current)
        return QStringLiteral("Turning to ") + formattedBearing(target);
    return QStringLiteral("Turning ") + motionDirection(current, target) + QStringLiteral(" \u00B7 ")
           + formattedBearing(*current) + QStringLiteral(" \u2192 ") + formattedBearing(target);
}

std::optional<GeoCoordinate> homePoint(const QString &homeGrid)
{
    return MaidenheadLocator::coordinate(homeGrid);
}

std::optional<QString> gridForCall(const QString &fileText, const QString &callsign)
{
    std::optional<QString> grid;
    // Later lines for the same call overwrite earlier ones, so the last match wins. Only the file
    // side is upper-cased here, so the callsign passed in must already be upper case.
    for (const QString &line : nonEmptyLines(fileText)) {
        const QStringList pieces = callGridPieces(line);
        if (pieces.size() == 2 && upperCased(pieces.at(0)) == callsign)
            grid = pieces.at(1);
    }
    return grid;
}

std::optional<QString> readCallGridFile(const QString &path, const QString &homeDirectory)
{
    QString expanded = path;
    // Only "~" and "~/..." expand; a form such as "~name" is left as written.
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = homeDirectory + expanded.mid(1);
    QFile file(expanded);
    // An empty path is refused before opening. Text that is not valid UTF-8 also yields nullopt,
    // so callers see it the same as a missing file.
    if (expanded.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

RotatorTargetResolution resolveRotatorTarget(const QString &input, const QString &homeGrid,
                                             const std::optional<QString> &gridFileText)
{
    using Kind = RotatorTargetResolution::Kind;
    RotatorTargetResolution result;
    const QString text = trimmed(input);
    if (text.isEmpty()) {
        result.source = QStringLiteral("Enter a bearing, grid, or call");
        return result;
    }

    const std::optional<GeoCoordinate> home = homePoint(homeGrid);
    QString number = text;
    number.remove(degreeSign);
    const std::optional<double> bearing = parseDecimal(number);
    // Accepts 0 to 360 inclusive, with or without a degree sign; a number outside that range goes
    // on to be tried as a grid and a call.
    if (bearing && *bearing >= 0 && *bearing <= 360) {
        result.kind = Kind::Bearing;
        result.bearing = RotatorGeometry::normalized(*bearing);
        result.label = QStringLiteral("Manual");
        result.source = QStringLiteral("Direct bearing");
        result.coordinate = mapPointAlong(home, *result.bearing);
        return result;
    }

    // aimAt dereferences home, so it is only called once home has been checked.
    const auto aimAt = [&](const GeoCoordinate &point) {
        result.bearing = RotatorGeometry::normalized(RotatorGeometry::initialBearing(*home, point));
        result.coordinate = point;
        result.distanceKilometers = RotatorGeometry::distanceKilometers(*home, point);
    };
    // A valid grid with no home grid falls through to the callsign lookup, which also needs home,
    // so it ends as NotFound.
    if (const std::optional<GeoCoordinate> grid = MaidenheadLocator::coordinate(text); grid && home) {
        result.kind = Kind::Grid;
        result.label = upperCased(text);
        result.source = QStringLiteral("Maidenhead grid");
        aimAt(*grid);
        return result;
    }

    const QString callsign = upperCased(text);
    result.label = callsign;
    if (gridFileText && home) {
        if (const std::optional<QString> gridText = gridForCall(*gridFileText, callsign)) {
            if (const std::optional<GeoCoordinate> grid = MaidenheadLocator::coordinate(*gridText)) {
                result.kind = Kind::Call;
                result.source = QStringLiteral("Call grid ") + upperCased(*gridText);
                aimAt(*grid);
                return result;
            }
        }
    }
    // Example: "400" parses as a number and reports the range, while "K1ABC" parses as none and
    // reports the call as not found.
    result.kind = Kind::NotFound;
    // A number is no call: one beyond a bearing's range is said as such.
    result.source = bearing && std::isfinite(*bearing)
                        ? QStringLiteral("Bearing out of range: enter 0 to 360")
                        : QStringLiteral("Call not found in the configured grid database");
    return result;
}

} // namespace kivo
