#pragma once

// Every decision the bridge makes about the transmitter, in one plain
// class: no sockets, timers or coroutines. It is told what happened (a
// write begun, handed to the radio and ended; a client gone; a report of
// the transmitter; a session ready or lost; a tick; the time) and answers
// what it must write on its own account now, whether a waiting write may
// go, and what the events log must say.
//
// The rules it keeps, each with the tests that hold it, are the table in
// docs/ARCHITECTURE.md ("How a backend is built on the base"): change them
// there and here together. A key or CW no connected client holds is the
// bridge's own ("ours"). The events log follows the picture, not each
// write: see Narrator.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace kivo {

namespace test {
struct Inspector;
}

class TransmitterLedger {
public:
    // What the backend says of its radio; nothing else of it reaches here.
    struct Traits {
        // It acts on our writes in the order they were written.
        bool actsInOrder = true;
        // Its answer to a key or CW shows it has acted on the writes before:
        // otherwise only an unkey's or a clear's answer does.
        bool answersSets = true;
        // Its keyer's CW keys the transmitter while it plays.
        bool keyerKeys = false;
        // It reports its transmitter at all; one that never does (the
        // simulator) need not be heard from before an unkey of ours goes.
        bool reports = true;
        // Its backend polls or beats a heartbeat: an own undo waits for the
        // next poll after one went in this one. One that never polls (the
        // simulator) answers each at once, so each may go when due.
        bool polls = true;
        // Its reports arrive as it makes them, so one heard the stated lag
        // after it answered a key follows that key. Otherwise only a report's
        // `follows` says what it follows.
        bool heardAsMade = true;
        // How long after a write reached the radio a report may still show
        // the transmitter as it was before (a relay, an interlock that lags).
        qint64 reportLagMilliseconds = 2'500;
    };
    enum class Kind { Key, Unkey, CW, Clear };
    enum class Outcome { Answered, Refused, NoAnswer };
    // Who holds the transmitter, as far as the radio says.
    enum class Source { Unknown, Software, Hardware };
    enum class Action { None, Unkey, Clear, Ask };
    using Client = qint64;
    // The bridge itself, undoing what it holds.
    static constexpr Client ownAccount = -1;
    // The bridge's windows: always present, gone only at a stop.
    static constexpr Client window = 0;
    // How long the radio may still act on a request it never answered, on
    // a radio that acts out of order. Past that the request is dead.
    static constexpr qint64 doubtMilliseconds = 60'000;
    // The most polls between two tries at an undo the radio keeps failing.
    static constexpr int longestBackoff = 2;

    TransmitterLedger() = default;
    explicit TransmitterLedger(Traits traits) : m_traits(traits) {}
    const Traits &traits() const { return m_traits; }

    // --- Events -------------------------------------------------------------

    // A write begins and takes the next number; it waits until mayWrite().
    qint64 begin(Kind kind, Client client);
    // It goes to the radio now.
    void handed(qint64 number);
    // Ended; one still waiting is withdrawn, it never reached the radio.
    void ended(qint64 number, Outcome outcome, const QString &reason = {});
    // An attempt at it went unanswered: on a radio that acts out of order it
    // may act for as long as an unanswered write may, however it ends.
    void mayActLate(qint64 number);
    // `unreachable`: why nothing can reach the radio now, for the events log.
    void clientGone(Client client, const QString &unreachable = {});
    // A report of the transmitter, known to be made after the writes
    // numbered up to `follows` had reached the radio.
    void reported(bool keyed, Source source, qint64 follows);
    void sessionReady();
    // The transport closed, or a new one opens: what the radio said is past.
    void sessionLost();
    // A poll interval passed in a ready session.
    void tick();
    void timePassed(qint64 nowMilliseconds);
    // A stop's pass: no client holds anything any more.
    void stopping();
    // A start after a stop: new clients hold again.
    void resumed();
    void askBegun();
    void askEnded();

    // --- Outputs and questions ------------------------------------------------

    // What to write on the bridge's own account now.
    Action due() const;
    // The lines for the events log, each with what it says, so that what
    // judges them does not hang on their wording.
    enum class Said {
        UnkeyOwed,
        UnkeyHeldBack,
        UnkeyPaidLate,
        HeldUnkeySent,
        UnkeyedAtLast,
        KeyerClearOwed,
        KeyerInDoubt,
        KeyerClearedLate,
        LateKeyUndone,
        KeyerUnconfirmed,
        UnkeyUnconfirmed,
        StoppedBesideOperator,
        StoppedInDoubt,
        StoppedCWInDoubt,
    };
    struct Line {
        Said said = Said::UnkeyOwed;
        QString text;
    };
    static Line line(Said said, const QString &reason = {});
    QList<Line> takeEvents() { return std::exchange(m_events, {}); }
    // When the time next matters, for the base's timer.
    std::optional<qint64> nextDeadline() const;
    bool mayWrite(qint64 number) const;
    // A client's key or CW that must be refused rather than written: an
    // unkey or clear the radio never answered may still act on a radio that
    // acts out of order, and would cut it.
    bool barred(qint64 number) const;
    // An unkey of the bridge's own that the radio's latest report says would
    // go over the operator's transmission: what is left of it is not written.
    bool heldBack(qint64 number) const;
    // The writes up to `through` have ended and nothing of ours is due or
    // under way: a departure made then may end.
    bool settled(qint64 through) const;
    // The lines a stop ends with: what of ours may still stand.
    QList<Line> stopWarnings() const;
    // What of ours a stop leaves that may still stand: the next start on the
    // same radio takes it over, owes it, says so, and undoes it.
    struct Leftover {
        bool key = false;
        bool cw = false;
    };
    Leftover leftOver() const;
    void takeOver(Leftover leftover, const QString &reason);

    qint64 sequence() const { return m_sequence; }
    // Every write up to this has ended.
    qint64 endedThrough() const;
    // A key of ours (a client's held key included) may stand.
    bool keyMayStand() const;
    bool cwMayStand() const;
    bool inDoubt() const;

private:
    friend struct test::Inspector;
    // An undo of ours failed and nothing has settled it since.
    bool unkeyOwed() const;
    bool clearOwed() const;
    // All the ledger holds, for a checker to tell repeated states apart.
    QByteArray fingerprint() const;

    // Where a write is in its life: one value, nothing beside it.
    enum class Phase {
        Waiting,    // begun, not yet handed
        UnderWay,   // handed, not ended
        Held,       // a key or CW taken for a connected client that has not let go
        Ours,       // a key or CW that may stand, no client holds it, no undo of it failed
        Owed,       // as Ours, but an undo failed (or could not be sent)
        Done,       // a key or CW proven undone, an unkey or clear the radio confirmed
        Unanswered, // an unkey or clear never answered: it may have acted
        Dead,       // refused, withdrawn: it did nothing
    };
    struct Write {
        qint64 number = 0;
        Kind kind = Kind::Key;
        // What keyed: a key, or (on a keyer that keys) the CW of the same number.
        Kind origin = Kind::Key;
        Client client = window;
        Phase phase = Phase::Waiting;
        qint64 session = 0;
        // Event clock when handed and ended: on a radio that acts out of
        // order, a confirmation proves only what had ended before it went.
        std::optional<qint64> handedAt;
        std::optional<qint64> endedAt;
        qint64 handedTime = 0;
        // When the radio answered (or took) a key or CW: from then on it has
        // it, and its reports follow it once the stated lag has passed.
        std::optional<qint64> answeredTime;
        // Given up on by a radio that acts out of order: it may act until then.
        std::optional<qint64> mayActUntil;
        // Other clients' unkeys (or clears) that let go of this key (or CW),
        // each until refused: once none is left, held again.
        QList<qint64> releasedBy;
        // The keying a CW began: the clear that emptied the keyer of that CW.
        // An idle report that follows it shows the keying gone.
        qint64 clearedBy = 0;
    };
    struct ClientRecord {
        Client id = window;
        bool connected = true;
        qint64 releasedThrough = 0;
        qint64 clearedThrough = 0;
    };
    // Turns the ledger's picture into the events log's lines: what it has
    // told of is said once and settled once, and only it writes that down.
    class Narrator {
    public:
        // What may stand after an event, as the ledger sees it.
        struct Picture {
            // A key of ours, one given up on that may still act, or one
            // acted on unheard.
            bool keyLeft = false;
            bool cwLeft = false;
            bool stopping = false;
            // An unkey of ours is wanted, but the operator transmits.
            bool heldBack = false;
            // An undo of ours failed, and no connected client holds a key.
            bool keyOwed = false;
            bool cwOwed = false;
            bool cwInDoubt = false;
        };
        // What a stop leaves.
        struct Leftover {
            bool keyLeft = false;
            bool operatorHolds = false;
            bool cwQueued = false;
            bool cwInDoubt = false;
            bool keyInDoubt = false;
        };
        void tell(const Picture &picture, const QString &reason, QList<Line> &events);
        // An own unkey went: a line already said is paid by "sent again".
        void unkeyHanded() { m_resent |= m_key != Key::Quiet; }
        static void lateKeyActed(QList<Line> &events) { events.append(line(Said::LateKeyUndone)); }
        static QList<Line> stopLines(const Leftover &left);
        // For telling states apart.
        auto state() const { return std::tuple{qint64(m_key), m_resent, m_cwOwed, m_cwInDoubt}; }

    private:
        enum class Key { Quiet, Owed, HeldBack };
        Key m_key = Key::Quiet;
        // An own unkey went after the line was said.
        bool m_resent = false;
        bool m_cwOwed = false;
        bool m_cwInDoubt = false;
    };
    enum class Hearing { Clear, Unheard, Suspect };
    struct Report {
        bool keyed = false;
        Source source = Source::Unknown;
        qint64 follows = 0;
    };

    static bool open(const Write &w) { return w.phase == Phase::Waiting || w.phase == Phase::UnderWay; }
    static bool mayStand(const Write &w)
    {
        return w.phase == Phase::UnderWay || w.phase == Phase::Held || w.phase == Phase::Ours
               || w.phase == Phase::Owed;
    }
    static bool ours(const Write &w) { return w.phase == Phase::Ours || w.phase == Phase::Owed; }
    template <typename Predicate>
    bool any(Predicate predicate) const
    {
        return std::any_of(m_writes.cbegin(), m_writes.cend(), predicate);
    }
    // After every event; `reason`: why an undo just failed, for the events log.
    void judge(const QString &reason);
    Write *find(qint64 number);
    const Write *find(qint64 number) const;
    ClientRecord &client(Client id);
    const ClientRecord *clientIf(Client id) const;
    bool connected(Client id) const;
    // Whose a key or CW the radio took is now: its client's or ours.
    Phase holder(const Write &w) const;
    void letGo();
    static bool keys(const Write &w) { return w.kind == Kind::Key; }
    // A key or CW: what stands once the radio takes it.
    static bool sets(Kind kind) { return kind == Kind::Key || kind == Kind::CW; }
    // CW of ours the radio may still begin to play.
    bool cwInDoubt() const;
    // A key or CW of ours that no write of this session stands for.
    void appendOwn(Kind kind, Phase phase);
    bool proves(const Write &undo, const Write &w) const;
    void acted(const Write &undo);
    void failed(const Write &undo);
    bool doubtActive(const Write &w) const { return w.mayActUntil && m_now < *w.mayActUntil; }
    bool keyDoubtful() const;
    bool pending() const;
    bool ownOpen() const;
    bool openOf(Kind kind) const;
    bool operatorHolds() const;
    bool heldKey() const;
    bool unkeyWanted(bool firstOnly) const;
    // No own undo of this kind has gone since the last poll began.
    bool freshPoll(qint64 lastEpoch) const { return lastEpoch != m_epoch || !m_traits.polls; }
    // `periodic`: CW that may still begin to play is cleared again at this poll.
    bool clearWanted(bool firstOnly, bool periodic) const;
    bool askWanted() const;
    bool stands(Kind kind) const;
    qint64 handedThrough() const;
    void prune();

    Traits m_traits;
    QList<Write> m_writes;
    QList<ClientRecord> m_clients;
    QList<Line> m_events;
    Narrator m_said;
    qint64 m_sequence = 0;
    qint64 m_clock = 0;
    qint64 m_now = 0;
    qint64 m_session = 0;
    qint64 m_epoch = 0;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_tickedThisSession = false;
    std::optional<Report> m_report;
    // A keyed report made while a key was in doubt (or the first after a
    // link lost in doubt) may be that key acted on late, until one says idle.
    Hearing m_hearing = Hearing::Clear;
    // The own tries at undoing what stands, of one kind: the poll the last
    // went in, and how many failed in a row; the next waits the longer for
    // each. A clear goes at once, whatever the last try, while CW may still
    // begin to play.
    struct Tries {
        qint64 epoch = -1;
        int failures = 0;
        bool atOnce = false;
        // The poll the last try counts as made in: before any poll when none
        // was, or when the next must go at once.
        qint64 last() const { return atOnce ? -1 : epoch; }
    };
    Tries &triesOf(Kind kind) { return kind == Kind::Unkey ? m_unkeyTries : m_clearTries; }
    Tries m_unkeyTries;
    Tries m_clearTries;
    // The last own undo handed was a clear.
    bool m_clearedLast = false;
    bool m_asking = false;
    qint64 m_askedAt = -1;
    qint64 m_askEpoch = -1;
};

} // namespace kivo
