/*
 * Tests drive a SmartLinkAuthenticator against a local FakeIdentityProvider, which records every
 * request and answers from a queue filled by enqueue. Refresh tokens live in an
 * InMemorySecretStore that the authenticator reaches through a SmartLinkKeychain. Each test queues
 * its answers first, then runs authenticate, refresh or clear through runTask. It then checks the
 * returned token set, the error kind and message from errorOf, the recorded requests and the
 * store's items. Refusals and unusable grants come back as SmartLinkAuthError, while transport and
 * parse failures come back as another KivoError.
 */
#include "KivoCore/support/KivoError.h"
#include "KivoCore/flex/SmartLinkSignIn.h"
#include "fakes/FakeIdentityProvider.h"
#include "support/RunTask.h"
#include "support/ThrownMessage.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;

namespace {

// The authenticator is configured with this grant type, and the password test expects it back
// verbatim as grant_type, so the request carries whatever the configuration names.
const QString kGrantType = QStringLiteral("http://idp.test/oauth/grant-type/password-realm");

QString digestOf(const QByteArray &email)
{
    return QString::fromLatin1(QCryptographicHash::hash(email, QCryptographicHash::Sha256).toHex());
}

// Builds the (service, account) key the store indexes items by. Every keychain in these tests
// writes under this service, so a legacy item and a digest item differ only in their account.
QPair<QString, QString> item(const QString &account)
{
    return {QStringLiteral("com.tarnvale.QuendKivo.smartlink"), account};
}

// gtest builds a new fixture for each test, so every test starts with a fresh provider and an
// empty store. SetUp makes the provider listen, which tokenEndpoint needs before any endpoint is
// built.
class SmartLinkSignIn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(provider.listen()); }

    // The provider's certificate is only accepted through this test-CA configuration. The timeout
    // defaults to test::patience and can be shortened to force a time-out.
    SmartLinkIdentityProvider endpoint(std::chrono::milliseconds timeout = test::patience) const
    {
        return {.tokenEndpoint = provider.tokenEndpoint(),
                .passwordRealmGrantType = kGrantType,
                .sslConfiguration = clientConfigurationTrustingTestCA(),
                .requestTimeout = timeout};
    }

    // Several authenticators and keychains can be built over the one shared store, which is how
    // tests see what another keychain wrote.
    std::unique_ptr<SmartLinkAuthenticator> authenticator(const QString &email = QStringLiteral("ham@example.org"))
    {
        return std::make_unique<SmartLinkAuthenticator>(SmartLinkKeychain(store, email), endpoint());
    }

    FakeIdentityProvider provider;
    // Shared so that keychains built inside tests and the authenticator read and write the same
    // items. setFailure on it makes later store calls fail.
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    // The account the default address is filed under.
    const QString account = digestOf("ham@example.org");
};

} // namespace

// The keychain address and the typed address both carry stray spaces and mixed case. This shows
// that the username is only trimmed, while the account is trimmed and lower-cased.
TEST_F(SmartLinkSignIn, PasswordGrantSendsItsSixMembersAndSavesTheRefreshToken)
{
    // One grant carrying both tokens answers the single password request.
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-1"), QStringLiteral("refresh-1")));
    auto auth = authenticator(QStringLiteral("  Ham@Example.ORG\n"));

    // A password of only spaces is accepted here, while an empty one is refused in
    // MissingCredentials. Only the email is trimmed before the required check.
    const SmartLinkTokenSet tokens =
        runTask(auth->authenticate(QStringLiteral(" Ham@Example.ORG \t"), QStringLiteral("  ")));

    EXPECT_EQ(tokens, (SmartLinkTokenSet{QStringLiteral("id-1"), QStringLiteral("refresh-1")}));
    ASSERT_EQ(provider.requests().size(), 1);
    const auto request = provider.requests().constFirst();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/oauth/token");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // The body is compact JSON with no line breaks.
    EXPECT_FALSE(request.body.contains('\n'));
    // The address is trimmed but keeps its case; the password goes as typed.
    EXPECT_EQ(request.json(),
              (QJsonObject{{"grant_type", kGrantType},
                           {"realm", "Username-Password-Authentication"},
                           {"username", "Ham@Example.ORG"},
                           {"password", "  "},
                           {"client_id", "Hq3ZtW8mKp2RvN6xLs9JdB4cFy7GaU1e"},
                           {"scope", "openid email given_name family_name profile picture offline_access"}}));
    // Filed under the digest of the trimmed, lower-cased address.
    EXPECT_EQ(store->items(), (QHash<QPair<QString, QString>, QString>{{item(account), QStringLiteral("refresh-1")}}));
}

// Four answers are queued and consumed in order: one sign-in, then three refreshes.
TEST_F(SmartLinkSignIn, RefreshUsesTheSavedTokenAndKeepsTheNewestOne)
{
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-1"), QStringLiteral("refresh-1")));
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-2"), QStringLiteral("refresh-2")));
    // The answer without a refresh token yields std::nullopt in the token set, and the next answer
    // sends an explicitly empty one.
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-3")));
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-4"), QString()));
    auto auth = authenticator();

    runTask(auth->authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pa55word")));
    EXPECT_EQ(runTask(auth->refresh()), (SmartLinkTokenSet{QStringLiteral("id-2"), QStringLiteral("refresh-2")}));
    // No refresh token in the answer: the saved one stays.
    EXPECT_EQ(runTask(auth->refresh()), (SmartLinkTokenSet{QStringLiteral("id-3"), std::nullopt}));
    // An empty one is passed on but not saved.
    EXPECT_EQ(runTask(auth->refresh()), (SmartLinkTokenSet{QStringLiteral("id-4"), QString()}));

    // requests[3] still sends refresh-2, because neither the absent nor the empty token replaced
    // it. The store therefore ends holding refresh-2.
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 4);
    auto refreshBody = [](const QString &token) {
        return QJsonObject{{"grant_type", "refresh_token"},
                           {"refresh_token", token},
                           {"client_id", "Hq3ZtW8mKp2RvN6xLs9JdB4cFy7GaU1e"}};
    };
    EXPECT_EQ(requests[1].json(), refreshBody(QStringLiteral("refresh-1")));
    EXPECT_EQ(requests[2].json(), refreshBody(QStringLiteral("refresh-2")));
    EXPECT_EQ(requests[3].json(), refreshBody(QStringLiteral("refresh-2")));
    EXPECT_EQ(store->items().value(item(account)), QStringLiteral("refresh-2"));
}

TEST_F(SmartLinkSignIn, MissingCredentialsOrSessionAreRefusedWithoutARequest)
{
    auto auth = authenticator();
    const QString required = QStringLiteral("SmartLink email and password are required.");
    // " \n" trims to empty, so it counts as missing and gets the same message as an empty
    // password.
    EXPECT_EQ(errorOf<SmartLinkAuthError>(auth->authenticate(QStringLiteral(" \n"), QStringLiteral("pw")))->message(),
              required);
    EXPECT_EQ(errorOf<SmartLinkAuthError>(auth->authenticate(QStringLiteral("ham@example.org"), QString()))->message(),
              required);

    // With nothing saved, refresh fails as InvalidCredentials rather than as a Keychain error.
    const auto noSession = errorOf<SmartLinkAuthError>(auth->refresh());
    ASSERT_TRUE(noSession);
    EXPECT_EQ(noSession->kind(), SmartLinkAuthError::Kind::InvalidCredentials);
    EXPECT_EQ(noSession->message(),
              QStringLiteral("No saved SmartLink session is available. Enter the password once."));
    // A saved empty token is treated exactly like no token.
    runTask(store->write(item(account).first, account, QString()));
    EXPECT_EQ(errorOf<SmartLinkAuthError>(auth->refresh())->message(), noSession->message());

    // None of these refusals sent a request.
    EXPECT_TRUE(provider.requests().isEmpty());
}

TEST_F(SmartLinkSignIn, RefusalsBecomeTheProvidersSentenceAndAreNotRetried)
{
    // Each case pairs a response status and body with the message the error must carry.
    struct Case {
        FakeIdentityProvider::Response response;
        QString message;
    };
    // A string error_description is used even when empty (the last case), and a non-string one (7)
    // falls back to error. A body that is not a JSON object gives the generic sentence with the
    // HTTP status.
    const QList<Case> cases{
        {FakeIdentityProvider::answer(403, QJsonObject{{"error", "invalid_grant"},
                                                       {"error_description", "Wrong email or password."}}),
         QStringLiteral("Wrong email or password.")},
        {FakeIdentityProvider::answer(401, QJsonObject{{"error", "unauthorized"}}), QStringLiteral("unauthorized")},
        {FakeIdentityProvider::answer(429, QJsonObject{{"error", "too_many_attempts"}, {"error_description", 7}}),
         QStringLiteral("too_many_attempts")},
        {FakeIdentityProvider::answer(400, QByteArray("<html>Bad Request</html>")),
         QStringLiteral("SmartLink authentication failed (HTTP 400).")},
        {FakeIdentityProvider::answer(500, QByteArray("[\"error\"]")),
         QStringLiteral("SmartLink authentication failed (HTTP 500).")},
        {FakeIdentityProvider::answer(403, QJsonObject{{"error_description", ""}}), QString()},
    };
    auto auth = authenticator();
    for (const Case &c : cases) {
        // Exactly one request is added per case, so no refusal is retried.
        const auto before = provider.requests().size();
        provider.enqueue(c.response);
        const auto error =
            errorOf<SmartLinkAuthError>(auth->authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pw")));
        ASSERT_TRUE(error) << c.message.toStdString();
        EXPECT_EQ(error->kind(), SmartLinkAuthError::Kind::InvalidCredentials);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(provider.requests().size(), before + 1);
    }
    // No refusal saves anything.
    EXPECT_TRUE(store->items().isEmpty());
}

TEST_F(SmartLinkSignIn, UnusableGrantsAreInvalidResponsesAndUnreadableOnesAreNot)
{
    const QString invalid = QStringLiteral("SmartLink authentication returned an invalid response.");
    auto auth = authenticator();
    // A 200 answer still fails as InvalidResponse when id_token is missing, empty or not a string,
    // or when the body is a JSON array.
    auto signIn = [&] { return auth->authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pw")); };

    provider.enqueue(FakeIdentityProvider::answer(200, QJsonObject{{"refresh_token", "r"}}));
    EXPECT_EQ(errorOf<SmartLinkAuthError>(signIn())->message(), invalid);
    provider.enqueue(FakeIdentityProvider::answer(200, QJsonObject{{"id_token", ""}, {"refresh_token", "r"}}));
    EXPECT_EQ(errorOf<SmartLinkAuthError>(signIn())->kind(), SmartLinkAuthError::Kind::InvalidResponse);
    provider.enqueue(FakeIdentityProvider::answer(200, QJsonObject{{"id_token", 42}}));
    EXPECT_EQ(errorOf<SmartLinkAuthError>(signIn())->message(), invalid);
    provider.enqueue(FakeIdentityProvider::answer(200, QByteArray("[]")));
    EXPECT_EQ(errorOf<SmartLinkAuthError>(signIn())->message(), invalid);
    // The refresh token "r" carried by the rejected grants is never saved.
    EXPECT_TRUE(store->items().isEmpty());

    // Not JSON at all: the reader's own error, which a caller may retry.
    provider.enqueue(FakeIdentityProvider::answer(200, QByteArray("id_token=abc")));
    // The inner catch records a failure for a SmartLinkAuthError and swallows it. EXPECT_THROW
    // therefore passes only when some other KivoError escapes.
    EXPECT_THROW(
        {
            try {
                runTask(signIn());
            } catch (const SmartLinkAuthError &) {
                ADD_FAILURE() << "an unreadable answer is not a refusal";
            }
        },
        KivoError);
}

// A token saved under the literal account "refresh-token" is read on the first refresh and then
// moved. The store afterwards holds it only under the digest account, which the second refresh
// reads from.
TEST_F(SmartLinkSignIn, AnOldUnhashedTokenMovesToTheAccountOnFirstUse)
{
    const QString legacy = QStringLiteral("refresh-token");
    runTask(store->write(item(legacy).first, legacy, QStringLiteral("old-token")));
    // Neither grant returns a refresh token, so old-token is sent both times and stays saved.
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-1")));
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-2")));
    auto auth = authenticator();

    runTask(auth->refresh());
    EXPECT_EQ(store->items(), (QHash<QPair<QString, QString>, QString>{{item(account), QStringLiteral("old-token")}}));
    runTask(auth->refresh());
    ASSERT_EQ(provider.requests().size(), 2);
    EXPECT_EQ(provider.requests()[0].json().value("refresh_token").toString(), "old-token");
    EXPECT_EQ(provider.requests()[1].json().value("refresh_token").toString(), "old-token");
}

TEST_F(SmartLinkSignIn, ForgettingDeletesOnlyThisAccountsToken)
{
    auto auth = authenticator();
    // Clearing an empty store must not throw.
    runTask(auth->clear());

    SmartLinkKeychain keychain(store, QStringLiteral("ham@example.org"));
    SmartLinkKeychain other(store, QStringLiteral("other@example.org"));
    const QString legacy = QStringLiteral("refresh-token");
    runTask(keychain.saveRefreshToken(QStringLiteral("mine")));
    runTask(other.saveRefreshToken(QStringLiteral("theirs")));
    runTask(store->write(item(legacy).first, legacy, QStringLiteral("old")));

    // Only this address's digest item goes. The other account's item and the legacy item both
    // stay.
    runTask(auth->clear());
    EXPECT_EQ(store->items(),
              (QHash<QPair<QString, QString>, QString>{{item(other.account()), QStringLiteral("theirs")},
                                                       {item(legacy), QStringLiteral("old")}}));
}

TEST_F(SmartLinkSignIn, SecretStoreFailuresAreKeychainErrors)
{
    provider.enqueue(FakeIdentityProvider::grant(QStringLiteral("id-1"), QStringLiteral("refresh-1")));
    auto auth = authenticator();
    // The store fails from the start, before any read or write.
    store->setFailure(QStringLiteral("the collection is locked"));

    const auto onRefresh = errorOf<SmartLinkAuthError>(auth->refresh());
    ASSERT_TRUE(onRefresh);
    EXPECT_EQ(onRefresh->kind(), SmartLinkAuthError::Kind::Keychain);
    // The kind becomes Keychain, and the message is the store error's own message.
    EXPECT_EQ(onRefresh->message(), SecretStoreError("the collection is locked").message());

    // A grant whose refresh token cannot be saved gives no token set.
    const auto onSave =
        errorOf<SmartLinkAuthError>(auth->authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pw")));
    ASSERT_TRUE(onSave);
    EXPECT_EQ(onSave->kind(), SmartLinkAuthError::Kind::Keychain);
    // The single request is the password grant, because the failing refresh stopped before sending
    // anything. The grant's token then could not be saved.
    EXPECT_EQ(provider.requests().size(), 1);
}

TEST_F(SmartLinkSignIn, TransportFailuresAreNotRefusals)
{
    // A success or a SmartLinkAuthError counts as a failure. Only a KivoError whose message starts
    // with the given prefix passes.
    auto expectTransportFailure = [](QCoro::Task<SmartLinkTokenSet> task, const QString &message) {
        try {
            runTask(std::move(task));
            ADD_FAILURE() << "the sign-in succeeded";
        } catch (const SmartLinkAuthError &error) {
            ADD_FAILURE() << "refusal: " << error.message().toStdString();
        } catch (const KivoError &error) {
            EXPECT_TRUE(error.message().startsWith(message)) << error.message().toStdString();
        }
    };

    // The provider's certificate is not trusted without the test authority.
    SmartLinkIdentityProvider untrusted = endpoint();
    // Without the test-CA configuration, the client falls back to default trust, which the
    // provider's certificate fails.
    untrusted.sslConfiguration.reset();
    SmartLinkAuthenticator strict(SmartLinkKeychain(store, QStringLiteral("ham@example.org")), untrusted);
    expectTransportFailure(strict.authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pw")),
                           QStringLiteral("SSL handshake failed"));

    // A provider that never answers runs into the request's time-out.
    provider.setSilent(true);
    // A 100 ms timeout against a silent provider forces the time-out path quickly.
    SmartLinkAuthenticator impatient(SmartLinkKeychain(store, QStringLiteral("ham@example.org")), endpoint(100ms));
    expectTransportFailure(impatient.authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pw")),
                           QStringLiteral("The request timed out."));

    // Nobody listening.
    QTcpServer probe;
    // Port 0 makes the system pick a free port. Closing the probe leaves that port with no
    // listener, so connecting is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    SmartLinkIdentityProvider closed = endpoint();
    closed.tokenEndpoint.setPort(probe.serverPort());
    probe.close();
    SmartLinkAuthenticator unreachable(SmartLinkKeychain(store, QStringLiteral("ham@example.org")), closed);
    expectTransportFailure(unreachable.authenticate(QStringLiteral("ham@example.org"), QStringLiteral("pw")),
                           QStringLiteral("Connection refused"));
    // No transport failure saved a token.
    EXPECT_TRUE(store->items().isEmpty());
}
