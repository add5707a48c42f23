/*
 * Converts the application configuration to and from a JSON object, and maps each connection kind
 * to the name it is stored under through the connection-kind descriptor table. firstRun gives the
 * starting values. toJson writes every field, including the nested spot bridge and rotator
 * sections. fromJson starts from a default-built configuration and hands each field's current
 * value to json::valueOr as the fallback, so a record with fewer keys still decodes. A value that
 * is not an object, or a connection kind name missing from the table, throws DecodingError instead
 * of falling back.
 */
#include "QuendKivoApp/model/AppConfiguration.h"

#include "KivoCore/support/JsonFields.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"

namespace kivo {

// The stored name is the same descriptor field that connectionKindFromRaw matches, so every kind
// in the table reads back as itself.
QString rawValue(AppConfiguration::ConnectionKind kind)
{
    return descriptorOf(kind).name;
}

// A linear search with an exact QString comparison, so a name that differs only in case is not
// found; the nullopt it then returns is what fromJson reports as an unknown kind.
std::optional<AppConfiguration::ConnectionKind> connectionKindFromRaw(const QString &raw)
{
    for (const ConnectionKindDescriptor &descriptor : connectionKindDescriptors()) {
        if (descriptor.name == raw)
            return descriptor.kind;
    }
    return std::nullopt;
}

// Only the connection kind and the two ports are set here; every other field keeps the value it is
// given when default-built.
AppConfiguration AppConfiguration::firstRun()
{
    AppConfiguration configuration;
    configuration.connectionKind = ConnectionKind::Simulator;
    configuration.catPort = 15002;
    configuration.rigCtlPort = 14532;
    return configuration;
}

// The keys here must match the ones fromJson reads; a key renamed on one side only would be
// dropped on the next load and its field would fall back to the default.
QJsonObject AppConfiguration::toJson() const
{
    return QJsonObject{
        {QStringLiteral("connectionKind"), rawValue(connectionKind)},
        {QStringLiteral("radioHost"), radioHost},
        {QStringLiteral("radioPort"), radioPort},
        {QStringLiteral("stationName"), stationName},
        {QStringLiteral("sliceLetter"), sliceLetter},
        {QStringLiteral("smartLinkEmail"), smartLinkEmail},
        {QStringLiteral("smartLinkRadioSerial"), smartLinkRadioSerial},
        {QStringLiteral("remoteAgentBaseURL"), remoteAgentBaseURL},
        {QStringLiteral("catPort"), catPort},
        {QStringLiteral("rigCtlPort"), rigCtlPort},
        {QStringLiteral("legacyKIVOHost"), legacyKIVOHost},
        {QStringLiteral("legacyKIVOPort"), legacyKIVOPort},
        {QStringLiteral("superviseLegacyKIVO"), superviseLegacyKIVO},
        {QStringLiteral("legacyKIVOLaunchCommand"), legacyKIVOLaunchCommand},
        {QStringLiteral("legacyKIVOProcessName"), legacyKIVOProcessName},
        {QStringLiteral("allowCATTransmit"), allowCATTransmit},
        {QStringLiteral("launchServersAutomatically"), launchServersAutomatically},
        {QStringLiteral("spotBridge"), spotBridge.toJson()},
        {QStringLiteral("rotator"), rotator.toJson()},
    };
}

AppConfiguration AppConfiguration::fromJson(const QJsonValue &value)
{
    // A null, array or scalar value fails here as a whole, under the key "configuration", before
    // any field is looked at.
    if (!value.isObject())
        throw DecodingError(
            {.key = QStringLiteral("configuration"), .problem = QStringLiteral("expected an object.")});
    const QJsonObject object = value.toObject();
    AppConfiguration c; // the decoding defaults
    // Each lambda passes the field itself as the fallback, so an absent key leaves the default
    // from the line above in place.
    auto string = [&object](const char *key, QString &field) {
        field = json::valueOr(object, QLatin1String(key), field, json::toString);
    };
    auto port = [&object](const char *key, quint16 &field) {
        field = json::valueOr(object, QLatin1String(key), field, json::toPort);
    };
    auto flag = [&object](const char *key, bool &field) {
        field = json::valueOr(object, QLatin1String(key), field, json::toBool);
    };

    // Decoded apart from the other fields because it needs the table lookup, and an unknown name
    // must stop decoding instead of silently keeping the Simulator default.
    const QJsonValue kind = object.value(QStringLiteral("connectionKind"));
    if (!json::isAbsent(kind)) {
        const QString raw = json::toString(kind, QStringLiteral("connectionKind"));
        const auto parsed = connectionKindFromRaw(raw);
        if (!parsed)
            throw DecodingError({.key = QStringLiteral("connectionKind"),
                                 .problem = QStringLiteral("unknown connection kind \"%1\".").arg(raw)});
        c.connectionKind = *parsed;
    }
    string("radioHost", c.radioHost);
    port("radioPort", c.radioPort);
    string("stationName", c.stationName);
    string("sliceLetter", c.sliceLetter);
    string("smartLinkEmail", c.smartLinkEmail);
    string("smartLinkRadioSerial", c.smartLinkRadioSerial);
    string("remoteAgentBaseURL", c.remoteAgentBaseURL);
    port("catPort", c.catPort);
    port("rigCtlPort", c.rigCtlPort);
    string("legacyKIVOHost", c.legacyKIVOHost);
    port("legacyKIVOPort", c.legacyKIVOPort);
    flag("superviseLegacyKIVO", c.superviseLegacyKIVO);
    string("legacyKIVOLaunchCommand", c.legacyKIVOLaunchCommand);
    string("legacyKIVOProcessName", c.legacyKIVOProcessName);
    flag("allowCATTransmit", c.allowCATTransmit);
    flag("launchServersAutomatically", c.launchServersAutomatically);
    // The nested sections are decoded only when present; an absent one keeps its default-built
    // value.
    const QJsonValue spotBridge = object.value(QStringLiteral("spotBridge"));
    if (!json::isAbsent(spotBridge))
        c.spotBridge = SpotBridgeConfiguration::fromJson(spotBridge);
    const QJsonValue rotator = object.value(QStringLiteral("rotator"));
    if (!json::isAbsent(rotator))
        c.rotator = RotatorConfiguration::fromJson(rotator);
    return c;
}

} // namespace kivo
