/*
 * Pure helpers behind the rotator settings form and the monitor panel, kept free of widgets:
 * number parsing against a range, which of Connect or Disconnect the header offers, which
 * entry-row buttons are enabled, the home-grid check, the note shown while a target waits for the
 * next Turn, whole-degree text and the split of the supported bands into two columns.
 */
#include "QuendKivoApp/rotator/RotatorFormRules.h"

#include "KivoCore/station/Rotator.h"
#include "KivoCore/station/RotatorGeometry.h"
#include "QuendKivoApp/kit/NumberField.h"

#include <cmath>

namespace kivo::RotatorFormRules {

using State = DCU1RotatorClient::State;

std::optional<qint64> parsedNumber(const QString &text, Range range)
{
    return NumberField::parse(text, range.minimum, range.maximum, range.clamped);
}

bool offersConnect(State state)
{
    return state == State::Stopped || state == State::Failed;
}

EntryRowEnables entryRowEnables(std::optional<double> targetBearing, State state)
{
    const bool connected = state == State::Connected;
    // The fields are turn, longPath and stop, in that order. Turn needs both a bearing and a
    // connection, Long path only a bearing, Stop only a connection. For example, a bearing with
    // the client Stopped gives {false, true, false}.
    return {targetBearing.has_value() && connected, targetBearing.has_value(), connected};
}

bool homeGridIsValid(const QString &homeGrid)
{
    return MaidenheadLocator::coordinate(homeGrid).has_value();
}

QString targetAwaitsTurnNote(std::optional<double> targetBearing, std::optional<double> turnBearing,
                             const QString &targetSource)
{
    // A long path chosen twice comes back to the bearing within rounding.
    if (!targetBearing || !turnBearing
        || std::abs(RotatorGeometry::shortestDifference(*targetBearing, *turnBearing)) < 0.01)
        return {};
    // The wording depends on the target's source text: any source containing "long path", in any
    // case, gets the long-path sentence.
    if (targetSource.contains(QLatin1String("long path"), Qt::CaseInsensitive))
        return QStringLiteral("The long path takes effect at the next Turn");
    return QStringLiteral("This target takes effect at the next Turn");
}

QString wholeDegrees(double bearing)
{
    // llround rounds halves away from zero, so 359.5 gives "360°" and is not wrapped to "0°".
    return QString::number(std::llround(bearing)) + QStringLiteral("°");
}

QList<QStringList> bandColumns()
{
    const QStringList &bands = RotatorConfiguration::supportedBands();
    // QList::mid returns an empty list past the end, so with eight or fewer supported bands the
    // second column is empty.
    return {bands.mid(0, 8), bands.mid(8)};
}

} // namespace kivo::RotatorFormRules
