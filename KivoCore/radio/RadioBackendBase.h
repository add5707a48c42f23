#pragma once

// The one base of every radio backend. It runs the steps of a connection's
// life in one fixed order (start, each attempt, readiness, failure and
// back-off, reconnect, stop) and calls the backend's hooks for what is its
// own: open the transport, the periodic poll or heartbeat, drop the
// transport. It also keeps the transmitter ledger for every kind: what this
// bridge keyed or queued for its clients, what it still owes (an unkey, a
// keyer clear) after a failure, and what the radio's own reports settle, so
// that only what the bridge started is ever undone, never the operator's
// own transmission.

#include "KivoCore/radio/RadioBackend.h"
#include "KivoCore/radio/RadioLifecycle.h"
#include "KivoCore/radio/TransmitterLedger.h"
#include "KivoCore/support/Async.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace kivo {

namespace test {
struct Inspector;
}

class RadioBackendBase : public QObject, public RadioBackend {
    Q_OBJECT

public:
    using RandomSource = RadioLifecycle::RandomSource;

    // Where states and snapshots go, and how the reconnection back-off is paced.
    using Reports = RadioLifecycle::Options;

    ~RadioBackendBase() override;

    void start() final;
    // Work in flight abandoned, then, while a session is up, one make-safe
    // pass over what this bridge still holds (CW it queued, a key it made)
    // with the closing time-outs, then the transport dropped and "Stopped".
    // Nothing is reported after this task ends, until the next start.
    QCoro::Task<void> stop() final;
    void reconnectNow() final;
    void setEventHandler(EventHandler handler) final { m_onEvent = std::move(handler); }
    TransmitterLedger::Leftover leftOver() const final { return m_ledger.leftOver(); }
    void takeOver(TransmitterLedger::Leftover leftover) final;

    // Keying, CW and unkeying go through here so that the ledger sees each
    // write begin, go out and end; what it then finds due on the bridge's
    // own account (an unkey, a keyer clear, a fresh report) is carried out
    // at once. See TransmitterLedger.
    using RadioControlling::clearCW;
    using RadioControlling::sendCW;
    using RadioControlling::setTransmit;
    QCoro::Task<void> setTransmit(bool on, qint64 client) final;
    QCoro::Task<void> setTransmit(CATTransmitMode mode, qint64 client) final;
    QCoro::Task<void> sendCW(QString text, qint64 client) final;
    // The keyer emptied; on backends whose keyer holds the transmitter every
    // key of ours is released too, and a failure of that unkey stays owed
    // without failing the clear.
    QCoro::Task<void> clearCW(qint64 client) final;
    QCoro::Task<bool> makeSafe(ClientActivity activity) final;

    RadioConnectionState state() const { return m_life.state(); }
    // CW of this bridge may still be queued at the keyer.
    bool cwOutstanding() const { return m_ledger.cwMayStand(); }

protected:
    // `traits`: what the ledger must know of the radio (see TransmitterLedger::Traits).
    RadioBackendBase(Reports reports, TransmitterLedger::Traits traits, QObject *parent = nullptr);

    // --- Hooks -------------------------------------------------------------

    // Begins attempt `attempt`: opens the transport and, once the session is
    // usable, calls sessionReady(); on failure calls connectionFailed(). An
    // exception thrown here is the failure's reason.
    virtual void openTransport(qint64 attempt) = 0;
    // Closes the transport and ends whatever still waits on it. Reports
    // nothing; the attempt is already stale when this runs.
    virtual QCoro::Task<void> dropTransport() = 0;
    // The session is gone (a failure or a stop): the snapshot shows it.
    virtual void sessionEnded() {}
    // Whether commands can still reach the radio. Default: ready.
    virtual bool canSayGoodbye() const { return state() == RadioConnectionState::Ready; }
    // A stop begins: work of the backend's own still in flight is cancelled
    // before the make-safe pass, so none of it reports afterwards.
    virtual void abandonWork() {}
    // Where failures on the safety path are traced. Default: the general one.
    virtual const QLoggingCategory &logCategory() const;
    // Runs every tickInterval while the session is ready (after the previous
    // tick ended). An exception's sentence becomes the failure's reason.
    virtual QCoro::Task<void> tick() { co_return; }

    // How a write ended: what the ledger learns of it, and the failure its
    // caller is told (none: it succeeded). An unkey the radio confirmed is
    // Answered even when what went with it failed.
    struct Ending {
        TransmitterLedger::Outcome outcome = TransmitterLedger::Outcome::Answered;
        std::exception_ptr failure;

        // Taken as asked.
        static Ending answered() { return {}; }
        // The radio said no: nothing of the write was acted on.
        static Ending refused(KivoError error)
        {
            return {TransmitterLedger::Outcome::Refused,
                    std::make_exception_ptr(KivoError::refusal(std::move(error)))};
        }
    };

    // Each write carries its number in the ledger's one sequence of keys,
    // unkeys, CW and keyer clears, and returns how it ended. An exception
    // that escapes ends it too: refused when the error says so (or when it
    // is "not connected" and no session was up), never answered otherwise.
    // An unkey succeeds only once the radio confirmed it.
    virtual QCoro::Task<Ending> transmit(qint64 number, bool on) = 0;
    // Default: transmit(true), the mode ignored.
    virtual QCoro::Task<Ending> transmit(qint64 number, CATTransmitMode mode);
    // Default: unsupported.
    virtual QCoro::Task<Ending> queueCW(qint64 number, QString text);
    // Default: unsupported.
    virtual QCoro::Task<Ending> clearKeyer(qint64 number);
    // Where the traits say it can be asked, the asking for a report made
    // after every write so far: the answer comes through transmitterReported.
    virtual QCoro::Task<void> askTransmitter();

    // --- Steps for the backend ------------------------------------------------

    // What the ledger knows of the radio, as the backend gave it.
    const TransmitterLedger::Traits &traits() const { return m_ledger.traits(); }
    // Zero (the default) runs no ticks.
    void setTickInterval(std::chrono::milliseconds interval) { m_tickTimer.setInterval(interval); }
    bool shouldRun() const { return m_life.shouldRun(); }
    // Inside stop()'s goodbye pass: closing commands use their short
    // time-outs. The ledger's stopping lasts beyond it, until the next start.
    bool sayingGoodbye() const { return m_sayingGoodbye; }
    qint64 generation() const { return m_life.generation(); }
    bool isCurrent(qint64 attempt) const { return m_life.isCurrent(attempt); }
    AttemptGuard guard(qint64 attempt) const { return m_life.guard(attempt); }
    AttemptGuard guard() const { return m_life.guard(); }
    RandomSource randomSource() const { return m_life.randomSource(); }
    void clearFailures() { m_life.clearFailures(); }

    void setState(RadioConnectionState state, const QString &status);
    // Reports without changing the state.
    void report(RadioConnectionState state, const QString &status);
    void publish(const RadioSnapshot &snapshot);
    void recordEvent(const QString &line);

    // Attempt `attempt` is usable: ready with `status`, ticks armed, and an
    // owed unkey paid before anything else is asked of the radio.
    void sessionReady(qint64 attempt, const QString &status);
    // Attempt `attempt` failed: the transport is dropped and, while the
    // backend should run, the next attempt follows the back-off.
    void connectionFailed(qint64 attempt, const QString &reason);
    // As connectionFailed, but no retry follows: the state stays failed.
    void connectionRefused(qint64 attempt, const QString &status);
    // Every key, unkey, CW and keyer clear up to this number has ended.
    qint64 transmitWritesEnded() const { return m_ledger.endedThrough(); }
    // The unkey numbered `number`, one of the bridge's own, must stop where
    // it is: the radio now reports the operator's own transmission.
    bool unkeyHeldBack(qint64 number) const { return m_ledger.heldBack(number); }
    // The radio's own report of its transmitter, made after the writes
    // numbered up to `follows` had reached it; `source` as far as it says.
    void transmitterReported(bool keyed, TransmitterLedger::Source source, qint64 follows);
    // An earlier attempt at the write numbered `number` was never answered,
    // though it succeeds: the radio may still act on that attempt later.
    void mayActLate(qint64 number);

private:
    friend struct test::Inspector;
    using Ledger = TransmitterLedger;

    // Whichever way it starts after a stop: reports flow again, and the
    // ledger's clients hold their keys again.
    void resume();
    void attempt();
    QCoro::Task<void> closeTransport();
    QCoro::Task<void> closeAfterFailure(qint64 attempt, QString reason, bool retry);
    QCoro::Task<void> runTick(qint64 attempt);
    QCoro::Task<void> reopen(qint64 attempt);
    // Every event reaches the ledger through here: the clock advanced to
    // now, the event, then judged(). Questions read m_ledger itself.
    template <typename Event>
    void tell(Event event);
    // After every event: the ledger's words said, its deadline armed, what
    // it finds due begun, and every waiter woken.
    void judged();
    // What a write's hook is given besides its number.
    struct Payload {
        // A key's mode; none for a plain key.
        std::optional<CATTransmitMode> mode{};
        // The text of CW.
        QString text{};
    };
    // A write of `kind` for `client` begins: it takes the next number in the
    // ledger's one sequence.
    qint64 beginWrite(Ledger::Kind kind, Ledger::Client client);
    // The write numbered `number`, once its turn comes, goes to the hook for
    // `kind` and ends in the ledger; its failure is thrown. `atEnd` is told
    // whether it succeeded within the event that ends it, before anything
    // else is judged.
    // Its task is made outside any co_await expression: GCC 12 destroys a
    // braced temporary or a lambda there twice.
    QCoro::Task<void> write(qint64 number, Ledger::Kind kind, Payload payload,
                            std::function<void(bool succeeded)> atEnd);
    // The backend's hook for `kind`; `reachable`: a session was up when the
    // write went.
    QCoro::Task<Ending> hook(qint64 number, Ledger::Kind kind, Payload payload, bool reachable);
    // An exception that escaped a hook, read as the write's ending.
    static Ending escaped(std::exception_ptr failure, bool reachable);
    QCoro::Task<void> ownWrite(Ledger::Kind kind);
    QCoro::Task<void> ask();
    // Until the ledger finds the writes up to `through` ended and nothing
    // of ours due; false: the backend went away meanwhile.
    QCoro::Task<bool> settle(qint64 through);
    void trace(const char *step, std::exception_ptr failure) const;

    RadioLifecycle m_life;
    EventHandler m_onEvent;
    QTimer m_tickTimer;
    bool m_transportOpen = false;
    bool m_sayingGoodbye = false;
    // From the end of a stop until the next start nothing is reported.
    bool m_silenced = false;
    Ledger m_ledger;
    QTimer m_deadlineTimer;
    OneShot<> m_changed;
};

} // namespace kivo
