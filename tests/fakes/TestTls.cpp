/*
 * Loads the test CA, server certificate and server key from the test data directory, and builds
 * the matching client and server TLS configurations. TlsServer wraps each accepted socket in
 * server-side encryption and passes it to the handler once the handshake completes. A socket
 * deletes itself on disconnect and aborts on any TLS error.
 */
#include "fakes/TestTls.h"

#include <QFile>
#include <QSslKey>
#include <stdexcept>

namespace kivo::test {

namespace {
QByteArray readData(const char *name)
{
    QFile file(QStringLiteral(QK_TEST_DATA_DIR "/") + QString::fromLatin1(name));
    // A missing file throws, so a test fails at once instead of running with an empty certificate
    // or key.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing test data ") + name);
    return file.readAll();
}
} // namespace

QSslCertificate testCertificateAuthority()
{
    return QSslCertificate(readData("smartlink-test-ca.pem"), QSsl::Pem);
}

QSslConfiguration clientConfigurationTrustingTestCA()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the CA list, so only certificates signed by the test CA are accepted.
    configuration.setCaCertificates({testCertificateAuthority()});
    return configuration;
}

QSslConfiguration testServerConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readData("smartlink-test-server-cert.pem"), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readData("smartlink-test-server-key.pem"), QSsl::Rsa, QSsl::Pem));
    // The server asks for no client certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

TlsServer::TlsServer(Handler onEncrypted, QObject *parent)
    : QTcpServer(parent), m_onEncrypted(std::move(onEncrypted))
{
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    // If the descriptor cannot be adopted, the socket is freed and the connection is dropped.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(testServerConfiguration());
    // The handler runs only after the handshake. The server is the socket's parent, and the socket
    // deletes itself once it disconnects.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { m_onEncrypted(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A client that refuses the certificate just goes away.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->abort(); });
    socket->startServerEncryption();
}

} // namespace kivo::test
