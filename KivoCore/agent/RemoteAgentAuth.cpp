/*
 * Turns a typed Remote Agent address into a checked HTTPS base URL, derives HTTPS or WSS addresses
 * for agent paths from it, and builds bearer-authenticated requests and JSON command bodies.
 * RemoteAgentEndpoint is built first and throws KivoError on any unacceptable address;
 * RemoteAgentRequestBuilder then uses it with a token and time-out for each request.
 * RemoteAgentCommand values name an agent command and carry typed arguments that commandRequest
 * turns into JSON. RemoteAgentKeychain keeps one bearer token per endpoint in a SecretStore, under
 * an account name hashed from the endpoint's normalised identifier.
 */
#include "KivoCore/agent/RemoteAgentAuth.h"

#include "KivoCore/radio/FlexSpot.h"
#include "KivoCore/radio/Models.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/support/Text.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace kivo {

namespace {
QString addressSentence()
{
    return QStringLiteral("Enter the HTTPS URL published by Tailscale Serve without credentials or query parameters.");
}
} // namespace

RemoteAgentEndpoint::RemoteAgentEndpoint(const QString &text)
{
    QUrl url(trimmed(text), QUrl::StrictMode);
    if (!url.isValid())
        throw KivoError::server(addressSentence());
    if (url.scheme().toLower() != QLatin1String("https"))
        throw KivoError::server(addressSentence());
    if (url.host().isEmpty())
        throw KivoError::server(addressSentence());
    // A bare "?" or "#" counts as present, and so does an empty user.
    const bool hasUser = !url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@'));
    if (hasUser || url.hasQuery() || url.hasFragment())
        throw KivoError::server(addressSentence());

    QString path = url.path(QUrl::FullyEncoded);
    // The size check stops at one character, so a root path "/" survives and an empty path stays
    // empty.
    while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path, QUrl::TolerantMode);
    if (!url.isValid())
        throw KivoError::server(QStringLiteral("The Remote Agent URL is invalid."));
    m_baseURL = url;
}

// Joins the base path and a resource path with exactly one slash between them: base "/agent" with
// "api/v1/state" gives "/agent/api/v1/state", while a base of "/" or "" contributes no prefix.
// Host and port are kept; a WebSocket address only swaps the scheme to wss.
QUrl RemoteAgentEndpoint::url(const QString &path, bool webSocket) const
{
    QUrl result = m_baseURL;
    if (webSocket)
        result.setScheme(QStringLiteral("wss"));
    const QString basePath = m_baseURL.path(QUrl::FullyEncoded);
    const QString prefix = basePath == QLatin1String("/") ? QString() : basePath;
    const QString resource = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    result.setPath(prefix + resource, QUrl::TolerantMode);
    return result;
}

QJsonValue RemoteAgentArgument::toJson() const
{
    // Whichever alternative the variant holds is passed to the matching QJsonValue constructor, so
    // integers stay JSON numbers and strings stay JSON strings.
    return std::visit([](const auto &value) { return QJsonValue(value); }, m_value);
}

const RemoteAgentCommand RemoteAgentCommand::clearCW{QStringLiteral("clear_cw"), {}};

RemoteAgentCommand RemoteAgentCommand::station(RemoteStationAction action)
{
    // The command name is "station_" followed by the action's raw value; such commands carry no
    // arguments.
    return {QStringLiteral("station_") + rawValue(action), {}};
}

RemoteAgentCommand RemoteAgentCommand::addSpot(const FlexSpot &spot)
{
    using A = RemoteAgentArgument;
    // Sends all ten spot fields on every call, so an empty field on the spot goes out as an empty
    // string rather than being left out.
    return {QStringLiteral("add_spot"),
            {
                {QStringLiteral("frequency_hz"), A::integer(spot.frequencyHz())},
                {QStringLiteral("callsign"), A::string(spot.callsign())},
                {QStringLiteral("mode"), A::string(spot.mode())},
                {QStringLiteral("source"), A::string(spot.source())},
                {QStringLiteral("spotter"), A::string(spot.spotter())},
                {QStringLiteral("comment"), A::string(spot.comment())},
                {QStringLiteral("timestamp"), A::integer(spot.timestamp())},
                {QStringLiteral("lifetime_seconds"), A::integer(spot.lifetimeSeconds())},
                {QStringLiteral("priority"), A::integer(spot.priority())},
                {QStringLiteral("color"), A::string(spot.colorHex())},
            }};
}

namespace RemoteAgentRequestBuilder {

// Every request carries the bearer token and asks for JSON. It always goes to the network and is
// never saved to the cache, so a state answer cannot be served from an earlier reply. The access
// time-out's count becomes the transfer time-out, which Qt takes in milliseconds.
RemoteAgentRequest request(const RemoteAgentEndpoint &endpoint, const RemoteAgentAccess &access,
                           const QByteArray &method, const QString &path)
{
    QNetworkRequest request(endpoint.url(path, false));
    request.setRawHeader("Authorization", "Bearer " + access.token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(access.timeout.count()));
    RemoteAgentRequest built;
    built.method = method;
    built.request = request;
    return built;
}

RemoteAgentRequest commandRequest(const RemoteAgentEndpoint &endpoint, const RemoteAgentAccess &access,
                                  const QString &requestID, const RemoteAgentCommand &command)
{
    // Commands always go to one endpoint as a POST, whatever the command name.
    RemoteAgentRequest result = request(endpoint, access, "POST", QStringLiteral("/api/v1/commands"));
    result.request.setRawHeader("Content-Type", "application/json");
    QJsonObject arguments;
    for (auto it = command.arguments.begin(); it != command.arguments.end(); ++it)
        arguments.insert(it.key(), it.value().toJson());
    // QJsonObject keeps its keys sorted, so the body reads
    // "arguments", "command", "request_id" like the agent's own examples.
    const QJsonObject body{
        {QStringLiteral("request_id"), requestID},
        {QStringLiteral("command"), command.name},
        {QStringLiteral("arguments"), arguments},
    };
    result.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return result;
}

QString newRequestID()
{
    // Each call yields a fresh random UUID in lower case without braces, prefixed with "kivo-".
    return QStringLiteral("kivo-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace RemoteAgentRequestBuilder

const QString RemoteAgentKeychain::serviceName = QStringLiteral("com.tarnvale.QuendKivo.remote-agent");

RemoteAgentKeychain::RemoteAgentKeychain(const QString &endpointIdentifier, SecretStore &store) : m_store(&store)
{
    QString identifier = trimmed(endpointIdentifier).toLower();
    while (identifier.endsWith(QLatin1Char('/')))
        identifier.chop(1);
    m_account = QString::fromLatin1(QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<std::optional<QString>> RemoteAgentKeychain::loadToken() const
{
    co_return co_await m_store->read(serviceName, m_account);
}

QCoro::Task<void> RemoteAgentKeychain::saveToken(QString token) const
{
    const QString cleaned = trimmed(token);
    // A blank or whitespace-only token writes nothing and leaves any stored token as it was.
    if (cleaned.isEmpty())
        co_return;
    co_await m_store->write(serviceName, m_account, cleaned);
}

QCoro::Task<void> RemoteAgentKeychain::deleteToken() const
{
    co_await m_store->remove(serviceName, m_account);
}

} // namespace kivo
