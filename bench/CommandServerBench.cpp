// One well-behaved CAT client's "FA;" round trip while other clients keep
// sending "FA;" and never read their answers. The server, the simulator and
// the good client share the main thread, as in the bridge; the others write
// from a thread of their own, 8 KB at a time, until their sockets fill.
// Counters: the good client's median, 99th percentile and worst round trip
// in milliseconds, its wrong answers, and the requests the server answered
// per second meanwhile (all clients).

#include "KivoCore/radio/CATCommandProcessor.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "KivoCore/radio/TCPCommandServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PumpUntil.h"

using namespace kivo;

namespace {

// Clients that write requests as fast as the server takes them and read nothing.
class SilentClients {
public:
    SilentClients(quint16 port, int count) : m_load(QByteArray("FA;").repeated(2730))
    {
        m_thread = std::thread([this, port, count] { run(port, count); });
    }
    ~SilentClients()
    {
        m_stop = true;
        m_thread.join();
        for (const pollfd &client : m_clients)
            ::close(client.fd);
    }
    bool connected() const { return m_connected; }

private:
    void run(quint16 port, int count)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ::close(fd);
                continue;
            }
            m_clients.push_back({.fd = fd, .events = POLLOUT, .revents = 0});
        }
        m_connected = true;
        // Where each client stands in the "FA;" pattern: frames stay whole.
        std::vector<qsizetype> at(m_clients.size(), 0);
        while (!m_stop) {
            if (::poll(m_clients.data(), nfds_t(m_clients.size()), 10) <= 0)
                continue;
            for (size_t i = 0; i < m_clients.size(); ++i) {
                if (!(m_clients[i].revents & POLLOUT))
                    continue;
                const ssize_t sent = ::send(m_clients[i].fd, m_load.constData() + at[i],
                                            size_t(m_load.size() - at[i]), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0)
                    at[i] = (at[i] + sent) % 3;
            }
        }
    }

    const QByteArray m_load;
    std::vector<pollfd> m_clients;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void roundTripBesideSilentClients(benchmark::State &state)
{
    const int silentCount = int(state.range(0));
    auto radio = std::make_shared<SimulatedRadio>(RadioSnapshot({.frequencyHz = 14074000,
                                                                 .mode = QStringLiteral("DIGU"),
                                                                 .isConnected = true,
                                                                 .slice = QStringLiteral("A"),
                                                                 .station = QStringLiteral("Maestro")}),
                                                  [](const RadioSnapshot &) {});
    auto processor = std::make_shared<CATCommandProcessor>(radio, true);
    qint64 answered = 0;
    TCPCommandServer server(
        {.framing = TCPCommandServer::Framing::Semicolon,
         .handler = [processor, &answered](QString request, std::shared_ptr<ClientActivity> activity) {
             ++answered;
             return processor->handle(std::move(request), std::move(activity));
         }});
    server.start(0);

    std::vector<double> millis;
    int wrong = 0;
    double seconds = 0;
    qint64 answeredMeanwhile = 0;
    {
        SilentClients silent(server.serverPort(), silentCount);
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
        if (!pumpUntil([&] { return silent.connected() && client.state() == QAbstractSocket::ConnectedState; })) {
            state.SkipWithError("the clients did not connect");
            return;
        }
        // The silent clients' first chunks are in before the first measure.
        pumpUntil([] { return false; }, 200);
        for (auto _ : state) {
            const qint64 answeredBefore = answered;
            QElapsedTimer total;
            total.start();
            // 400 round trips, or fewer when they take more than 60 s.
            while (millis.size() < 400 && total.elapsed() < 60000) {
                QElapsedTimer clock;
                clock.start();
                const QByteArray reply = roundTrip(client, "FA;");
                millis.push_back(double(clock.nsecsElapsed()) / 1e6);
                wrong += reply != "FA00014074000;";
                pauseBetweenRequests();
            }
            seconds = double(total.nsecsElapsed()) / 1e9;
            answeredMeanwhile = answered - answeredBefore;
            state.SetIterationTime(seconds);
        }
    }
    server.stop();
    pumpUntil([] { return false; }, 100);

    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    state.counters["max_ms"] = millis.back();
    state.counters["round_trips"] = double(millis.size());
    state.counters["wrong"] = wrong;
    state.counters["answered_per_s"] = double(answeredMeanwhile) / seconds;
}

} // namespace

BENCHMARK(roundTripBesideSilentClients)
    ->ArgName("silent")
    ->Arg(0)
    ->Arg(20)
    ->Arg(200)
    ->Arg(255)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
