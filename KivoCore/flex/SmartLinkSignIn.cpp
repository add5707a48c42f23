/*
 * Obtains SmartLink identity tokens by posting a JSON body to the identity provider's token
 * endpoint, either with the account password or with a refresh token kept in a SecretStore.
 * SmartLinkKeychain names its store entry by a SHA-256 digest of the trimmed, lowercased email,
 * turns every SecretStoreError into SmartLinkAuthError::keychain, and on a read moves a token
 * found under the older shared account name into the per-account entry. SmartLinkAuthenticator
 * builds the request body; requestToken sends it, turns each kind of answer into a token set or an
 * error, and saves any new non-empty refresh token before returning, so the next refresh uses it.
 */
#include "KivoCore/flex/SmartLinkSignIn.h"

#include "KivoCore/support/HttpExchange.h"
#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/support/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>

// The identity provider is a deployment value; a build may supply another.
#ifndef QK_SMARTLINK_IDENTITY_HOST
#define QK_SMARTLINK_IDENTITY_HOST "frtest.auth0.com"
#endif
#ifndef QK_SMARTLINK_IDENTITY_DOMAIN
#define QK_SMARTLINK_IDENTITY_DOMAIN "auth0.com"
#endif

namespace kivo {

namespace {

// Each store call is wrapped the same way, so callers only ever see SmartLinkAuthError from the
// keychain.
QCoro::Task<std::optional<QString>> loadToken(std::shared_ptr<SecretStore> store, QString account)
{
    try {
        co_return co_await store->read(SmartLinkKeychain::service(), account);
    } catch (const SecretStoreError &error) {
        throw SmartLinkAuthError::keychain(error);
    }
}

QCoro::Task<void> saveToken(std::shared_ptr<SecretStore> store, QString token, QString account)
{
    try {
        co_await store->write(SmartLinkKeychain::service(), account, token);
    } catch (const SecretStoreError &error) {
        throw SmartLinkAuthError::keychain(error);
    }
}

QCoro::Task<void> deleteToken(std::shared_ptr<SecretStore> store, QString account)
{
    try {
        co_await store->remove(SmartLinkKeychain::service(), account);
    } catch (const SecretStoreError &error) {
        throw SmartLinkAuthError::keychain(error);
    }
}

// Tries the per-account entry first, then the legacy one; a legacy hit is copied over, the legacy
// entry deleted, and the token returned.
QCoro::Task<std::optional<QString>> loadMigrating(std::shared_ptr<SecretStore> store, QString account)
{
    if (auto token = co_await loadToken(store, account))
        co_return token;
    const QString legacy = SmartLinkKeychain::legacyAccount();
    // When the account already is the legacy name, the second read would repeat the first and the
    // delete would remove the token just found.
    if (account == legacy)
        co_return std::nullopt;
    const auto token = co_await loadToken(store, legacy);
    if (!token)
        co_return std::nullopt;
    // Saving before deleting means a failed save leaves the legacy token to be found again on the
    // next load.
    co_await saveToken(store, *token, account);
    co_await deleteToken(store, legacy);
    co_return token;
}

QString accountDigest(const QString &email)
{
    return sha256Hex(trimmed(email).toLower().toUtf8());
}

// The provider's error_description wins over its error code; a body that is not a JSON object, say
// with status 403, gives "SmartLink authentication failed (HTTP 403).".
SmartLinkAuthError refusal(int status, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        if (const QJsonValue description = object.value(u"error_description"); description.isString())
            return SmartLinkAuthError::invalidCredentials(description.toString());
        if (const QJsonValue error = object.value(u"error"); error.isString())
            return SmartLinkAuthError::invalidCredentials(error.toString());
    }
    return SmartLinkAuthError::invalidCredentials(
        QStringLiteral("SmartLink authentication failed (HTTP %1).").arg(status));
}

// Everything is taken by value: the request outlives nothing it relies on.
QCoro::Task<SmartLinkTokenSet> requestToken(QPointer<QNetworkAccessManager> network,
                                            SmartLinkIdentityProvider provider, SmartLinkKeychain keychain,
                                            QJsonObject body)
{
    HttpRequest post;
    post.method = "POST";
    post.request = QNetworkRequest(provider.tokenEndpoint);
    post.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The transfer timeout is given in milliseconds from the provider's request timeout.
    post.request.setTransferTimeout(static_cast<int>(provider.requestTimeout.count()));
    // Only a provider with its own TLS settings overrides Qt's defaults.
    if (provider.sslConfiguration)
        post.request.setSslConfiguration(*provider.sslConfiguration);
    post.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Signing in is the first step of reaching the broker, traced beside it.
    post.trace = &lcSmartLinkBroker();
    // The password leaves memory with the request.
    body = {};
    const HttpAnswer reply = co_await sendHttpRequest(std::move(network), std::move(post));
    // No HTTP status means no answer arrived at all; it is reported as an invalid response, a
    // SmartLinkAuthError, which the client treats as a refused sign-in.
    if (!reply.status)
        throw SmartLinkAuthError::invalidResponse();
    const int code = *reply.status;
    const QByteArray &answer = reply.body;
    // Any non-2xx status becomes a SmartLinkAuthError built from the body, e.g. a 401 whose JSON
    // carries error_description yields that text as the message.
    if (code < 200 || code > 299)
        throw refusal(code, answer);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    // A 2xx body that is not JSON is a server error rather than a SmartLinkAuthError, so the
    // client fails the attempt instead of resting as refused.
    if (parseError.error != QJsonParseError::NoError)
        throw KivoError::server(parseError.errorString());
    if (!document.isObject())
        throw SmartLinkAuthError::invalidResponse();
    const QJsonObject object = document.object();
    const QJsonValue idToken = object.value(u"id_token");
    // The broker is given the id token, so an answer without a non-empty one is rejected.
    if (!idToken.isString() || idToken.toString().isEmpty())
        throw SmartLinkAuthError::invalidResponse();

    const QJsonValue refreshToken = object.value(u"refresh_token");
    // A missing refresh token yields none and leaves the saved one untouched; an empty one is
    // returned as empty and also not saved.
    if (!refreshToken.isString())
        co_return SmartLinkTokenSet{idToken.toString(), std::nullopt};
    // Saved before returning: if the keychain write fails, the whole sign-in fails with a keychain
    // error even though the provider accepted it.
    if (!refreshToken.toString().isEmpty())
        co_await keychain.saveRefreshToken(refreshToken.toString());
    co_return SmartLinkTokenSet{idToken.toString(), refreshToken.toString()};
}

} // namespace

QString SmartLinkKeychain::service()
{
    return QStringLiteral("com.tarnvale.QuendKivo.smartlink");
}

QString SmartLinkKeychain::legacyAccount()
{
    return QStringLiteral("refresh-token");
}

// The account stored is the digest, never the raw email.
SmartLinkKeychain::SmartLinkKeychain(std::shared_ptr<SecretStore> store, const QString &accountIdentifier)
    : m_store(std::move(store)), m_account(accountDigest(accountIdentifier))
{
}

QCoro::Task<std::optional<QString>> SmartLinkKeychain::loadRefreshToken() const
{
    return loadMigrating(m_store, m_account);
}

QCoro::Task<void> SmartLinkKeychain::saveRefreshToken(QString token) const
{
    return saveToken(m_store, std::move(token), m_account);
}

QCoro::Task<void> SmartLinkKeychain::deleteRefreshToken() const
{
    return deleteToken(m_store, m_account);
}

QUrl SmartLinkIdentityProvider::defaultTokenEndpoint()
{
    return QUrl(QStringLiteral("https://" QK_SMARTLINK_IDENTITY_HOST "/oauth/token"));
}

QString SmartLinkIdentityProvider::defaultPasswordRealmGrantType()
{
    return QStringLiteral("http://" QK_SMARTLINK_IDENTITY_DOMAIN "/oauth/grant-type/password-realm");
}

QString SmartLinkAuthenticator::clientID()
{
    return QStringLiteral("Hq3ZtW8mKp2RvN6xLs9JdB4cFy7GaU1e");
}

QString SmartLinkAuthenticator::scope()
{
    return QStringLiteral("openid email given_name family_name profile picture offline_access");
}

// Each authenticator owns its network manager; requestToken receives it only as a QPointer.
SmartLinkAuthenticator::SmartLinkAuthenticator(SmartLinkKeychain keychain, SmartLinkIdentityProvider provider)
    : m_keychain(std::move(keychain)),
      m_provider(std::move(provider)),
      m_network(std::make_unique<QNetworkAccessManager>())
{
}

SmartLinkAuthenticator::~SmartLinkAuthenticator() = default;

QCoro::Task<SmartLinkTokenSet> SmartLinkAuthenticator::authenticate(QString email, QString password)
{
    const QString username = trimmed(email);
    // Checked before anything is sent, so a blank email or password fails without touching the
    // network.
    if (username.isEmpty() || password.isEmpty())
        throw SmartLinkAuthError::invalidCredentials(QStringLiteral("SmartLink email and password are required."));
    QJsonObject body{
        {QStringLiteral("grant_type"), m_provider.passwordRealmGrantType},
        {QStringLiteral("realm"), QStringLiteral("Username-Password-Authentication")},
        {QStringLiteral("username"), username},
        {QStringLiteral("password"), password},
        {QStringLiteral("client_id"), clientID()},
        {QStringLiteral("scope"), scope()},
    };
    // The local copy is emptied; the body still holds the password until requestToken empties it
    // after serialising.
    password.clear();
    co_return co_await requestToken(m_network.get(), m_provider, m_keychain, std::move(body));
}

QCoro::Task<SmartLinkTokenSet> SmartLinkAuthenticator::refresh()
{
    // Copies, so nothing here depends on this object after the first await.
    const QPointer<QNetworkAccessManager> network = m_network.get();
    const SmartLinkIdentityProvider provider = m_provider;
    const SmartLinkKeychain keychain = m_keychain;
    const auto saved = co_await keychain.loadRefreshToken();
    // No saved token, or an empty one, is a credentials error: the client then rests until given a
    // password.
    if (!saved || saved->isEmpty()) {
        throw SmartLinkAuthError::invalidCredentials(
            QStringLiteral("No saved SmartLink session is available. Enter the password once."));
    }
    QJsonObject body{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), *saved},
        {QStringLiteral("client_id"), clientID()},
    };
    co_return co_await requestToken(network, provider, keychain, std::move(body));
}

QCoro::Task<void> SmartLinkAuthenticator::clear()
{
    // Deletes only the per-account entry; a token still under the legacy name stays.
    return m_keychain.deleteRefreshToken();
}

} // namespace kivo
