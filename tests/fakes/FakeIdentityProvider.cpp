/*
 * Plays an OAuth token endpoint over TLS on loopback. Each connection's bytes gather in a
 * per-socket buffer until one whole HTTP request parses. That request is recorded and, unless the
 * provider is silent, answered with the next scripted response, and then the connection is closed.
 */
#include "fakes/FakeIdentityProvider.h"

#include <QJsonDocument>

namespace kivo::test {

// A success body with a fixed access token and bearer type; the refresh token is added only when
// given, so tests can also script a grant without one.
FakeIdentityProvider::Response FakeIdentityProvider::grant(const QString &idToken,
                                                           const std::optional<QString> &refreshToken)
{
    QJsonObject body{{QStringLiteral("id_token"), idToken},
                     {QStringLiteral("access_token"), QStringLiteral("access-token")},
                     {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                     {QStringLiteral("expires_in"), 86400}};
    if (refreshToken)
        body.insert(QStringLiteral("refresh_token"), *refreshToken);
    return answer(200, body);
}

FakeIdentityProvider::Response FakeIdentityProvider::answer(int status, const QJsonObject &body)
{
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

FakeIdentityProvider::Response FakeIdentityProvider::answer(int status, const QByteArray &body)
{
    return {status, body};
}

FakeIdentityProvider::FakeIdentityProvider(QObject *parent)
    : QObject(parent), m_server([this](QSslSocket *socket) { serve(socket); })
{
}

bool FakeIdentityProvider::listen()
{
    // Port 0 lets the system pick a free port, which tokenEndpoint() reads back afterwards.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeIdentityProvider::tokenEndpoint() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/oauth/token").arg(m_server.serverPort()));
}

void FakeIdentityProvider::serve(QSslSocket *socket)
{
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { read(socket); });
    // Drops the socket's buffer as the socket goes, so a later socket at the same address starts
    // empty.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    // Bytes may already be waiting before readyRead is connected, so they are read at once.
    read(socket);
}

void FakeIdentityProvider::read(QSslSocket *socket)
{
    // operator[] makes an empty buffer on a socket's first read.
    QByteArray &buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    qsizetype length = 0;
    const auto request = parseHttpRequest(buffer, &length);
    // An incomplete request keeps its bytes and waits for more.
    if (!request)
        return;
    // Only the parsed request's bytes go; anything after it stays for the next parse.
    buffer.remove(0, length);
    m_requests.append(*request);
    // A silent provider records the request but leaves the connection open and unanswered.
    if (m_silent)
        return;

    // Scripted responses are used once each, in order; when they run out, the reply is a 500 with
    // an error body.
    const Response response =
        m_responses.isEmpty()
            ? answer(500, QJsonObject{{QStringLiteral("error"), QStringLiteral("nothing scripted")}})
            : m_responses.takeFirst();
    socket->write(httpResponse(response.status, response.body));
    // One request per connection: the socket closes after its answer.
    socket->disconnectFromHost();
}

} // namespace kivo::test
