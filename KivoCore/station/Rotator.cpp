/*
 * Holds the rotator settings record: it normalises on construction, round-trips through JSON, and
 * imports from another rotator program's property-list preference files. The constructor clamps
 * ranges and upper-cases the grid. fromJson instead assigns decoded members to a
 * default-constructed record, so stored values come back as written. The import reads a primary
 * preference dictionary and a secondary one that supplies only the home grid. It maps numbered
 * per-band keys onto supportedBands by position and passes everything through the clamping
 * constructor. Small rotor helpers turn loosely typed property-list values into flags, integers,
 * strings, ports and a poll interval, using fallbacks instead of errors.
 */
#include "KivoCore/station/Rotator.h"
#include "KivoCore/support/RawValue.h"

#include "KivoCore/support/JsonFields.h"
#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/PropertyList.h"
#include "KivoCore/support/Text.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo {

// These two strings are what toJson writes and what rotatorAutomaticSourceFromRaw matches, so
// changing either stops stored configurations from decoding.
QString rawValue(RotatorAutomaticSource source)
{
    return source == RotatorAutomaticSource::Country ? QStringLiteral("DXCC") : QStringLiteral("Station");
}

std::optional<RotatorAutomaticSource> rotatorAutomaticSourceFromRaw(const QString &raw)
{
    // An unmatched string gives nothing; fromJson turns that into a DecodingError naming the
    // unknown source.
    return caseFromRaw(allRotatorAutomaticSources, raw);
}

// Delegates so a fresh configuration passes through the same normalisation; the field defaults
// already lie inside every clamped range, so nothing changes.
RotatorConfiguration::RotatorConfiguration() : RotatorConfiguration(RotatorConfigurationFields()) {}

RotatorConfiguration::RotatorConfiguration(RotatorConfigurationFields fields)
    : RotatorConfigurationFields(std::move(fields))
{
    // Example: a poll interval of 50 becomes 100 and 9000 becomes 5000; a beam width of 0 becomes
    // 1 and 120 becomes 90.
    pollIntervalMilliseconds = std::clamp(pollIntervalMilliseconds, 100, 5000);
    // Upper-casing makes a grid entered as "fn31" compare equal to "FN31" under operator==.
    homeGrid = upperCased(homeGrid);
    minimumAutomaticTurnDegrees = std::clamp(minimumAutomaticTurnDegrees, 0, 180);
    beamWidthDegrees = std::clamp(beamWidthDegrees, 1, 90);
}

// Order matters: the import reads band number index + 1 for the entry at index, so inserting or
// reordering an entry remaps every imported band setting after it.
const QStringList &RotatorConfiguration::supportedBands()
{
    static const QStringList bands{QStringLiteral("160m"), QStringLiteral("80m"),  QStringLiteral("60m"),
                                   QStringLiteral("40m"),  QStringLiteral("30m"),  QStringLiteral("20m"),
                                   QStringLiteral("17m"),  QStringLiteral("15m"),  QStringLiteral("12m"),
                                   QStringLiteral("10m"),  QStringLiteral("6m"),   QStringLiteral("4m"),
                                   QStringLiteral("2m"),   QStringLiteral("70cm"), QStringLiteral("Other")};
    return bands;
}

namespace {
// QSet iteration order is unspecified; sorting makes the written array, and so the saved file,
// identical for equal sets.
QJsonArray sortedArray(const QSet<QString> &set)
{
    QStringList values(set.begin(), set.end());
    values.sort();
    return QJsonArray::fromStringList(values);
}

// Each element must be a string or decoding throws under the given key; duplicate strings collapse
// into one entry.
QSet<QString> stringSet(const QJsonValue &value, const QString &key)
{
    QSet<QString> result;
    for (const auto &element : json::toArray(value, key))
        result.insert(json::toString(element, key));
    return result;
}
} // namespace

QJsonValue RotatorConfiguration::toJson() const
{
    QJsonObject offsets;
    for (auto it = bandOffsets.constBegin(); it != bandOffsets.constEnd(); ++it)
        offsets.insert(it.key(), it.value());
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("name"), name},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("pollIntervalMilliseconds"), pollIntervalMilliseconds},
        {QStringLiteral("connectAtLaunch"), connectAtLaunch},
        {QStringLiteral("homeGrid"), homeGrid},
        {QStringLiteral("rumlogPort"), rumlogPort},
        {QStringLiteral("automaticSource"), rawValue(automaticSource)},
        {QStringLiteral("automaticTurningEnabled"), automaticTurningEnabled},
        {QStringLiteral("minimumAutomaticTurnDegrees"), minimumAutomaticTurnDegrees},
        {QStringLiteral("enabledBands"), sortedArray(enabledBands)},
        {QStringLiteral("bandOffsets"), offsets},
        {QStringLiteral("bidirectionalBands"), sortedArray(bidirectionalBands)},
        {QStringLiteral("beamWidthDegrees"), beamWidthDegrees},
        {QStringLiteral("callsignDatabasePath"), callsignDatabasePath},
    };
}

RotatorConfiguration RotatorConfiguration::fromJson(const QJsonValue &value)
{
    // Every member goes through json::required, so a document missing any key throws instead of
    // falling back to a default. Values are assigned to a default-constructed result and skip the
    // clamping constructor, so an out-of-range poll interval or beam width is kept as stored.
    const QJsonObject object = json::toObject(value, QStringLiteral("rotator"));
    auto member = [&object](const char *key) { return json::required(object, QLatin1String(key)); };
    RotatorConfiguration result;
    result.enabled = json::toBool(member("enabled"), QStringLiteral("enabled"));
    result.name = json::toString(member("name"), QStringLiteral("name"));
    result.host = json::toString(member("host"), QStringLiteral("host"));
    result.port = json::toPort(member("port"), QStringLiteral("rotator.port"));
    result.pollIntervalMilliseconds =
        json::toInt(member("pollIntervalMilliseconds"), QStringLiteral("pollIntervalMilliseconds"));
    result.connectAtLaunch = json::toBool(member("connectAtLaunch"), QStringLiteral("connectAtLaunch"));
    result.homeGrid = json::toString(member("homeGrid"), QStringLiteral("homeGrid"));
    result.rumlogPort = json::toPort(member("rumlogPort"), QStringLiteral("rumlogPort"));
    const QString source = json::toString(member("automaticSource"), QStringLiteral("automaticSource"));
    const auto parsedSource = rotatorAutomaticSourceFromRaw(source);
    // An unrecognised source string is an error rather than a silent fallback to Country.
    if (!parsedSource)
        throw DecodingError({.key = QStringLiteral("automaticSource"),
                             .problem = QStringLiteral("unknown source \"%1\".").arg(source)});
    result.automaticSource = *parsedSource;
    result.automaticTurningEnabled =
        json::toBool(member("automaticTurningEnabled"), QStringLiteral("automaticTurningEnabled"));
    result.minimumAutomaticTurnDegrees =
        json::toInt(member("minimumAutomaticTurnDegrees"), QStringLiteral("minimumAutomaticTurnDegrees"));
    result.enabledBands = stringSet(member("enabledBands"), QStringLiteral("enabledBands"));
    const QJsonObject offsets = json::toObject(member("bandOffsets"), QStringLiteral("bandOffsets"));
    // Each offset must be an integer; a bad one is reported under "bandOffsets", not under its
    // band name.
    for (auto it = offsets.constBegin(); it != offsets.constEnd(); ++it)
        result.bandOffsets.insert(it.key(), json::toInt(it.value(), QStringLiteral("bandOffsets")));
    result.bidirectionalBands = stringSet(member("bidirectionalBands"), QStringLiteral("bidirectionalBands"));
    result.beamWidthDegrees = json::toInt(member("beamWidthDegrees"), QStringLiteral("beamWidthDegrees"));
    result.callsignDatabasePath =
        json::toString(member("callsignDatabasePath"), QStringLiteral("callsignDatabasePath"));
    return result;
}

namespace {
// Relative to the home directory handed to the import; both preference files and the grids file
// sit beneath it.
const QString rotorLibrary = QStringLiteral("Library/Containers/de.felsbach.Rotor/Data/Library/");

// A boolean itself, or a number other than zero.
bool rotorFlag(const QVariantMap &settings, const QString &key)
{
    // A missing key gives an invalid QVariant and lands in default, so an absent flag reads as
    // false, as does a string value.
    const QVariant value = settings.value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0;
    default:
        return false;
    }
}

// An integer itself, or a real cut toward zero when it fits 64 bits.
std::optional<qint64> rotorInteger(const QVariantMap &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    // A real is cut toward zero: 12.9 gives 12 and -3.7 gives -3.
    if (value.typeId() == QMetaType::Double) {
        // Checked in floating point so 1e300 or nan never reaches the conversion.
        const double cut = std::trunc(value.toDouble());
        // The lower bound is -2^63 itself and 2^63 is excluded, which is exactly the qint64 range.
        if (cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)
            return static_cast<qint64>(cut);
    }
    return std::nullopt;
}

std::optional<QString> rotorString(const QVariantMap &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

quint16 rotorPort(const QVariantMap &settings, const QString &key, quint16 fallback)
{
    // Example: 4001 is kept; 70000, a value below json::lowestPort, a string or a missing key
    // gives the fallback.
    const auto value = rotorInteger(settings, key);
    // A port that can never work is refused like a missing one, as a stored one would be.
    if (!value || *value < json::lowestPort || *value > 65535)
        return fallback;
    return static_cast<quint16>(*value);
}

int rotorPollInterval(const QVariantMap &settings)
{
    constexpr int minimum = 100;
    constexpr int maximum = 5000;
    // Any type other than integer, real or string, including a missing key, ends in default with
    // the minimum.
    const QVariant value = settings.value(QStringLiteral("PollRateIdx"));
    switch (value.typeId()) {
    case QMetaType::LongLong:
        // Example: 50 becomes 100 and 9000 becomes 5000.
        return static_cast<int>(std::clamp<qint64>(value.toLongLong(), minimum, maximum));
    case QMetaType::Double: {
        const double number = value.toDouble();
        // NaN has no place in the range, so it gets the minimum; infinities clamp to the nearer
        // end.
        if (std::isnan(number))
            return minimum;
        return static_cast<int>(std::clamp<double>(number, minimum, maximum));
    }
    case QMetaType::QString: {
        // "250 ms" is 250: every character but the digits goes.
        QString digits;
        for (QChar c : value.toString()) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits.append(c);
        }
        // The digits are joined with nothing between them, so "2.5 s" reads as 25 and then clamps
        // to 100; when parseStrictInteger refuses the digits, the minimum is used.
        const auto parsed = parseStrictInteger(digits);
        if (!parsed)
            return minimum;
        return static_cast<int>(std::clamp<qint64>(*parsed, minimum, maximum));
    }
    default:
        return minimum;
    }
}
} // namespace

std::optional<RotatorConfiguration> RotatorConfiguration::importedRotorConfiguration(const QString &homeDirectory)
{
    const QDir home(homeDirectory);
    // Without the primary file there is nothing to import.
    const auto primary = readPropertyListDictionary(
        home.filePath(rotorLibrary + QStringLiteral("Preferences/de.felsbach.Rotor_0.plist")));
    if (!primary)
        return std::nullopt;
    const auto rotorType = rotorString(*primary, QStringLiteral("RotorType"));
    // The comparison goes through upperCased, so it ignores case; a different controller type, a
    // non-string value or a missing key stops the import.
    if (!rotorType || upperCased(*rotorType) != QStringLiteral("DCU-1"))
        return std::nullopt;
    // The second file only supplies the home grid.
    const QVariantMap secondary =
        readPropertyListDictionary(home.filePath(rotorLibrary + QStringLiteral("Preferences/de.felsbach.Rotor.plist")))
            .value_or(QVariantMap());

    QSet<QString> enabledBands;
    QSet<QString> bidirectionalBands;
    QHash<QString, int> bandOffsets;
    const QStringList &bands = supportedBands();
    // Band keys carry the 1-based position, so "AutoRotate_3" belongs to the third entry, "60m".
    for (qsizetype index = 0; index < bands.size(); ++index) {
        const QString number = QString::number(index + 1);
        const QString &band = bands.at(index);
        if (rotorFlag(*primary, QStringLiteral("AutoRotate_") + number))
            enabledBands.insert(band);
        if (rotorFlag(*primary, QStringLiteral("Bidirectional_") + number))
            bidirectionalBands.insert(band);
        // An offset that does not fit our integers counts as no offset.
        const auto offset = rotorInteger(*primary, QStringLiteral("OffsetIdx_") + number);
        // Zero offsets are left out, so the map holds only bands that are actually shifted.
        if (offset && *offset != 0 && *offset >= std::numeric_limits<int>::min()
            && *offset <= std::numeric_limits<int>::max())
            bandOffsets.insert(band, static_cast<int>(*offset));
    }

    // A true flag aims automatic turning at the station; false or missing aims it at the country.
    const bool useStation = rotorFlag(*primary, QStringLiteral("UseLogStnForAuto"));
    // Built through the clamping constructor, so the imported poll interval stays in range and the
    // home grid is upper-cased. Automatic turning starts off whatever the file says, and the
    // minimum turn and beam width take fixed values. The grids file path is set without checking
    // that it exists.
    return RotatorConfiguration({
        .enabled = true,
        .name = rotorString(*primary, QStringLiteral("RotorIdentifier")).value_or(QStringLiteral("Rotor")),
        .host = rotorString(*primary, QStringLiteral("tcpAddressAz")).value_or(QString()),
        .port = rotorPort(*primary, QStringLiteral("tcpPortAz"), 4001),
        .pollIntervalMilliseconds = rotorPollInterval(*primary),
        .connectAtLaunch = rotorFlag(*primary, QStringLiteral("AutoConnect")),
        .homeGrid = rotorString(secondary, QStringLiteral("MyLocator")).value_or(QString()),
        .rumlogPort = rotorPort(*primary, QStringLiteral("LogUdpPort"), 12064),
        .automaticSource = useStation ? RotatorAutomaticSource::Station : RotatorAutomaticSource::Country,
        .automaticTurningEnabled = false,
        .minimumAutomaticTurnDegrees = 0,
        .enabledBands = std::move(enabledBands),
        .bandOffsets = std::move(bandOffsets),
        .bidirectionalBands = std::move(bidirectionalBands),
        .beamWidthDegrees = 5,
        .callsignDatabasePath =
            home.filePath(rotorLibrary + QStringLiteral("Application Support/de.felsbach.Rotor/grids.txt")),
    });
}

} // namespace kivo
