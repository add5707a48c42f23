/*
 * Tests the certificate pin store, which trusts the first certificate seen for an identity and
 * afterwards accepts only one whose fingerprint matches the stored pin exactly. The fixture shares
 * an in-memory secret store with the pin store, so tests can read the stored entries directly and
 * inject keyring failures. Each coroutine is driven to completion with runTask. The race test
 * gives the store a deliberately slow keyring so that two first verifications overlap, and checks
 * that exactly one of them wins.
 */
#include "KivoCore/flex/SmartLinkAuth.h"

#include "KivoCore/support/Async.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// A keyring that answers a little later, as a real one does, so two
// verifications can overlap.
class SlowSecretStore : public SecretStore {
public:
    // Each operation waits 5 ms before delegating, which gives the event loop a point where
    // another coroutine can run between a verification's read and its write.
    QCoro::Task<std::optional<QString>> read(QString service, QString account) override
    {
        co_await sleepFor(5ms);
        co_return co_await inner.read(service, account);
    }
    QCoro::Task<void> write(QString service, QString account, QString secret) override
    {
        co_await sleepFor(5ms);
        co_await inner.write(service, account, secret);
    }
    QCoro::Task<void> remove(QString service, QString account) override
    {
        co_await sleepFor(5ms);
        co_await inner.remove(service, account);
    }

    // Holds the real entries; the race test reads it directly to see which fingerprint ended up
    // pinned.
    InMemorySecretStore inner;
};

class SmartLinkPinStoreTest : public ::testing::Test {
protected:
    bool verify(const QString &identity, const QByteArray &certificate)
    {
        return runTask(store.verifyOrTrustFirstUse(identity, certificate));
    }

    std::optional<QString> pin(const QString &identity) const
    {
        // Entries are keyed by the pair (service name, identity). A missing pin gives nullopt, so
        // an absent pin is distinguishable from a stored empty string.
        const auto key = qMakePair(QStringLiteral("com.tarnvale.QuendKivo.smartlink-certificates"), identity);
        const auto items = secrets->items();
        return items.contains(key) ? std::optional(items.value(key)) : std::nullopt;
    }

    // Shared with the pin store so the tests can inspect its contents and set failures on the very
    // instance the store uses.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    SmartLinkCertificatePinStore store{secrets};
    // Two distinct certificate byte strings; the tests rely only on their differing.
    const QByteArray first = QByteArrayLiteral("\x30\x82\x01\x0a first radio certificate");
    const QByteArray second = QByteArrayLiteral("\x30\x82\x01\x0a second radio certificate");
};

TEST_F(SmartLinkPinStoreTest, TrustsTheFirstCertificateAndOnlyThatOne)
{
    EXPECT_TRUE(verify(QStringLiteral("1234-5678"), first));
    EXPECT_EQ(pin(QStringLiteral("1234-5678")), SmartLinkCertificatePinStore::fingerprint(first));
    EXPECT_TRUE(verify(QStringLiteral("1234-5678"), first));
    // The mismatching certificate is refused, and the next check shows that a refusal leaves the
    // original pin in place.
    EXPECT_FALSE(verify(QStringLiteral("1234-5678"), second));
    EXPECT_EQ(pin(QStringLiteral("1234-5678")), SmartLinkCertificatePinStore::fingerprint(first));
}

TEST_F(SmartLinkPinStoreTest, RemovingThePinTrustsTheNextCertificate)
{
    EXPECT_TRUE(verify(QStringLiteral("1234-5678"), first));
    runTask(store.remove(QStringLiteral("1234-5678")));
    // After removal, pin() returns nullopt, which converts to false.
    EXPECT_FALSE(pin(QStringLiteral("1234-5678")));
    EXPECT_TRUE(verify(QStringLiteral("1234-5678"), second));
    EXPECT_EQ(pin(QStringLiteral("1234-5678")), SmartLinkCertificatePinStore::fingerprint(second));
    // Nothing to remove is no error.
    runTask(store.remove(QStringLiteral("no such radio")));
}

TEST_F(SmartLinkPinStoreTest, IdentitiesAreTakenExactly)
{
    // These identities differ only by case or a leading space, yet each is trusted on first use
    // and stored separately, giving three entries.
    EXPECT_TRUE(verify(QStringLiteral("ab-1"), first));
    EXPECT_TRUE(verify(QStringLiteral("AB-1"), second));
    EXPECT_TRUE(verify(QStringLiteral(" ab-1"), second));
    EXPECT_EQ(secrets->items().size(), 3);
}

TEST_F(SmartLinkPinStoreTest, FingerprintsAreLowerCaseSHA256AndComparedExactly)
{
    EXPECT_EQ(SmartLinkCertificatePinStore::fingerprint(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Even an empty certificate gets a fingerprint and is pinned on first use.
    EXPECT_TRUE(verify(QStringLiteral("empty"), QByteArray()));

    // Plants the correct fingerprint in upper case. Because the comparison is case-sensitive, the
    // matching certificate is then refused.
    runTask(secrets->write(SmartLinkCertificatePinStore::service(), QStringLiteral("upper"),
                           SmartLinkCertificatePinStore::fingerprint(first).toUpper()));
    EXPECT_FALSE(verify(QStringLiteral("upper"), first));
}

TEST_F(SmartLinkPinStoreTest, AKeyringFailureRejectsAndRemovalReportsIt)
{
    // While the keyring fails, verification reports false rather than throwing, whereas remove
    // throws a SmartLinkAuthError of kind Keychain carrying the store's message.
    secrets->setFailure(QStringLiteral("the wallet is locked"));
    EXPECT_FALSE(verify(QStringLiteral("1234-5678"), first));
    try {
        runTask(store.remove(QStringLiteral("1234-5678")));
        FAIL() << "removal succeeded";
    } catch (const SmartLinkAuthError &error) {
        EXPECT_EQ(error.kind(), SmartLinkAuthError::Kind::Keychain);
        EXPECT_EQ(error.message(), SecretStoreError("the wallet is locked").message());
    }
    // The failure is cleared before inspecting, to show that nothing was written while the keyring
    // was failing.
    secrets->setFailure(QString());
    EXPECT_TRUE(secrets->items().isEmpty());
}

TEST(SmartLinkPinStoreRaceTest, OnlyOneOfTwoFirstConnectionsIsTrusted)
{
    auto slow = std::make_shared<SlowSecretStore>();
    const SmartLinkCertificatePinStore store(slow);
    // Both verifications are begun before either is awaited, so with the slow store they run
    // interleaved instead of one after the other.
    auto one = store.verifyOrTrustFirstUse(QStringLiteral("1234-5678"), QByteArrayLiteral("one"));
    auto other = store.verifyOrTrustFirstUse(QStringLiteral("1234-5678"), QByteArrayLiteral("other"));
    const bool oneTrusted = runTask(std::move(one));
    const bool otherTrusted = runTask(std::move(other));
    // Exactly one of the two is trusted, whichever reaches the store first.
    EXPECT_NE(oneTrusted, otherTrusted);
    const QString pinned =
        slow->inner.items().value({SmartLinkCertificatePinStore::service(), QStringLiteral("1234-5678")});
    // The stored pin must belong to the winner, not to the loser.
    EXPECT_EQ(pinned, SmartLinkCertificatePinStore::fingerprint(oneTrusted ? "one" : "other"));
}

} // namespace
} // namespace kivo
