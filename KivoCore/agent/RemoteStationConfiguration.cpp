/*
 * Converts the remote station's configuration between typed structs and JSON while keeping any
 * members this program does not know, so they survive a read-and-write round trip. Each fromJson
 * reads its required members through a json::Reader, then stores whatever else the object holds by
 * asking its own fresh toJson which keys it writes. Each toJson writes its typed members over
 * those stored unknown ones, and nested structs are read with a path built by the parent's Reader.
 * The placeholder functions build fixed defaults once, in function-local statics.
 * RemoteConfigResponse reads a raw reply body, and RemoteConfigUpdateRequest wraps a configuration
 * under a single "config" member.
 */
#include "KivoCore/agent/RemoteStationConfiguration.h"

#include "KivoCore/support/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kivo {

namespace {

using json::Reader;

// The same path is handed to both the object conversion and the Reader, so nested readers carry
// the path of the member they came from.
Reader objectAt(const QJsonValue &value, const QString &path)
{
    return Reader(json::toObject(value, path), path);
}

// Typed members are written over the unknown ones, so an unknown member can
// never shadow a field this program owns.
QJsonObject merged(QJsonObject unknownMembers, const QJsonObject &typed)
{
    // QJsonObject::insert replaces an existing key, which is what gives the typed value priority:
    // unknown {"port": "x", "extra": 1} merged with typed {"port": 4992} yields {"port": 4992,
    // "extra": 1}.
    for (auto it = typed.begin(); it != typed.end(); ++it)
        unknownMembers.insert(it.key(), it.value());
    return unknownMembers;
}

// Copies each map entry into a JSON member of the same key; the map's keys must be QStrings and
// its values convertible to QJsonValue, and since map keys are unique no entry overwrites another.
template <typename Map>
QJsonObject objectOf(const Map &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Builds one entry per name in RemoteStationConfiguration::bands(), all holding the same value, so
// the result always has the same 11 keys in that list's order.
template <typename T>
QMap<QString, T> everyBand(const T &value)
{
    QMap<QString, T> map;
    for (const QString &band : RemoteStationConfiguration::bands())
        map.insert(band, value);
    return map;
}

// Only enabled, port and baudrate are set; the unknown members stay empty, so a placeholder device
// serialises to exactly these three keys.
RemoteSerialDeviceConfiguration serialDevice(const QString &port)
{
    RemoteSerialDeviceConfiguration device;
    device.enabled = true;
    device.port = port;
    device.baudrate = 38400;
    return device;
}

} // namespace

// unknownMembers is not compared, so two configurations that differ only in members this program
// does not know compare equal.
bool RemoteFlexConfiguration::operator==(const RemoteFlexConfiguration &o) const
{
    return model == o.model && host == o.host && port == o.port && sliceID == o.sliceID
           && stationName == o.stationName;
}

QJsonObject RemoteFlexConfiguration::toJson() const
{
    return merged(unknownMembers, {
                                      {QStringLiteral("model"), model},
                                      {QStringLiteral("host"), host},
                                      {QStringLiteral("port"), port},
                                      {QStringLiteral("slice_id"), sliceID},
                                      {QStringLiteral("station_name"), stationName},
                                  });
}

RemoteFlexConfiguration RemoteFlexConfiguration::fromJson(const QJsonValue &value, const QString &path)
{
    const Reader r = objectAt(value, path);
    RemoteFlexConfiguration c;
    c.model = r.requiredString(QStringLiteral("model"));
    c.host = r.requiredString(QStringLiteral("host"));
    c.port = r.requiredInteger(QStringLiteral("port"));
    c.sliceID = r.requiredInteger(QStringLiteral("slice_id"));
    c.stationName = r.requiredString(QStringLiteral("station_name"));
    // What the typed fields write is exactly what they own.
    c.unknownMembers = r.membersExcept(c.toJson().keys());
    return c;
}

bool RemoteSerialDeviceConfiguration::operator==(const RemoteSerialDeviceConfiguration &o) const
{
    return enabled == o.enabled && port == o.port && baudrate == o.baudrate;
}

QJsonObject RemoteSerialDeviceConfiguration::toJson() const
{
    return merged(unknownMembers, {
                                      {QStringLiteral("enabled"), enabled},
                                      {QStringLiteral("port"), port},
                                      {QStringLiteral("baudrate"), baudrate},
                                  });
}

RemoteSerialDeviceConfiguration RemoteSerialDeviceConfiguration::fromJson(const QJsonValue &value, const QString &path)
{
    const Reader r = objectAt(value, path);
    RemoteSerialDeviceConfiguration c;
    c.enabled = r.requiredBool(QStringLiteral("enabled"));
    c.port = r.requiredString(QStringLiteral("port"));
    c.baudrate = r.requiredInteger(QStringLiteral("baudrate"));
    // The fresh toJson yields enabled, port and baudrate, so every other member of the object
    // lands in unknownMembers.
    c.unknownMembers = r.membersExcept(c.toJson().keys());
    return c;
}

bool RemoteFlexAntennaPolicy::operator==(const RemoteFlexAntennaPolicy &o) const
{
    return enabled == o.enabled && bands == o.bands;
}

QJsonObject RemoteFlexAntennaPolicy::toJson() const
{
    // The band-to-antenna map is written as a nested JSON object keyed by band name.
    return merged(unknownMembers, {
                                      {QStringLiteral("enabled"), enabled},
                                      {QStringLiteral("bands"), objectOf(bands)},
                                  });
}

RemoteFlexAntennaPolicy RemoteFlexAntennaPolicy::fromJson(const QJsonValue &value, const QString &path)
{
    const Reader r = objectAt(value, path);
    RemoteFlexAntennaPolicy p;
    p.enabled = r.requiredBool(QStringLiteral("enabled"));
    // bands must be present as an object of strings; which band keys appear is taken as read, not
    // checked against bands().
    p.bands = r.requiredStringMap(QStringLiteral("bands"));
    p.unknownMembers = r.membersExcept(p.toJson().keys());
    return p;
}

const RemoteStationPolicy &RemoteStationPolicy::placeholder()
{
    // The lambda runs once, on the first call, and every call returns a reference to that same
    // object; the two allowed-band lists and every unknownMembers are left empty.
    static const RemoteStationPolicy policy = [] {
        RemoteStationPolicy p;
        p.followRadio = true;
        p.digitalKPAPolicy = QStringLiteral("operate");
        p.flexAntenna.enabled = true;
        // T is deduced as QString here, giving every band the antenna name "ANT1".
        p.flexAntenna.bands = everyBand(QStringLiteral("ANT1"));
        // The explicit template argument makes the map's value type qint64 instead of the int that
        // the literal 1 alone would deduce.
        p.katAntenna = everyBand<qint64>(1);
        p.katAntennaNames = {{QStringLiteral("1"), QStringLiteral("KAT ANT1")},
                             {QStringLiteral("2"), QStringLiteral("KAT ANT2")},
                             {QStringLiteral("3"), QStringLiteral("KAT ANT3")}};
        p.amplifierDriveW = everyBand<qint64>(25);
        p.barefootDriveW = everyBand<qint64>(25);
        p.digitalAmplifierDriveW = everyBand<qint64>(25);
        p.tunePowerW = 25;
        p.tuneTargetSWR = 1.5;
        p.tuneAbortSWR = 3.0;
        p.tuneTimeoutSeconds = 30.0;
        return p;
    }();
    return policy;
}

bool RemoteStationPolicy::operator==(const RemoteStationPolicy &o) const
{
    // Nested flexAntenna is compared with its own operator==, which also skips unknown members;
    // the SWR and timeout doubles are compared exactly.
    return followRadio == o.followRadio && digitalKPAPolicy == o.digitalKPAPolicy && flexAntenna == o.flexAntenna
           && katAntenna == o.katAntenna && katAntennaNames == o.katAntennaNames
           && amplifierAllowedBands == o.amplifierAllowedBands && amplifierDriveW == o.amplifierDriveW
           && barefootDriveW == o.barefootDriveW && digitalAmplifierAllowedBands == o.digitalAmplifierAllowedBands
           && digitalAmplifierDriveW == o.digitalAmplifierDriveW && tunePowerW == o.tunePowerW
           && tuneTargetSWR == o.tuneTargetSWR && tuneAbortSWR == o.tuneAbortSWR
           && tuneTimeoutSeconds == o.tuneTimeoutSeconds;
}

QJsonObject RemoteStationPolicy::toJson() const
{
    // flex_antenna is written through its own toJson, so its unknown members travel inside that
    // nested object rather than at this level.
    return merged(unknownMembers,
                  {
                      {QStringLiteral("follow_radio"), followRadio},
                      {QStringLiteral("digital_kpa_policy"), digitalKPAPolicy},
                      {QStringLiteral("flex_antenna"), flexAntenna.toJson()},
                      {QStringLiteral("kat_antenna"), objectOf(katAntenna)},
                      {QStringLiteral("kat_antenna_names"), objectOf(katAntennaNames)},
                      {QStringLiteral("amplifier_allowed_bands"), QJsonArray::fromStringList(amplifierAllowedBands)},
                      {QStringLiteral("amplifier_drive_w"), objectOf(amplifierDriveW)},
                      {QStringLiteral("barefoot_drive_w"), objectOf(barefootDriveW)},
                      {QStringLiteral("digital_amplifier_allowed_bands"),
                       QJsonArray::fromStringList(digitalAmplifierAllowedBands)},
                      {QStringLiteral("digital_amplifier_drive_w"), objectOf(digitalAmplifierDriveW)},
                      {QStringLiteral("tune_power_w"), tunePowerW},
                      {QStringLiteral("tune_target_swr"), tuneTargetSWR},
                      {QStringLiteral("tune_abort_swr"), tuneAbortSWR},
                      {QStringLiteral("tune_timeout_seconds"), tuneTimeoutSeconds},
                  });
}

RemoteStationPolicy RemoteStationPolicy::fromJson(const QJsonValue &value, const QString &path)
{
    const Reader r = objectAt(value, path);
    RemoteStationPolicy p;
    p.followRadio = r.requiredBool(QStringLiteral("follow_radio"));
    p.digitalKPAPolicy = r.requiredString(QStringLiteral("digital_kpa_policy"));
    // The nested reader gets this reader's path extended by the member name, so both levels
    // describe where in the document a value sits.
    p.flexAntenna = RemoteFlexAntennaPolicy::fromJson(r.requiredValue(QStringLiteral("flex_antenna")),
                                                      r.pathOf(QStringLiteral("flex_antenna")));
    p.katAntenna = r.requiredIntegerMap(QStringLiteral("kat_antenna"));
    p.katAntennaNames = r.requiredStringMap(QStringLiteral("kat_antenna_names"));
    p.amplifierAllowedBands = r.requiredStringArray(QStringLiteral("amplifier_allowed_bands"));
    p.amplifierDriveW = r.requiredIntegerMap(QStringLiteral("amplifier_drive_w"));
    p.barefootDriveW = r.requiredIntegerMap(QStringLiteral("barefoot_drive_w"));
    p.digitalAmplifierAllowedBands = r.requiredStringArray(QStringLiteral("digital_amplifier_allowed_bands"));
    p.digitalAmplifierDriveW = r.requiredIntegerMap(QStringLiteral("digital_amplifier_drive_w"));
    p.tunePowerW = r.requiredInteger(QStringLiteral("tune_power_w"));
    p.tuneTargetSWR = r.requiredNumber(QStringLiteral("tune_target_swr"));
    p.tuneAbortSWR = r.requiredNumber(QStringLiteral("tune_abort_swr"));
    p.tuneTimeoutSeconds = r.requiredNumber(QStringLiteral("tune_timeout_seconds"));
    // Only top-level keys are listed, so members unknown inside flex_antenna stay in
    // flexAntenna.unknownMembers and never appear here.
    p.unknownMembers = r.membersExcept(p.toJson().keys());
    return p;
}

// Band names run from 160m down to 6m; everyBand and the placeholder policy rely on this list for
// their keys.
const QStringList &RemoteStationConfiguration::bands()
{
    static const QStringList names{
        QStringLiteral("160m"), QStringLiteral("80m"), QStringLiteral("60m"), QStringLiteral("40m"),
        QStringLiteral("30m"),  QStringLiteral("20m"), QStringLiteral("17m"), QStringLiteral("15m"),
        QStringLiteral("12m"),  QStringLiteral("10m"), QStringLiteral("6m"),
    };
    return names;
}

const RemoteStationConfiguration &RemoteStationConfiguration::placeholder()
{
    // The host is not set here, while the port, slice and station name are; both serial devices
    // get 38400 baud through serialDevice.
    static const RemoteStationConfiguration configuration = [] {
        RemoteStationConfiguration c;
        c.schemaVersion = 1;
        c.flex.model = QStringLiteral("FLEX-8400");
        c.flex.port = 4992;
        c.flex.sliceID = 0;
        c.flex.stationName = QStringLiteral("Maestro");
        c.kpa500 = serialDevice(QStringLiteral("COM17"));
        c.kat500 = serialDevice(QStringLiteral("COM15"));
        c.commissioned = false;
        // The policy is copied from its own placeholder, so both defaults stay in one place.
        c.policy = RemoteStationPolicy::placeholder();
        return c;
    }();
    return configuration;
}

bool RemoteStationConfiguration::operator==(const RemoteStationConfiguration &o) const
{
    return schemaVersion == o.schemaVersion && flex == o.flex && kpa500 == o.kpa500 && kat500 == o.kat500
           && commissioned == o.commissioned && policy == o.policy;
}

QJsonObject RemoteStationConfiguration::toJson() const
{
    return merged(unknownMembers, {
                                      {QStringLiteral("schema_version"), schemaVersion},
                                      {QStringLiteral("flex"), flex.toJson()},
                                      {QStringLiteral("kpa500"), kpa500.toJson()},
                                      {QStringLiteral("kat500"), kat500.toJson()},
                                      {QStringLiteral("commissioned"), commissioned},
                                      {QStringLiteral("policy"), policy.toJson()},
                                  });
}

RemoteStationConfiguration RemoteStationConfiguration::fromJson(const QJsonValue &value, const QString &path)
{
    const Reader r = objectAt(value, path);
    // Wraps requiredValue so the three nested members can be fetched by plain C string keys
    // through QLatin1String.
    const auto member = [&r](const char *key) { return r.requiredValue(QLatin1String(key)); };
    RemoteStationConfiguration c;
    c.schemaVersion = r.requiredInteger(QStringLiteral("schema_version"));
    c.flex = RemoteFlexConfiguration::fromJson(member("flex"), r.pathOf(QStringLiteral("flex")));
    c.kpa500 = RemoteSerialDeviceConfiguration::fromJson(member("kpa500"), r.pathOf(QStringLiteral("kpa500")));
    c.kat500 = RemoteSerialDeviceConfiguration::fromJson(member("kat500"), r.pathOf(QStringLiteral("kat500")));
    c.commissioned = r.requiredBool(QStringLiteral("commissioned"));
    c.policy = RemoteStationPolicy::fromJson(member("policy"), r.pathOf(QStringLiteral("policy")));
    // As in the nested types, the key list comes from a toJson whose unknownMembers is still
    // empty, leaving only this level's extra members to be kept.
    c.unknownMembers = r.membersExcept(c.toJson().keys());
    return c;
}

RemoteConfigResponse RemoteConfigResponse::fromJson(const QByteArray &data)
{
    // Parses the raw reply bytes; the reply's own members beyond the three read below are not
    // kept.
    const Reader r = Reader::parse(data);
    RemoteConfigResponse response;
    response.success = r.requiredBool(QStringLiteral("success"));
    response.config = RemoteStationConfiguration::fromJson(r.requiredValue(QStringLiteral("config")));
    // Unlike success and config, restart_required may be missing from the reply.
    response.restartRequired = r.optionalBool(QStringLiteral("restart_required"));
    return response;
}

QByteArray RemoteConfigUpdateRequest::toJson() const
{
    // The request body holds only the "config" member, written without whitespace.
    return QJsonDocument(QJsonObject{{QStringLiteral("config"), config.toJson()}}).toJson(QJsonDocument::Compact);
}

} // namespace kivo
