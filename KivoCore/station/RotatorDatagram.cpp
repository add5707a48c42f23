/*
 * Turns a RUMlog rotator datagram into a RUMlogRotatorUpdate. parse tries three readings in turn:
 * a JSON object, then a well-formed XML document with leaf fields, then key=value text. Each
 * reading yields a table from lower-cased field names to string values. update fills each member
 * from the first non-empty value in a list of accepted names and rejects a datagram with no usable
 * bearing or grid. stableLabel lets a caller keep a target's label steady between updates.
 */
#include "KivoCore/station/RotatorDatagram.h"

#include "KivoCore/support/KivoError.h"
#include "KivoCore/support/Numbers.h"
#include "KivoCore/station/RotatorGeometry.h"
#include "KivoCore/support/Text.h"
#include "KivoCore/support/XmlLeafFields.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QRegularExpression>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace kivo {

namespace {
using FieldTable = QHash<QString, QString>;

// Example: 1.0 gives "1"; 1e15 fails the size test and goes to to_chars, which gives "1e+15".
QString numberText(double value)
{
    // Whole numbers as integers ("1"), others in their shortest form ("123.5").
    if (std::trunc(value) == value && std::abs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // On a conversion failure the field reads as empty, which firstValue treats as absent.
    if (error != std::errc())
        return QString();
    return QString::fromLatin1(buffer, end - buffer);
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        // Booleans become "1" or "0", and arrays and objects become compact JSON, so every value
        // fits the string table.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        // A null counts as no value.
        return QString();
    }
}

std::optional<FieldTable> jsonFields(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Valid JSON that is not an object, such as an array or a bare number, gives nothing, so parse
    // goes on to XML and then text.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    FieldTable fields;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        fields.insert(it.key().toLower(), jsonText(it.value()));
    return fields;
}

// Only spaces and tabs are trimmed; other whitespace stays in the key or value.
QString trimmedBlanksAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isBlank = [&text](qsizetype i) { return text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t'); };
    while (begin < end && isBlank(begin))
        ++begin;
    while (end > begin && isBlank(end - 1))
        --end;
    return text.mid(begin, end - begin).toString();
}

// Splits once at the first "=" that has text before it; empty parts are
// dropped, so "=a=b" gives a and b, "a==b" gives a and =b.
QList<QStringView> splitOnceAtEquals(QStringView piece)
{
    QList<QStringView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece.at(i) != QLatin1Char('='))
            continue;
        if (i > start) {
            parts.append(piece.mid(start, i - start));
            start = i + 1;
            break;
        }
        start = i + 1;
    }
    // Text without "=", or with nothing after it (as in "a="), gives a single part, which
    // textFields skips.
    if (start < piece.size())
        parts.append(piece.mid(start));
    return parts;
}

FieldTable textFields(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    // Reached only after JSON and XML both failed; bytes that are not valid UTF-8 throw instead of
    // yielding garbled fields.
    if (decoder.hasError())
        throw KivoError::server(QStringLiteral("RUMlog sent an unreadable rotator datagram."));
    FieldTable fields;
    static const QRegularExpression separators(QStringLiteral("[;,\\n]"));
    // A value that contains a comma or semicolon is cut there, because those characters separate
    // fields.
    for (const QStringView piece : QStringView(text).split(separators, Qt::SkipEmptyParts)) {
        const auto parts = splitOnceAtEquals(piece);
        if (parts.size() != 2)
            continue;
        fields.insert(trimmedBlanksAndTabs(parts.at(0)).toLower(), trimmedBlanksAndTabs(parts.at(1)));
    }
    return fields;
}

// An empty value counts as missing, so a blank "dxcall" falls through to "callsign" and the names
// after it.
QString firstValue(const FieldTable &fields, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QString value = fields.value(QLatin1String(name));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// Present only when it reads as a number within 0...360; 360 folds to 0.
std::optional<double> bearing(const FieldTable &fields, std::initializer_list<const char *> names)
{
    QString text = firstValue(fields, names);
    // The degree sign is dropped, so "45°" reads as 45.
    text.remove(QChar(0x00B0));
    const auto value = parseDecimal(trimmed(text));
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 360)
        return std::nullopt;
    // Example: 360 becomes 0 and 359.9 stays; negative values and values above 360 were refused
    // above.
    return std::fmod(*value, 360.0);
}

RUMlogRotatorUpdate update(const FieldTable &fields)
{
    RUMlogRotatorUpdate result;
    result.callsign = upperCased(firstValue(fields, {"shownstation", "dxcall", "callsign", "call", "stationcall"}));
    result.countryCode = upperCased(firstValue(fields, {"showndxcc", "dxcc"}));
    result.grid = upperCased(
        firstValue(fields, {"shownstationlocation", "showndxcclocation", "dxgrid", "grid", "gridsquare", "locator"}));
    result.band = firstValue(fields, {"currentband", "band", "bandname"}).toLower();
    result.countryBearing =
        bearing(fields, {"hdgtodxcc", "headingtocountry", "countrybearing", "dxccbearing", "bearing"});
    result.stationBearing = bearing(fields, {"hdgtostation", "headingtostation", "stationbearing"});
    result.commandedBearing = bearing(fields, {"rotorcommand", "rotorazimuth", "azimuth", "heading"});
    // A grid counts only if MaidenheadLocator::coordinate accepts it, so a malformed grid with no
    // bearing fails the whole datagram.
    if (!result.countryBearing && !result.stationBearing && !result.commandedBearing
        && !MaidenheadLocator::coordinate(result.grid))
        throw KivoError::server(QStringLiteral("RUMlog rotator datagram has no bearing or valid grid."));
    return result;
}
} // namespace

QString RUMlogRotatorUpdate::stableLabel(const QString &previous, std::optional<double> previousBearing,
                                         double targetBearing, const QString &fallback) const
{
    if (!callsign.isEmpty())
        return callsign;
    // Example: previous label "JA" at 359.5 and target 0.3 differ by 0.8 across the wrap, so "JA"
    // is kept.
    if (!previous.isEmpty() && previousBearing
        && std::abs(RotatorGeometry::shortestDifference(*previousBearing, targetBearing)) <= 1.0)
        return previous;
    return countryCode.isEmpty() ? fallback : countryCode;
}

RUMlogRotatorUpdate RUMlogRotatorParser::parse(const QByteArray &data)
{
    // A JSON object decides on its own, even without a bearing or grid.
    if (const auto fields = jsonFields(data))
        return update(*fields);
    // XML counts only when it is well-formed and has at least one field; otherwise the bytes are
    // read as key=value text, which may throw.
    const XmlLeafFields document = readXmlLeafFields(data, XmlAttributes::Collected);
    if (document.wellFormed && !document.fields.isEmpty())
        return update(document.fields);
    return update(textFields(data));
}

} // namespace kivo
