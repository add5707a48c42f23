// The agent's address, the command requests, answer validation and the
// token store.

#include "KivoCore/station/DXSpot.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/agent/RemoteAgentAuth.h"
#include "KivoCore/agent/RemoteAgentClient.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString addressSentence =
    QStringLiteral("Enter the HTTPS URL published by Tailscale Serve without credentials or query parameters.");

QString endpointError(const QString &text)
{
    try {
        RemoteAgentEndpoint endpoint(text);
        return QStringLiteral("accepted as ") + endpoint.baseURL().toString();
    } catch (const KivoError &error) {
        return error.message();
    }
}

QString validationError(std::optional<int> status, const QByteArray &body)
{
    try {
        RemoteAgentClient::validate(status, body);
        return QStringLiteral("valid");
    } catch (const KivoError &error) {
        return error.message();
    }
}

} // namespace

TEST(RemoteAgentEndpoint, TrimsBlanksAndTrailingSlashes)
{
    const RemoteAgentEndpoint endpoint(QStringLiteral("  https://agentpc///\n"));
    EXPECT_EQ(endpoint.url(QStringLiteral("/api/v1/state"), false).toString(), "https://agentpc/api/v1/state");
    EXPECT_EQ(endpoint.url(QStringLiteral("/api/v1/stream"), true).toString(), "wss://agentpc/api/v1/stream");

    const RemoteAgentEndpoint doubled(QStringLiteral("https://agentpc/agent//"));
    EXPECT_EQ(doubled.baseURL().toString(), "https://agentpc/agent");
    EXPECT_EQ(RemoteAgentEndpoint(QStringLiteral("https://agentpc")).baseURL().path(), "");
}

TEST(RemoteAgentEndpoint, ComposesResourcesUnderTheBasePath)
{
    const RemoteAgentEndpoint root(QStringLiteral("https://agentpc/"));
    EXPECT_EQ(root.baseURL().path(), "/");
    EXPECT_EQ(root.url(QStringLiteral("api/v1/state"), false).toString(), "https://agentpc/api/v1/state");

    const RemoteAgentEndpoint based(QStringLiteral("https://agentpc:8443/base/"));
    EXPECT_EQ(based.url(QStringLiteral("/api/v1/stream"), true).toString(), "wss://agentpc:8443/base/api/v1/stream");
    EXPECT_EQ(based.url(QStringLiteral("/api/v1/commands"), false).toString(),
              "https://agentpc:8443/base/api/v1/commands");

    EXPECT_EQ(endpointError(QStringLiteral("HTTPS://AgentPC.tail1234.ts.net")),
              "accepted as https://agentpc.tail1234.ts.net");
}

TEST(RemoteAgentEndpoint, RefusesAnythingButAPlainHttpsAddress)
{
    for (const char *text : {"http://agentpc", "https://operator@agentpc", "https://operator:secret@agentpc",
                             "https://agentpc?token=1", "https://agentpc/?", "https://agentpc#top",
                             "https://agentpc#", "agentpc", "", "https:///path", "wss://agentpc"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(endpointError(QString::fromLatin1(text)), addressSentence);
    }
}

TEST(RemoteAgentRequests, CommandBodyHasSortedKeysAndTypedArguments)
{
    const RemoteAgentEndpoint endpoint(QStringLiteral("https://agentpc/agent"));
    const RemoteAgentRequest clear =
        RemoteAgentRequestBuilder::commandRequest(endpoint, {.token = QStringLiteral("tok en")},
                                                  QStringLiteral("kivo-1"), RemoteAgentCommand::clearCW);
    EXPECT_EQ(clear.method, "POST");
    EXPECT_EQ(clear.request.url().toString(), "https://agentpc/agent/api/v1/commands");
    EXPECT_EQ(clear.body, R"({"arguments":{},"command":"clear_cw","request_id":"kivo-1"})");
    EXPECT_EQ(clear.request.rawHeader("Authorization"), "Bearer tok en");
    EXPECT_EQ(clear.request.rawHeader("Accept"), "application/json");
    EXPECT_EQ(clear.request.rawHeader("Content-Type"), "application/json");
    EXPECT_EQ(clear.request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
              int(QNetworkRequest::AlwaysNetwork));
    EXPECT_EQ(clear.request.transferTimeout(), 15000);

    const RemoteAgentCommand rit{QStringLiteral("set_rit"),
                                 {{QStringLiteral("vfo"), RemoteAgentArgument::string(QStringLiteral("A"))},
                                  {QStringLiteral("offset_hz"), RemoteAgentArgument::integer(-9999)},
                                  {QStringLiteral("enabled"), RemoteAgentArgument::boolean(true)}}};
    EXPECT_EQ(RemoteAgentRequestBuilder::commandRequest(endpoint, {.token = QStringLiteral("t")},
                                                        QStringLiteral("kivo-2"), rit)
                  .body,
              R"({"arguments":{"enabled":true,"offset_hz":-9999,"vfo":"A"},)"
              R"("command":"set_rit","request_id":"kivo-2"})");
}

TEST(RemoteAgentRequests, StationAndSpotCommands)
{
    EXPECT_EQ(RemoteAgentCommand::station(RemoteStationAction::Operate).name, "station_operate");
    EXPECT_EQ(RemoteAgentCommand::station(RemoteStationAction::Cancel).name, "station_cancel");
    EXPECT_TRUE(RemoteAgentCommand::station(RemoteStationAction::Tune).arguments.isEmpty());

    const FlexSpot spot = FlexSpot::make({.frequencyHz = 14025000,
                                          .callsign = QStringLiteral("dl1abc"),
                                          .mode = QStringLiteral("CW"),
                                          .source = QStringLiteral("RUMlogNG"),
                                          .spotter = QStringLiteral("k1xyz"),
                                          .comment = QStringLiteral("up 2"),
                                          .timestamp = 1700000000,
                                          .lifetimeSeconds = 600,
                                          .priority = 3,
                                          .colorHex = QStringLiteral("#FF0000")});
    const RemoteAgentEndpoint endpoint(QStringLiteral("https://agentpc"));
    const RemoteAgentRequest request =
        RemoteAgentRequestBuilder::commandRequest(endpoint, {.token = QStringLiteral("t")}, QStringLiteral("kivo-3"),
                                                  RemoteAgentCommand::addSpot(spot));
    EXPECT_EQ(request.body,
              R"({"arguments":{"callsign":"DL1ABC","color":"#FF0000","comment":"up 2","frequency_hz":14025000,)"
              R"("lifetime_seconds":600,"mode":"CW","priority":3,"source":"RUMlogNG","spotter":"K1XYZ",)"
              R"("timestamp":1700000000},"command":"add_spot","request_id":"kivo-3"})");
}

TEST(RemoteAgentRequests, RequestIdentifiersAreFreshLowerCaseUUIDs)
{
    const QRegularExpression form(
        QStringLiteral("^kivo-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString first = RemoteAgentRequestBuilder::newRequestID();
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, RemoteAgentRequestBuilder::newRequestID());
}

TEST(RemoteAgentValidation, SuccessStatusesPass)
{
    EXPECT_EQ(validationError(204, {}), "valid");
    EXPECT_EQ(validationError(200, "not even json"), "valid");
}

TEST(RemoteAgentValidation, ErrorTextsComeFromTheAgentOrTheStatus)
{
    EXPECT_EQ(validationError(401, R"({"detail":"Invalid bearer token"})"), "Invalid bearer token");
    EXPECT_EQ(validationError(409, R"({"error":{"code":"busy","message":"Tuner is busy."},"detail":"Conflict"})"),
              "Tuner is busy.");
    EXPECT_EQ(validationError(500, "<html>Internal</html>"), "Remote Agent request failed (HTTP 500).");
    EXPECT_EQ(validationError(500, R"({"error":{"message":42}})"), "Remote Agent request failed (HTTP 500).");
    EXPECT_EQ(validationError(503, R"({"error":"down","detail":"Agent is restarting."})"), "Agent is restarting.");
    // Used verbatim, even when empty.
    EXPECT_EQ(validationError(400, R"({"detail":""})"), "");
    EXPECT_EQ(validationError(std::nullopt, {}), "Remote Agent returned an invalid response.");
}

TEST(RemoteAgentKeychain, AccountIsTheHashOfTheNormalisedAddress)
{
    InMemorySecretStore store;
    const RemoteAgentKeychain plain(QStringLiteral("https://agentpc.tail1234.ts.net"), store);
    const RemoteAgentKeychain typed(QStringLiteral("  HTTPS://AgentPC.tail1234.ts.net//\n"), store);
    EXPECT_EQ(plain.account(), typed.account());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(plain.account()).hasMatch());
    EXPECT_NE(plain.account(), RemoteAgentKeychain(QStringLiteral("https://otherpc"), store).account());
    EXPECT_EQ(plain.service(), "com.tarnvale.QuendKivo.remote-agent");
    // SHA-256 of the empty text: an address of slashes only.
    EXPECT_EQ(RemoteAgentKeychain(QStringLiteral("///"), store).account(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RemoteAgentKeychain, SavesTrimmedTokensAndForgetsThem)
{
    InMemorySecretStore store;
    const RemoteAgentKeychain keychain(QStringLiteral("https://agentpc"), store);
    EXPECT_EQ(runTask(keychain.loadToken()), std::nullopt);

    runTask(keychain.saveToken(QStringLiteral("  secret-token\n")));
    EXPECT_EQ(runTask(keychain.loadToken()), QStringLiteral("secret-token"));

    runTask(keychain.saveToken(QStringLiteral(" \t ")));
    EXPECT_EQ(runTask(keychain.loadToken()), QStringLiteral("secret-token"));

    runTask(keychain.deleteToken());
    runTask(keychain.deleteToken());
    EXPECT_EQ(runTask(keychain.loadToken()), std::nullopt);
}

TEST(RemoteAgentKeychain, StoreFailuresReadAsKeychainErrors)
{
    InMemorySecretStore store;
    const RemoteAgentKeychain keychain(QStringLiteral("https://agentpc"), store);
    store.setFailure(QStringLiteral("The collection is locked"));
    try {
        runTask(keychain.saveToken(QStringLiteral("token")));
        FAIL() << "the save succeeded";
    } catch (const RemoteAgentCredentialError &error) {
        EXPECT_EQ(error.message(), SecretStoreError("The collection is locked").message());
    }
    store.setFailure({});
    EXPECT_TRUE(store.items().isEmpty());
}
