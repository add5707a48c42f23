// The transmitter ledger alone, against a model of the clients, the radio,
// the operator and the link: every sequence of events up to a depth, repeated
// states merged, with the station judged at every state.

#include "KivoCore/agent/RemoteAgentReading.h"
#include "KivoCore/flex/FlexRadioSession.h"
#include "KivoCore/flex/LegacyKIVOReading.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "KivoCore/radio/TransmitterLedger.h"
#include "support/Environment.h"
#include "support/Inspector.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <array>
#include <functional>
#include <limits>

namespace kivo {
namespace {

using L = TransmitterLedger;
// At most this many clients; each run chooses how many take part.
constexpr int kClients = 4;
// How long the agent may still act on a request it never answered: the
// radio's own bound, which the ledger must know as the same.
constexpr qint64 kActsLateFor = 60'000;
// QK_CHECKER_REPLAY="A key, A leaves, …" follows one sequence and prints
// what the radio did and what the events log said, continuations included.
bool g_trace = false;
// Takes what makes the line, so that only a replay pays for making it.
template <typename Line>
void trace(Line &&line)
{
    if (g_trace)
        std::printf("    %s\n", qPrintable(QString(line())));
}
// How long a report may still show the transmitter as it was before a
// change: the relay's and the interlock's lag, which every kind states alike.
constexpr qint64 kLag = TransmitterLedger::Traits{}.reportLagMilliseconds;

struct Kind {
    const char *name;
    L::Traits traits;
    // What a report follows, in the backend's own terms.
    // TakenALagBefore: the writes the radio was shown to have taken a lag
    // before the question, read by the companion's own reading.
    enum Follows { Nothing, ActedThrough, EndedThrough, TakenALagBefore } follows;
    // Asked for its state at every poll; the others speak on change, at a
    // new session, or when asked.
    bool polled = false;
    // An unkey or clear is answered by the information asked after it, read
    // as the companion's client reads it; and it relays a radio whose
    // transmitter lags: an answer made after our writes may show it as it
    // was before them.
    bool confirmsByReport = false;
    // Acts on and answers each write as it is handed, over no link that can
    // drop: the simulator, whose operations never suspend.
    bool answersAtOnce = false;
    // Its reports say who keyed: the operator's own jacks, or the API.
    bool namesKeySource = false;
};

const Kind kKinds[] = {
    {"FlexRadio", flexLedgerTraits, Kind::Nothing, false, false, false, true},
    {"LegacyKIVO", companion::ledgerTraits, Kind::TakenALagBefore, true, true},
    {"RemoteAgent", agent::ledgerTraits, Kind::EndedThrough},
    {"Simulator", SimulatedRadio::ledgerTraits, Kind::Nothing, false, false, true, true},
};

struct Flight {
    qint64 number = 0;
    L::Kind kind = L::Kind::Key;
    L::Client who = 0;
    bool acted = false;
    bool ended = false;
    // An unkey handed once every key before it had ended, or on a radio that
    // acts in order: it is for them all.
    bool coversAll = false;
    // When the bridge gave up on it, on a radio that acts out of order.
    qint64 givenUpAt = -1;
    // Ended without an answer: acting on it now is acting late.
    bool lost = false;
    // When the radio answered it, or (the companion) a command after it: a
    // radio that acts in order acts on it within the stated lag of this,
    // whatever it took after it.
    qint64 takenAt = -1;

    // Taken, and not yet acted on: due within the lag of `takenAt`.
    bool awaitsAct() const { return !acted && takenAt >= 0; }
};

// The radio and its link: what the transmitter and the keyer do, what the
// radio took, and what it said of them.
struct Radio {
    bool up = true;
    bool key = false;
    bool cw = false;
    bool cwKeys = false;
    qint64 cwOwner = 0;
    // The number of each client's newest CW in the keyer's queue; [0] of ours
    // (one the client was not told was queued, or a stop left).
    qint64 cwOf[kClients + 1] = {};
    // A CW or a clear went unanswered, or a clear of ours was refused, and no
    // clear of ours was answered since: the bridge cannot tell what the
    // keyer holds.
    bool cwUnsure = false;
    bool mic = false;
    qint64 actedThrough = 0;
    QList<Flight> flights;
    // The writes handed on this link, and when an answer after each came.
    QList<companion::Written> written;
    // What the judgement needs.
    bool reportHardware = false;
    // An own unkey acted and neither its answer nor an idle report has come
    // since: the one window in which it may go again over the operator.
    bool window = false;
    // The operator keyed where the bridge could not tell it from its own key.
    bool micAccepted = false;
    // A key has reached the radio, or may have, and nothing the radio said
    // since could show it undone: an unkey after it answered, or a report of
    // idle made past the lag after every key it took, none of them lost.
    bool unsettled = false;
    bool keyLost = false;
    // CW the keyer took may begin to key at any time: no idle report settles it.
    bool keyerUnsettled = false;
    qint64 lastKey = 0;
    // The write that last keyed the transmitter.
    qint64 keyedBy = 0;
    // When the transmitter last changed: a report made before may still
    // arrive within the stated lag, never after it.
    qint64 changedAt = -kLag;
    // When the radio last answered (or took) a key or CW.
    qint64 answeredAt = -kLag;
    // The radio refuses, or acts on and loses the answer to, this many of
    // the next undos of ours (in the rounds that judge the continuations).
    int failNext = 0;
    bool failByLosing = false;
    qint64 cwNumber = 0;
    // When the bridge gave up on writes, on a radio that acts out of order.
    QList<std::pair<qint64, L::Kind>> doubts;
    bool lateKey = false;
    // The transmitter changed since the radio last reported it.
    bool unreported = false;
    // A keyed report made within the minute after the bridge gave up on a
    // key, or a minute passed while the link was down: until an idle report
    // the transmission may be taken as a late act, as the README says.
    bool unheard = false;
    bool boundPassed = true;
    // A report the radio made before its latest change, still on its way
    // behind the replies that came after it.
    struct Stale {
        bool keyed = false;
        L::Source source = L::Source::Unknown;
        qint64 follows = 0;
    };
    std::optional<Stale> stale;
    // The companion's answer to the last poll, made as it read the question
    // and still on its way, however late: it follows what was taken a lag
    // before the question, and shows the transmitter as it was then.
    std::optional<Stale> question;

    // Taken by the radio but not yet acted on.
    bool pending(qint64 number) const
    {
        return std::any_of(flights.cbegin(), flights.cend(),
                           [number](const Flight &f) { return f.number == number && !f.acted; });
    }
};

// The clients: connected, the key the radio took for each, a write open.
struct Clients {
    bool connected[kClients + 1] = {};
    qint64 heldKey[kClients + 1] = {};
    // The key a client holds was lost with a link before the radio acted on
    // it: the client was told it stands, but it never keyed the transmitter.
    bool heldLost[kClients + 1] = {};
    qint64 open[kClients + 1] = {};
    // Clients' unkeys handed to the radio and not refused, with whose they
    // are: each lets go of every other client's older key.
    QList<std::pair<qint64, qint64>> unkeysOut;
    // Clients' clears, with whose they are: each lets go of the CW queued
    // before it, once refused only its own client's (negative).
    QList<std::pair<qint64, qint64>> clearsOut;

    bool holds(int c) const
    {
        return connected[c] && heldKey[c]
               && std::none_of(unkeysOut.cbegin(), unkeysOut.cend(),
                               [this, c](const auto &u) { return u.second != c && u.first > heldKey[c]; });
    }
    // Client c's CW is queued and no clear after it let go of it.
    bool holdsCW(const Radio &radio, int c) const
    {
        return connected[c] && radio.cwOf[c] && std::none_of(clearsOut.cbegin(), clearsOut.cend(), [&](const auto &r) {
                   return r.first > radio.cwOf[c] && (r.second > 0 || -r.second == c);
               });
    }
    // The keyer holds only CW that connected clients hold, some of it.
    bool onlyHeldCW(const Radio &radio) const
    {
        bool any = false;
        for (int c = 1; c <= kClients; ++c) {
            if (radio.cwOf[c] && !holdsCW(radio, c))
                return false;
            any |= radio.cwOf[c] != 0;
        }
        return any && !radio.cwOf[0];
    }
    bool anyHolds() const
    {
        for (int c = 1; c <= kClients; ++c) {
            if (holds(c))
                return true;
        }
        return false;
    }
};

// The debt an unkey of ours pays, and what the events log was told of it.
struct Lines {
    // Own unkeys in this tick for this debt; no key of ours has reached the
    // radio since an own unkey was answered.
    int ownThisTick = 0;
    bool paid = true;
    // Lines of the events log told and not yet said paid: that an unkey was
    // not confirmed, held back, and that CW may still be queued or played.
    bool keyLine = false;
    bool heldLine = false;
    bool cwLine = false;
    bool cwDoubtLine = false;
    // An own unkey went after the key's line was said.
    bool resent = false;
    // An own unkey or clear failed in this step.
    bool unkeyFailedNow = false;
    bool clearFailedNow = false;
    QList<L::Said> said;
};

struct State {
    L ledger;
    Radio radio;
    // What the bridge's base has begun and not yet handed.
    QList<std::pair<qint64, L::Kind>> waiting;
    QList<L::Client> waitingWho;
    std::optional<qint64> ask;
    Clients clients;
    Lines lines;
    bool stopping = false;
    // The radio refused or missed something the stop sent.
    bool stopFailed = false;
    qint64 stopThrough = 0;
    qint64 now = 0;
    QString broken;

    QByteArray fingerprint() const
    {
        QByteArray out = test::Inspector::fingerprint(ledger);
        // Fixed widths: each value ends where the next begins.
        const auto put = [&out](qint64 v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); };
        for (qint64 v : {qint64(radio.up),
                         qint64(radio.key),
                         qint64(radio.cw),
                         qint64(radio.cwKeys),
                         qint64(radio.cwUnsure),
                         radio.cwOwner,
                         qint64(radio.mic),
                         radio.actedThrough,
                         qint64(ask.value_or(-1)),
                         qint64(radio.reportHardware),
                         qint64(lines.ownThisTick),
                         qint64(lines.paid),
                         qint64(lines.keyLine),
                         qint64(lines.heldLine),
                         qint64(lines.cwLine),
                         qint64(lines.cwDoubtLine),
                         qint64(lines.resent),
                         qint64(radio.window),
                         qint64(radio.micAccepted),
                         qint64(radio.unsettled),
                         qint64(radio.keyLost),
                         qint64(radio.keyerUnsettled),
                         radio.lastKey,
                         radio.keyedBy,
                         qint64(now - radio.changedAt >= kLag),
                         qint64(now - radio.answeredAt >= kLag),
                         radio.cwNumber,
                         qint64(radio.lateKey),
                         qint64(radio.unreported),
                         qint64(radio.unheard),
                         qint64(radio.boundPassed),
                         qint64(stopping),
                         qint64(stopFailed),
                         qint64(radio.stale ? 1 + radio.stale->keyed : 0),
                         radio.stale ? qint64(radio.stale->source) * 1000 + radio.stale->follows : -1,
                         radio.question ? 2 * radio.question->follows + radio.question->keyed : -1})
            put(v);
        putQueues(put);
        return out;
    }

    // What is under way, given up on and held.
    template <typename Put>
    void putQueues(const Put &put) const
    {
        // Times only as far from the doubts' bounds as tells them apart.
        const auto left = [this](qint64 at) { return at < 0 ? -1 : at + kActsLateFor - now; };
        put(radio.flights.size()), put(radio.doubts.size()), put(radio.written.size()), put(waiting.size());
        for (const Flight &f : radio.flights) {
            put(f.number), put(qint64(f.kind)), put(f.acted), put(f.ended), put(left(f.givenUpAt)), put(f.lost);
            put(f.acted || f.takenAt < 0 ? -1 : f.takenAt + kLag - now);
        }
        for (const auto &[at, kind] : radio.doubts)
            put(left(at)), put(qint64(kind));
        for (const companion::Written &w : radio.written)
            put(w.number), put(w.takenBy < 0 ? -1 : std::max<qint64>(0, w.takenBy + kLag - now));
        for (int c = 1; c <= kClients; ++c)
            put(clients.connected[c] + 2 * clients.heldLost[c]), put(clients.heldKey[c]), put(clients.open[c]);
        for (qint64 n : radio.cwOf)
            put(n);
        for (const auto &list : {clients.unkeysOut, clients.clearsOut}) {
            put(list.size());
            for (const auto &[n, who] : list)
                put(n), put(who);
        }
        for (const auto &[n, k] : waiting)
            put(n);
    }
};

class Checker {
public:
    // `shard` k of n: only the k-th of every n first steps, so that one
    // exploration runs as n side by side.
    Checker(const Kind &kind, int clients, std::pair<int, int> shard = {0, 1})
        : m_kind(kind), m_clients(clients), m_shard(shard)
    {
    }

    // The first broken rule found, with the shortest sequence that breaks it.
    // Depth first, so that only the path is held, not the frontier; a state
    // seen before is explored again only with more steps left than then.
    QString run(int depth, qint64 *explored)
    {
        State start;
        start.ledger = L(m_kind.traits);
        for (int c = 1; c <= m_clients; ++c)
            start.clients.connected[c] = true;
        start.ledger.sessionReady();
        if (m_kind.traits.polls)
            start.ledger.tick();
        if (const QString replay = qEnvironmentVariable("QK_CHECKER_REPLAY"); !replay.isEmpty()) {
            g_trace = true;
            State s = start;
            for (const QString &name : replay.split(QStringLiteral(", "))) {
                std::printf("%s\n", qPrintable(name));
                const QList<Step> options = steps(s);
                const auto it = std::find_if(options.cbegin(), options.cend(),
                                             [&name](const Step &o) { return o.name == name; });
                if (it == options.cend())
                    return QStringLiteral("no step \"%1\" here").arg(name);
                it->run(s);
                automate(s);
                judge(s, it->cause);
                if (!s.broken.isEmpty())
                    return s.broken;
            }
            return {};
        }
        QStringList path;
        Seen seen;
        QString failure = explore(start, depth, path, seen, explored);
        // A shorter sequence may break a rule too: deepen until one does.
        for (int shorter = 1; !failure.isEmpty() && shorter < path.size(); ++shorter) {
            QStringList again;
            Seen fresh;
            qint64 ignored = 0;
            const QString found = explore(start, shorter, again, fresh, &ignored);
            if (!found.isEmpty())
                return found;
        }
        return failure;
    }

private:
    // What a step is, as far as the events log may speak of it: an undo
    // failing, a client leaving, the radio reporting or answering, a bound
    // of time passing, a start taking over what a stop left.
    enum class Cause { Other, Failure, Departure, Report, Answer, Bound, Restart };
    struct Step {
        Cause cause = Cause::Other;
        QString name;
        std::function<void(State &)> run;
    };
    // States by two hashes of their fingerprint, with the steps left when last explored.
    using Seen = QHash<std::pair<size_t, size_t>, int>;

    QString explore(const State &state, int left, QStringList &path, Seen &seen, qint64 *explored) const
    {
        ++*explored;
        if (left == 0)
            return {};
        int index = -1;
        for (const Step &step : steps(state)) {
            if (++index % m_shard.second != m_shard.first && path.isEmpty())
                continue;
            State next = state;
            path << step.name;
            step.run(next);
            automate(next);
            // What judging reads of a state's future is all in its print; only
            // what this step said is not, and is judged every time.
            const QByteArray print = next.fingerprint();
            const std::pair key{qHash(print, 0), qHash(print, size_t(0x9e3779b97f4a7c15))};
            const auto it = seen.constFind(key);
            judge(next, step.cause, it != seen.cend());
            if (!next.broken.isEmpty())
                return next.broken + QStringLiteral("\n  steps: ") + path.join(u", ");
            if (!stopEnded(next) || canStartAgain(next)) {
                if (it == seen.cend() || *it < left - 1) {
                    seen.insert(key, left - 1);
                    const QString failure = explore(next, left - 1, path, seen, explored);
                    if (!failure.isEmpty())
                        return failure;
                }
            }
            path.removeLast();
        }
        return {};
    }

    const Kind &m_kind;
    const int m_clients;
    const std::pair<int, int> m_shard;

    bool inOrder() const { return m_kind.traits.actsInOrder; }
    bool keyerKeys() const { return m_kind.traits.keyerKeys; }

    // A key of ours reaches the radio, or one acted on late: a debt of its own.
    static void newDebt(State &s)
    {
        s.lines.paid = false;
        s.lines.ownThisTick = 0;
    }

    // A key, or an unkey of ours, on its way: the radio may act on it after
    // the operator keyed, and nothing it says before then tells the two apart.
    bool mayKeyOrUnkey(const State &s) const
    {
        return std::any_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [this](const Flight &f) {
            return !f.acted && (keyEffect(f) || (f.kind == L::Kind::Unkey && f.who == L::ownAccount));
        });
    }

    bool keyEffect(const Flight &f) const
    {
        return f.kind == L::Kind::Key || (f.kind == L::Kind::CW && keyerKeys());
    }

    // A key of ours may stand: the transmitter keyed while no connected
    // client holds a key, or a departed client's key still to be acted on.
    // A key given up on and acted on late is the late act's to tell.
    bool keyOfOurs(const State &s) const
    {
        const bool cwHeld = s.radio.cwOwner > 0 && s.clients.connected[s.radio.cwOwner];
        // A connected client's key the radio acted on but has yet to answer is that client's.
        const bool keyPending = std::any_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [&s](const Flight &f) {
            return f.number == s.radio.keyedBy && f.acted && !f.ended && f.who > 0 && s.clients.connected[f.who];
        });
        if (!s.clients.anyHolds() && ((s.radio.key && !keyPending) || (s.radio.cwKeys && !cwHeld)))
            return true;
        return std::any_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [&](const Flight &f) {
            return keyEffect(f) && !f.acted && !f.lost && f.who > 0 && !s.clients.connected[f.who];
        });
    }

    // CW of ours may be queued, or may still begin to play.
    static bool cwOfOurs(const State &s)
    {
        if (s.radio.cw && s.radio.cwOwner != 0 && (s.radio.cwOwner < 0 || !s.clients.connected[s.radio.cwOwner]))
            return true;
        return std::any_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [&](const Flight &f) {
            return f.kind == L::Kind::CW && !f.acted && (f.lost || (f.who > 0 && !s.clients.connected[f.who]));
        });
    }

    // What the ledger said, judged by what the model knows when it is said:
    // a line when something of ours may stand, one when nothing does.
    void take(State &s) const
    {
        const QList<L::Line> lines = s.ledger.takeEvents();
        for (const L::Line &line : lines)
            trace([&] { return QStringLiteral("said: ") + line.text; });
        for (const L::Line &line : lines) {
            takeKeyLine(s, line);
            takeCWLine(s, line);
        }
        for (const L::Line &line : lines)
            s.lines.said.append(line.said);
    }

    // A line of the debt a key of ours leaves.
    void takeKeyLine(State &s, const L::Line &line) const
    {
        using Said = L::Said;
        const auto starts = [&line](Said said) { return line.said == said; };
        if (starts(Said::LateKeyUndone)) {
            newDebt(s);
            s.radio.unsettled = true;
            s.radio.lastKey = s.ledger.sequence();
        }
        if (starts(Said::UnkeyOwed)) {
            // A key a client was told it holds, that keys the transmitter.
            const auto keys = [&s](int c) { return s.clients.holds(c) && !s.clients.heldLost[c]; };
            bool anyKeys = false;
            for (int c = 1; c <= kClients; ++c)
                anyKeys |= keys(c);
            if (s.radio.key && anyKeys)
                s.broken = QStringLiteral("\"not confirmed\" said while a connected client holds a key");
            else if (s.lines.keyLine || s.lines.heldLine)
                s.broken = QStringLiteral("\"not confirmed\" said twice for one debt");
            s.lines.keyLine = true;
            s.lines.resent = false;
        }
        if (starts(Said::UnkeyHeldBack)) {
            if (!s.radio.reportHardware)
                s.broken = QStringLiteral("\"held back\" said while the operator does not transmit");
            else if (s.lines.paid || s.clients.anyHolds())
                s.broken = QStringLiteral("\"held back\" said where no unkey was wanted");
            else if (s.lines.heldLine)
                s.broken = QStringLiteral("\"held back\" said twice for one debt");
            s.lines.heldLine = true;
            s.lines.resent = false;
        }
        const bool sentAgain = starts(Said::UnkeyPaidLate) || starts(Said::HeldUnkeySent);
        if (sentAgain || starts(Said::UnkeyedAtLast)) {
            if (!s.lines.keyLine && !s.lines.heldLine)
                s.broken = QStringLiteral("an unkey said paid that the events log never said owed");
            else if (keyOfOurs(s))
                s.broken = QStringLiteral("an unkey said paid while a key of ours may stand");
            else if (sentAgain && !s.lines.resent)
                s.broken = QStringLiteral("\"sent again\" said though no unkey of ours went after the debt was said");
            else if (starts(Said::HeldUnkeySent) && !s.lines.heldLine)
                s.broken = QStringLiteral("\"owed unkey sent\" said of no unkey the events log said held back");
            s.lines.keyLine = s.lines.heldLine = s.lines.resent = false;
        }
    }

    // A line of CW of ours the keyer may hold.
    static void takeCWLine(State &s, const L::Line &line)
    {
        using Said = L::Said;
        const auto starts = [&line](Said said) { return line.said == said; };
        if (starts(Said::KeyerClearOwed)) {
            if (s.lines.cwLine)
                s.broken = QStringLiteral("\"CW clear not confirmed\" said twice for one debt");
            s.lines.cwLine = true;
        }
        if (starts(Said::KeyerInDoubt)) {
            if (s.lines.cwDoubtLine)
                s.broken = QStringLiteral("CW that may still play said twice");
            s.lines.cwDoubtLine = true;
        }
        if (starts(Said::KeyerClearedLate)) {
            if (!s.lines.cwLine && !s.lines.cwDoubtLine)
                s.broken = QStringLiteral("\"CW cleared\" said of no clear the events log said unconfirmed");
            else if (cwOfOurs(s))
                s.broken = QStringLiteral("\"CW cleared\" said while CW of ours may be queued or still play");
            s.lines.cwLine = s.lines.cwDoubtLine = false;
        }
    }

    // The base: what may go is handed, what is due is begun, until nothing moves.
    void automate(State &s) const
    {
        for (int round = 0; round < 20; ++round) {
            bool moved = false;
            take(s);
            for (int i = 0; i < s.waiting.size(); ++i) {
                const auto [number, kind] = s.waiting.at(i);
                if (!s.ledger.mayWrite(number))
                    continue;
                const L::Client who = s.waitingWho.at(i);
                s.waiting.removeAt(i);
                s.waitingWho.removeAt(i);
                if (s.ledger.barred(number)) {
                    // What the bridge gave up on that the radio may still act on.
                    const bool cuts =
                        std::any_of(s.radio.doubts.cbegin(), s.radio.doubts.cend(), [this, set = kind](const auto &d) {
                            return d.second == L::Kind::Unkey ? set == L::Kind::Key || keyerKeys()
                                                              : d.second == L::Kind::Clear && set == L::Kind::CW;
                        });
                    if (!cuts)
                        s.broken = QStringLiteral(
                            "a client's write refused though nothing the radio may still act on could cut it");
                    s.ledger.ended(number, L::Outcome::Refused);
                    release(s, who, number);
                } else if (s.radio.up) {
                    hand(s, number, kind, who);
                } else {
                    s.ledger.ended(number, L::Outcome::Refused);
                    release(s, who, number);
                }
                moved = true;
                break;
            }
            moved |= beginDue(s);
            take(s);
            if (!moved)
                return;
        }
    }

    // Handed over the link: the radio has it to act on.
    void hand(State &s, qint64 number, L::Kind kind, L::Client who) const
    {
        s.ledger.handed(number);
        if (kind == L::Kind::Unkey && who > 0)
            s.clients.unkeysOut.append({number, who});
        if ((kind == L::Kind::Key || (kind == L::Kind::CW && keyerKeys())) && who > 0) {
            newDebt(s);
            // Sent over the operator: it may act under that transmission.
            s.radio.micAccepted |= s.radio.mic;
            s.radio.unsettled = true;
            s.radio.keyerUnsettled |= kind == L::Kind::CW;
            s.radio.lastKey = number;
        }
        s.lines.resent |= who == L::ownAccount && kind == L::Kind::Unkey && (s.lines.keyLine || s.lines.heldLine);
        const bool coversAll =
            inOrder() || std::none_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [](const Flight &f) {
                return !f.ended && (f.kind == L::Kind::Key || f.kind == L::Kind::CW);
            });
        s.radio.flights.append({.number = number,
                                .kind = kind,
                                .who = who,
                                .acted = false,
                                .ended = false,
                                .coversAll = coversAll,
                                .givenUpAt = -1,
                                .lost = false});
        if (m_kind.follows == Kind::TakenALagBefore)
            s.radio.written.append({.number = number, .takenBy = -1, .command = number});
        if (m_kind.answersAtOnce) {
            act(s, s.radio.flights.last());
            answer(s, int(s.radio.flights.size()) - 1);
        }
    }

    // What the ledger has due is begun: an undo of ours, or a question.
    bool beginDue(State &s) const
    {
        const L::Action due = s.radio.up || s.stopping ? s.ledger.due() : L::Action::None;
        if (due == L::Action::Unkey || due == L::Action::Clear) {
            const L::Kind kind = due == L::Action::Unkey ? L::Kind::Unkey : L::Kind::Clear;
            if (kind == L::Kind::Unkey) {
                if (s.radio.reportHardware)
                    s.broken =
                        QStringLiteral("an unkey of the bridge's own went out over the operator's transmission");
                if (s.lines.paid && !s.stopping)
                    s.broken = QStringLiteral(
                        "an unkey of the bridge's own went though no key of ours reached the radio since one was answered");
                if (++s.lines.ownThisTick > 1 && !s.stopping)
                    s.broken = QStringLiteral("an unkey of the bridge's own went twice in one tick for one debt");
            }
            const qint64 number = s.ledger.begin(kind, L::ownAccount);
            trace([&] {
                return QStringLiteral("own %1 %2").arg(kind == L::Kind::Unkey ? "unkey" : "clear").arg(number);
            });
            s.waiting.append({number, kind});
            s.waitingWho.append(L::ownAccount);
            return true;
        }
        if (due == L::Action::Ask) {
            s.ledger.askBegun();
            s.ask = follows(s);
            return true;
        }
        return false;
    }

    qint64 follows(const State &s) const
    {
        switch (m_kind.follows) {
        case Kind::Nothing:
            return 0;
        case Kind::ActedThrough:
            return s.radio.actedThrough;
        case Kind::EndedThrough:
            return agent::askFollows(s.ledger.endedThrough());
        case Kind::TakenALagBefore:
            return companion::reportFollows(s.radio.written, s.now, kLag);
        }
        return 0;
    }

    // The report the radio would make now.
    Radio::Stale now(const State &s) const
    {
        const bool keyed = s.radio.key || s.radio.cwKeys || s.radio.mic;
        if (!m_kind.namesKeySource)
            return {.keyed = keyed, .source = L::Source::Unknown, .follows = follows(s)};
        // The interlock line a FlexRadio sends, read as its session reads it,
        // once for each of the radio's four states.
        static const auto readings = [] {
            std::array<FlexInterlockReading, 4> out;
            for (int mic = 0; mic < 2; ++mic) {
                for (int sw = 0; sw < 2; ++sw) {
                    const QString source = QLatin1String(mic ? (sw ? "MIC,SW" : "MIC") : sw ? "SW" : "");
                    out[2 * mic + sw] =
                        *readFlexInterlock({{QStringLiteral("state"),
                                             mic || sw ? QStringLiteral("TRANSMITTING") : QStringLiteral("READY")},
                                            {QStringLiteral("source"), source}});
                }
            }
            return out;
        }();
        const FlexInterlockReading &reading = readings[2 * s.radio.mic + (s.radio.key || s.radio.cwKeys)];
        return {.keyed = reading.keyed, .source = reading.source, .follows = follows(s)};
    }

    void report(State &s, std::optional<qint64> after = std::nullopt) const
    {
        if (!m_kind.traits.reports || !s.radio.up)
            return;
        // A question asked now is answered after every write whose own
        // answer came: it shows those taken, and none still awaiting one.
        qint64 through = std::numeric_limits<qint64>::max();
        for (const Flight &f : s.radio.flights) {
            if (!f.ended)
                through = std::min(through, f.number - 1);
        }
        taken(s, through);
        Radio::Stale made = now(s);
        if (after)
            made.follows = *after;
        // Reports come in the order made: an older one still due came first.
        s.radio.unreported = false;
        s.radio.stale.reset();
        deliver(s, made);
    }

    void deliver(State &s, const Radio::Stale &made) const
    {
        trace([&] {
            return QStringLiteral("report: keyed %1, source %2, follows %3")
                .arg(made.keyed)
                .arg(int(made.source))
                .arg(made.follows);
        });
        const auto [keyed, source, follows] = made;
        s.radio.reportHardware = source == L::Source::Hardware;
        if (!keyed)
            s.radio.unheard = s.radio.window = false;
        // Unanswered, it may yet act as far as the bridge can tell.
        const bool keyOnItsWay = std::any_of(s.radio.flights.cbegin(), s.radio.flights.cend(),
                                             [this](const Flight &f) { return keyEffect(f) && !f.ended; });
        if (!keyed && !keyOnItsWay && !s.radio.keyerUnsettled
            && (inOrder() && m_kind.traits.heardAsMade ? !s.radio.keyLost && s.now >= s.radio.answeredAt + kLag
                                                       : follows >= s.radio.lastKey))
            s.radio.unsettled = false;
        else if (!s.radio.boundPassed && source != L::Source::Hardware)
            s.radio.unheard = true;
        s.ledger.reported(keyed, source, follows);
        take(s);
    }

    // The companion answered a command after these writes now: it took
    // them. Only the last that a question asked from now on can follow is
    // kept of the older.
    void taken(State &s, qint64 through) const
    {
        if (m_kind.follows != Kind::TakenALagBefore)
            return;
        for (companion::Written &w : s.radio.written) {
            if (w.number <= through && w.takenBy < 0)
                w.takenBy = s.now;
        }
        for (Flight &f : s.radio.flights) {
            if (f.number <= through && f.takenAt < 0)
                f.takenAt = s.now;
        }
        while (s.radio.written.size() > 1 && s.radio.written.at(1).takenBy >= 0
               && s.radio.written.at(1).takenBy + kLag <= s.now)
            s.radio.written.removeFirst();
    }

    static void release(State &s, L::Client who, qint64 number)
    {
        if (who > 0 && s.clients.open[who] == number)
            s.clients.open[who] = 0;
    }

    void act(State &s, Flight &f) const
    {
        const bool keyedBefore = s.radio.key || s.radio.cwKeys;
        const Radio::Stale before = now(s);
        actOn(s, f);
        if (keyedBefore != (s.radio.key || s.radio.cwKeys)) {
            s.radio.unreported = true;
            s.radio.changedAt = s.now;
            // Over a link that is down no report is on its way.
            if (m_kind.traits.reports && s.radio.up)
                s.radio.stale = before;
        }
    }

    void actOn(State &s, Flight &f) const
    {
        trace([&] { return QStringLiteral("radio acts on %1 %2").arg(int(f.kind)).arg(f.number); });
        f.acted = true;
        if (inOrder())
            s.radio.actedThrough = std::max(s.radio.actedThrough, f.number);
        switch (f.kind) {
        case L::Kind::Key:
            if (f.who == L::ownAccount)
                break;
            // Keyed over the operator: from now on nothing tells theirs from ours.
            s.radio.micAccepted |= s.radio.mic;
            s.radio.key = true;
            s.radio.keyedBy = f.number;
            s.radio.lateKey |= f.lost;
            break;
        case L::Kind::Unkey:
            actOnUnkey(s, f);
            break;
        case L::Kind::CW:
            s.radio.cw = true;
            s.radio.cwNumber = f.number;
            s.radio.cwKeys = keyerKeys();
            s.radio.micAccepted |= s.radio.mic && keyerKeys();
            s.radio.cwOwner = f.who;
            // What the client let go of before stays queued, ours.
            if (f.who > 0 && s.radio.cwOf[f.who] && !s.clients.holdsCW(s.radio, int(f.who)))
                s.radio.cwOf[0] = s.radio.cwOf[f.who];
            s.radio.cwOf[f.lost || f.who <= 0 ? 0 : f.who] = f.number;
            break;
        case L::Kind::Clear:
            // A keyer's clear empties its queue; what its CW keyed drops only with an unkey.
            // Ours goes over a connected client's CW only where CW of ours may still play.
            // On a radio that acts out of order the bridge cannot tell which came first.
            if (f.who == L::ownAccount && inOrder() && s.clients.onlyHeldCW(s.radio) && !s.stopping
                && !s.radio.cwUnsure && !cwOfOurs(s))
                s.broken = QStringLiteral("a clear of the bridge's own emptied a connected client's CW");
            s.radio.cw = false;
            std::fill(std::begin(s.radio.cwOf), std::end(s.radio.cwOf), 0);
            // Only CW still to be queued can be let go of now.
            s.clients.clearsOut.removeIf([&s](const auto &r) {
                return std::none_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [&r](const Flight &cw) {
                    return cw.kind == L::Kind::CW && !cw.acted && cw.number < r.first;
                });
            });
            break;
        }
    }

    static void actOnUnkey(State &s, const Flight &f)
    {
        // Ours undoes no key a connected client holds; another client's
        // lets go of older keys only.
        for (int c = 1; c <= kClients; ++c) {
            const bool undoes = s.clients.holds(c) && s.radio.key && !s.clients.heldLost[c]
                                && !s.radio.pending(s.clients.heldKey[c]);
            if (undoes && f.who == L::ownAccount && !s.stopping)
                s.broken = QStringLiteral("an unkey of the bridge's own undid a key a connected client holds");
            else if (undoes && f.who > 0 && c != f.who && s.clients.heldKey[c] > f.number)
                s.broken = QStringLiteral("an older unkey of another client undid a key a connected client holds");
        }
        if (f.who == L::ownAccount) {
            if (s.radio.mic && !s.radio.micAccepted)
                s.broken = QStringLiteral("an unkey of the bridge's own cut the operator's transmission");
            s.radio.window = true;
        }
        s.radio.key = s.radio.cwKeys = false;
        s.radio.lateKey = false;
        // A key taken but not yet acted on is keyed after this unkey.
        for (qint64 &held : s.clients.heldKey) {
            if (!s.radio.pending(held))
                held = 0;
        }
    }

    // `refused`: what the radio did, whatever its client read from it.
    void end(State &s, int index, L::Outcome outcome, std::optional<bool> refused = std::nullopt) const
    {
        const bool radioRefused = refused.value_or(outcome == L::Outcome::Refused);
        trace([&] { return QStringLiteral("%1 ends %2").arg(s.radio.flights[index].number).arg(int(outcome)); });
        Flight &f = s.radio.flights[index];
        f.ended = true;
        f.lost = outcome == L::Outcome::NoAnswer;
        // Its answer, or the "IF;" after it, came: the radio had taken it.
        if (!f.lost)
            taken(s, f.number);
        s.stopFailed |= s.stopping && outcome != L::Outcome::Answered;
        if (f.kind == L::Kind::Key && outcome == L::Outcome::Answered && f.who > 0 && s.clients.connected[f.who])
            s.clients.heldKey[f.who] = f.number, s.clients.heldLost[f.who] = false;
        if (outcome == L::Outcome::Answered && f.takenAt < 0)
            f.takenAt = s.now;
        if ((f.kind == L::Kind::Key || f.kind == L::Kind::CW) && outcome == L::Outcome::Answered)
            s.radio.answeredAt = s.now;
        if (f.kind == L::Kind::Unkey && radioRefused)
            s.clients.unkeysOut.removeIf([&f](const auto &u) { return u.first == f.number; });
        // A refused clear lets go of its own client's CW alone, as its asking did.
        for (auto &[number, who] : s.clients.clearsOut) {
            if (number == f.number && radioRefused)
                who = -std::abs(who);
        }
        if ((f.kind == L::Kind::CW || f.kind == L::Kind::Clear) && outcome == L::Outcome::NoAnswer)
            s.radio.cwUnsure = true;
        else if (f.kind == L::Kind::Clear && f.who == L::ownAccount)
            s.radio.cwUnsure = outcome != L::Outcome::Answered;
        // A client told its CW failed holds none of it.
        if (f.kind == L::Kind::CW && outcome == L::Outcome::NoAnswer && f.who > 0 && s.radio.cwOf[f.who] == f.number)
            s.radio.cwOf[0] = std::exchange(s.radio.cwOf[f.who], 0);
        if (f.who == L::ownAccount && outcome != L::Outcome::Answered)
            (f.kind == L::Kind::Unkey ? s.lines.unkeyFailedNow : s.lines.clearFailedNow) = true;
        if (keyEffect(f) && outcome == L::Outcome::NoAnswer)
            s.radio.keyLost = true;
        if (f.kind == L::Kind::Unkey && outcome == L::Outcome::Answered && f.number > s.radio.lastKey && f.coversAll)
            s.radio.unsettled = s.radio.keyLost = s.radio.keyerUnsettled = false;
        if (f.who == L::ownAccount && f.kind == L::Kind::Unkey && outcome == L::Outcome::Answered) {
            s.radio.window = false;
            s.lines.paid |= f.coversAll;
        }
        // What a connected client's CW keyed is ours once a clear empties the keyer.
        if (f.kind == L::Kind::Clear && outcome == L::Outcome::Answered && keyerKeys() && s.radio.cwOwner > 0
            && s.clients.connected[s.radio.cwOwner])
            newDebt(s);
        if (outcome == L::Outcome::NoAnswer && !inOrder()) {
            f.givenUpAt = s.now;
            s.radio.doubts.append({s.now, f.kind});
            s.radio.boundPassed &= f.kind != L::Kind::Key;
        }
        const L::Client who = f.who;
        const qint64 number = f.number;
        // A write acted on and answered, or refused, is gone from the radio;
        // one never answered, or taken before it was acted on, may still be.
        if (f.acted || radioRefused)
            s.radio.flights.removeAt(index);
        s.ledger.ended(number, outcome, QStringLiteral("The radio did not answer."));
        release(s, who, number);
    }

    // A new connection: what was spent on the last one counts no more.
    static void connectAgain(State &s)
    {
        s.radio.up = true;
        s.lines.ownThisTick = 0;
        s.ledger.sessionReady();
    }

    static qint64 write(State &s, int c, L::Kind kind)
    {
        const qint64 number = s.ledger.begin(kind, c);
        s.waiting.append({number, kind});
        s.waitingWho.append(c);
        s.clients.open[c] = number;
        if (kind == L::Kind::Unkey)
            s.clients.heldKey[c] = 0;
        if (kind == L::Kind::Clear)
            s.clients.clearsOut.append({number, c});
        return number;
    }

    static void leave(State &s, int c)
    {
        s.clients.connected[c] = false;
        s.clients.heldKey[c] = 0;
        s.ledger.clientGone(c, QStringLiteral("The radio is not connected."));
    }

    void dropLink(State &t) const
    {
        trace([&] { return QStringLiteral("link drops"); });
        t.radio.up = false;
        t.radio.reportHardware = false;
        t.ledger.sessionLost();
        // What the next link's answers follow, that link alone tells.
        t.radio.written.clear();
        // Reports on their way are lost with it.
        t.radio.question.reset();
        t.radio.stale.reset();
        timeOut(t);
        // Bytes not yet read by a radio that acts in order are lost with the
        // link; what it took it still acts on, link or none.
        if (inOrder()) {
            const auto lost = [](const Flight &f) { return !f.acted && f.takenAt < 0; };
            for (const Flight &f : std::as_const(t.radio.flights))
                if (lost(f) && f.kind == L::Kind::Key && f.who > 0 && t.clients.heldKey[f.who] == f.number)
                    t.clients.heldLost[f.who] = true;
            t.radio.flights.removeIf(lost);
        }
        if (t.ask) {
            t.ask.reset();
            t.ledger.askEnded();
        }
        // What was said of this connection is judged by it, not by the next.
        take(t);
    }

    static void tick(State &s)
    {
        s.lines.ownThisTick = 0;
        s.ledger.tick();
    }

    void passTime(State &t, qint64 to) const
    {
        // Every write under way timed out long before, and a radio that
        // reports on change has said what changed.
        timeOut(t);
        automate(t);
        if (t.radio.unreported)
            report(t);
        const auto past = [to](qint64 at) { return at >= 0 && at + kActsLateFor < to; };
        if (!t.radio.up && std::any_of(t.radio.doubts.cbegin(), t.radio.doubts.cend(), [&past](const auto &d) {
                return past(d.first);
            }))
            t.radio.unheard = true;
        t.now = to;
        // What the bridge gave up on is dead past its bound: the radio acts on it no more.
        t.radio.flights.removeIf([&past](const Flight &f) { return f.ended && !f.acted && past(f.givenUpAt); });
        t.radio.doubts.removeIf([&past](const auto &d) { return past(d.first); });
        t.radio.boundPassed = std::none_of(t.radio.doubts.cbegin(), t.radio.doubts.cend(),
                                           [](const auto &d) { return d.second == L::Kind::Key; });
        t.ledger.timePassed(t.now);
    }

    // The nearest time past which the radio must have acted on a write it
    // took, a report made before a change can no longer arrive, or a report
    // follows the last answer. Each write has its own: a later one taken
    // meanwhile does not put off an earlier one.
    qint64 nextLag(const State &s) const
    {
        qint64 due = std::numeric_limits<qint64>::max();
        for (const Flight &f : s.radio.flights) {
            if (inOrder() && f.awaitsAct())
                due = std::min(due, f.takenAt + kLag);
        }
        for (const qint64 from : {s.radio.answeredAt, s.radio.stale ? s.radio.changedAt : -kLag}) {
            if (from + kLag > s.now)
                due = std::min(due, from + kLag);
        }
        // When a question asked then can follow a write the radio took.
        for (const companion::Written &w : s.radio.written) {
            if (w.takenBy >= 0 && w.takenBy + kLag > s.now)
                due = std::min(due, w.takenBy + kLag);
        }
        return due;
    }

    // The radio acts, in order, on every write it took more than the lag
    // before; what it said before is past.
    void passLag(State &t, qint64 to) const
    {
        if (inOrder()) {
            qint64 through = 0;
            for (const Flight &f : std::as_const(t.radio.flights))
                through = f.awaitsAct() && f.takenAt + kLag < to ? f.number : through;
            for (Flight &f : t.radio.flights) {
                if (!f.acted && f.number <= through)
                    act(t, f);
            }
            t.radio.flights.removeIf([](const Flight &f) { return f.acted && f.ended; });
        }
        if (t.radio.changedAt + kLag < to)
            t.radio.stale.reset();
        if (t.radio.unreported)
            report(t);
        t.now = std::max(t.now, to);
        t.ledger.timePassed(t.now);
    }

    // Every write still under way goes unanswered.
    void timeOut(State &s) const
    {
        for (int i = s.radio.flights.size() - 1; i >= 0; --i) {
            if (!s.radio.flights[i].ended)
                end(s, i, L::Outcome::NoAnswer);
        }
    }

    QList<Step> steps(const State &s) const
    {
        QList<Step> out;
        if (canStartAgain(s)) {
            out.append({Cause::Restart, QStringLiteral("start again"), [this](State &t) { startAgain(t); }});
            return out;
        }
        if (s.stopping) {
            radioSteps(s, out);
            return out;
        }
        clientSteps(s, out);
        radioSteps(s, out);
        // A radio that never reports (the simulator) has no operator to key it.
        if (m_kind.traits.reports)
            out.append(
                {Cause::Other, s.radio.mic ? QStringLiteral("operator lets go") : QStringLiteral("operator keys"),
                 [this](State &t) {
                     t.radio.mic = !t.radio.mic;
                     // Over a transmission of ours, or where an unkey of ours
                     // acted unheard, nothing can tell the operator's from ours.
                     t.radio.micAccepted = t.radio.mic
                                           && (t.radio.key || t.radio.cwKeys || t.radio.window || t.radio.unsettled
                                               || mayKeyOrUnkey(t) || !t.radio.boundPassed || t.radio.unheard);
                     report(t);
                 }});
        linkSteps(s, out);
        timeSteps(s, out);
        out.append({Cause::Other, QStringLiteral("stop"), [](State &t) {
                        t.stopping = true;
                        t.stopThrough = t.ledger.sequence();
                        t.ledger.stopping();
                    }});
        return out;
    }

    void clientSteps(const State &s, QList<Step> &out) const
    {
        for (int c = 1; c <= kClients; ++c) {
            if (!s.clients.connected[c])
                continue;
            if (!s.clients.open[c]) {
                for (const auto &entry : {std::pair{"key", L::Kind::Key},
                                          {"unkey", L::Kind::Unkey},
                                          {"CW", L::Kind::CW},
                                          {"clear", L::Kind::Clear}}) {
                    const char *name = entry.first;
                    const L::Kind kind = entry.second;
                    out.append({Cause::Other,
                                QStringLiteral("%1 %2").arg(QChar(u'A' + c - 1)).arg(QLatin1String(name)),
                                [c, kind](State &t) { write(t, c, kind); }});
                }
            }
            out.append({Cause::Departure, QStringLiteral("%1 leaves").arg(QChar(u'A' + c - 1)),
                        [c](State &t) { leave(t, c); }});
        }
        // Several clients leaving in one pass: every pair, and all of them.
        QList<QList<int>> together;
        for (int a = 1; a <= m_clients; ++a) {
            for (int b = a + 1; b <= m_clients; ++b)
                together.append({a, b});
        }
        if (m_clients > 2) {
            QList<int> all;
            for (int c = 1; c <= m_clients; ++c)
                all.append(c);
            together.append(all);
        }
        for (const QList<int> &group : std::as_const(together)) {
            if (!std::all_of(group.cbegin(), group.cend(), [&s](int c) { return s.clients.connected[c]; }))
                continue;
            QString name;
            for (int c : group)
                name += (name.isEmpty() ? QString() : QStringLiteral(" and ")) + QChar(u'A' + c - 1);
            out.append({Cause::Departure, name + QStringLiteral(" leave at once"), [group](State &t) {
                            for (int c : group)
                                leave(t, c);
                        }});
        }
    }

    void linkSteps(const State &s, QList<Step> &out) const
    {
        if (s.radio.up) {
            // Only the steps the backend itself takes.
            if (!m_kind.answersAtOnce)
                out.append({Cause::Failure, QStringLiteral("link drops"), [this](State &t) { dropLink(t); }});
            if (m_kind.traits.polls)
                out.append({Cause::Other, QStringLiteral("tick"), [this](State &t) {
                                tick(t);
                                if (m_kind.confirmsByReport && !t.radio.question)
                                    t.radio.question = now(t);
                            }});
        } else {
            out.append({Cause::Other, QStringLiteral("link back"), [this](State &t) {
                            connectAgain(t);
                            report(t);
                        }});
            // Its first report may come after the bridge's first question.
            if (m_kind.traits.reports)
                out.append({Cause::Other, QStringLiteral("link back unheard"), [](State &t) {
                                connectAgain(t);
                                t.radio.unreported = true;
                            }});
        }
    }

    void timeSteps(const State &s, QList<Step> &out) const
    {
        // Just before and just after the nearest lag: past it the radio has
        // acted on what it took by then, and reports what it did.
        // A doubt's bound comes first where it is nearer.
        const qint64 due = nextLag(s);
        const qint64 doubtBound =
            s.radio.doubts.isEmpty()
                ? std::numeric_limits<qint64>::max()
                : std::min_element(s.radio.doubts.cbegin(), s.radio.doubts.cend())->first + kActsLateFor;
        if (m_kind.traits.reports && due < std::numeric_limits<qint64>::max() && due + 1 < doubtBound - 1) {
            if (s.now < due - 1)
                out.append({Cause::Other, QStringLiteral("time nears the report's lag"), [due](State &t) {
                                t.now = due - 1;
                                t.ledger.timePassed(t.now);
                            }});
            out.append({Cause::Other, QStringLiteral("time passes the report's lag"),
                        [this, due](State &t) { passLag(t, due + 1); }});
        }
        // Just before and just after the bound of the oldest doubt.
        if (!s.radio.doubts.isEmpty()) {
            const qint64 bound =
                std::min_element(s.radio.doubts.cbegin(), s.radio.doubts.cend())->first + kActsLateFor;
            if (s.now < bound - 1)
                out.append({Cause::Bound, QStringLiteral("time nears the doubt's bound"),
                            [this, bound](State &t) { passTime(t, bound - 1); }});
            out.append({Cause::Bound, QStringLiteral("time passes the doubt's bound"),
                        [this, bound](State &t) { passTime(t, bound + 1); }});
        }
    }

    void radioSteps(const State &s, QList<Step> &out) const
    {
        bool earlierUnacted = false;
        for (int i = 0; i < s.radio.flights.size(); ++i) {
            writeSteps(s, i, earlierUnacted, out);
            earlierUnacted |= !s.radio.flights.at(i).acted;
        }
        if (s.radio.up && m_kind.traits.reports)
            out.append({Cause::Report, QStringLiteral("radio reports"), [this](State &t) { report(t); }});
        if (s.radio.up && s.radio.stale && s.now < s.radio.changedAt + kLag) {
            out.append({Cause::Report, QStringLiteral("radio reports late"), [this](State &t) {
                            deliver(t, *t.radio.stale);
                            t.radio.stale.reset();
                        }});
            if (m_kind.confirmsByReport)
                out.append({Cause::Report, QStringLiteral("radio reports its lagging transmitter"), [this](State &t) {
                                deliver(t, {.keyed = t.radio.stale->keyed,
                                            .source = t.radio.stale->source,
                                            .follows = follows(t)});
                                t.radio.stale.reset();
                            }});
        }
        if (s.radio.up && s.radio.question)
            out.append({Cause::Report, QStringLiteral("radio answers the poll late"), [this](State &t) {
                            deliver(t, *t.radio.question);
                            t.radio.question.reset();
                        }});
        if (s.ask) {
            out.append({Cause::Answer, QStringLiteral("radio answers the question"), [this](State &t) {
                            report(t, t.ask);
                            t.ask.reset();
                            t.ledger.askEnded();
                        }});
        }
    }

    // What the radio may do with the write at i, behind those before it.
    void writeSteps(const State &s, int i, bool earlierUnacted, QList<Step> &out) const
    {
        const auto label = [](const Flight &f, const char *what) {
            static const char *kinds[] = {"key", "unkey", "CW", "clear"};
            return QStringLiteral("radio %1 %2 %3")
                .arg(QLatin1String(what), QLatin1String(kinds[int(f.kind)]))
                .arg(f.number);
        };
        const Flight &f = s.radio.flights.at(i);
        const bool set = f.kind == L::Kind::Key || f.kind == L::Kind::CW;
        // A radio acts on what it has read whether the link lives or not.
        if (!f.acted && (!inOrder() || !earlierUnacted)) {
            out.append({Cause::Other, label(f, "acts on"), [this, i](State &t) { act(t, t.radio.flights[i]); }});
            if (!f.ended && !(set && takesOnWrite()) && s.radio.up)
                out.append({Cause::Failure, label(f, "refuses"), [this, i](State &t) { refuse(t, i); }});
        }
        // The companion takes a key or CW once written, before it acts.
        if (set && takesOnWrite() && s.radio.up && !f.ended)
            out.append({Cause::Other, label(f, "takes"), [this, i](State &t) { end(t, i, L::Outcome::Answered); }});
        if (f.acted && !f.ended && s.radio.up) {
            out.append({Cause::Answer, label(f, "answers"), [this, i](State &t) { answer(t, i); }});
            // The agent's answer carries its state, read before the answer
            // ends the write. It may be the state from before the write, so
            // it follows only the writes before it that have all ended.
            if (m_kind.follows == Kind::EndedThrough)
                out.append({Cause::Answer, label(f, "answers with its state"), [this, i](State &t) {
                                report(t, agent::answerFollows(t.ledger.endedThrough(), t.radio.flights.at(i).number));
                                end(t, i, L::Outcome::Answered);
                            }});
        }
        if (!f.ended)
            out.append({Cause::Failure, label(f, "never answers"),
                        [this, i](State &t) { end(t, i, L::Outcome::NoAnswer); }});
    }

    bool takesOnWrite() const { return !m_kind.traits.answersSets; }

    // What came back for an unkey or clear on the companion: its answers
    // and the information asked after it, read as its client reads them.
    void confirm(State &s, int index, companion::Reply reply) const
    {
        const L::Kind kind = s.radio.flights.at(index).kind;
        if (reply.informed)
            reply.keyed = now(s).keyed;
        report(s);
        end(s, index, companion::ending(kind, reply).outcome, reply.refused);
    }

    bool confirmsByReport(const State &s, int index) const
    {
        const L::Kind kind = s.radio.flights.at(index).kind;
        return m_kind.confirmsByReport && (kind == L::Kind::Unkey || kind == L::Kind::Clear);
    }

    void answer(State &s, int index) const
    {
        if (confirmsByReport(s, index))
            confirm(s, index,
                    {.refused = false, .informed = true, .keyed = std::nullopt, .maybeRefused = false, .follows = 0});
        else
            end(s, index, L::Outcome::Answered);
    }

    void refuse(State &s, int index) const
    {
        if (confirmsByReport(s, index))
            confirm(s, index,
                    {.refused = true, .informed = true, .keyed = std::nullopt, .maybeRefused = false, .follows = 0});
        else
            end(s, index, L::Outcome::Refused);
    }

    // The stop's pass is over: the ledger let it end and nothing it waits on is left.
    static bool stopEnded(const State &s) { return s.stopping && s.ledger.settled(s.stopThrough); }
    // A stop is over and the radio has nothing of it in hand.
    static bool canStartAgain(const State &s) { return stopEnded(s) && s.radio.flights.isEmpty(); }

    // The next start on the same radio: a backend and ledger of its own,
    // handed what the stop left; the programs connect again, the radio is as
    // the stop left it, and the link comes up.
    void startAgain(State &t) const
    {
        trace([&] { return QStringLiteral("start again"); });
        const L::Leftover left = t.ledger.leftOver();
        t.ledger = L(m_kind.traits);
        t.ledger.timePassed(t.now);
        t.ledger.takeOver(left, QStringLiteral("The last stop could not confirm it."));
        // The key taken over stands for the last key, as far as a report can show it undone.
        const qint64 leftKey = left.key ? 1 : 0;
        t.stopping = t.stopFailed = false;
        t.stopThrough = 0;
        t.clients = {};
        for (int c = 1; c <= m_clients; ++c)
            t.clients.connected[c] = true;
        t.waiting.clear();
        t.waitingWho.clear();
        t.ask.reset();
        t.radio.written.clear();
        t.radio.question.reset();
        t.radio.stale.reset();
        t.radio.doubts.clear();
        // Its writes are numbered afresh: whatever the radio did came before them all.
        t.radio.actedThrough = t.radio.keyedBy = t.radio.cwNumber = 0;
        t.radio.lastKey = leftKey;
        std::fill(std::begin(t.radio.cwOf), std::end(t.radio.cwOf), 0);
        if (t.radio.cw)
            t.radio.cwOwner = t.radio.cwOf[0] = L::ownAccount;
        t.lines.paid = t.lines.paid && !left.key;
        t.lines.keyLine = t.lines.heldLine = t.lines.cwLine = t.lines.cwDoubtLine = t.lines.resent = false;
        t.radio.unheard = t.radio.lateKey = t.radio.cwUnsure = false;
        t.radio.boundPassed = true;
        t.lines.said.clear();
        t.lines.ownThisTick = 0;
        t.radio.up = false;
        t.radio.reportHardware = false;
    }

    // The radio answers what is under way, in order, reports what changed
    // unasked, answers the question, and a tick passes.
    void answerRound(State &h) const
    {
        bool fresh = m_kind.polled;
        if (!h.radio.up) {
            fresh = true;
            connectAgain(h);
        }
        for (int pass = 0; pass < 8 && !h.radio.flights.isEmpty(); ++pass) {
            automate(h);
            if (h.radio.flights.isEmpty())
                break;
            int first = 0;
            const Flight &f = h.radio.flights.at(first);
            const bool fails = h.radio.failNext > 0 && f.who == L::ownAccount && !f.ended && !f.acted
                               && (f.kind == L::Kind::Unkey || f.kind == L::Kind::Clear);
            if (fails) {
                --h.radio.failNext;
                if (h.radio.failByLosing) {
                    act(h, h.radio.flights[first]);
                    end(h, first, L::Outcome::NoAnswer);
                } else {
                    refuse(h, first);
                }
                automate(h);
                continue;
            }
            if (!h.radio.flights.at(first).acted)
                act(h, h.radio.flights[first]);
            if (h.radio.flights.at(first).ended)
                h.radio.flights.removeAt(first);
            else
                answer(h, first);
            automate(h);
        }
        if (fresh || h.radio.unreported)
            report(h);
        automate(h);
        if (h.ask) {
            report(h, h.ask);
            h.ask.reset();
            h.ledger.askEnded();
            automate(h);
        }
        if (m_kind.traits.polls)
            tick(h);
        automate(h);
        judgeDebts(h);
        h.lines.said.clear();
    }

    // What of ours stands while no connected client holds a key.
    static QString standing(const State &h)
    {
        // A connected client's CW is its own, and on some keyers keys the transmitter.
        const bool cwHeld = h.radio.cwOwner > 0 && h.clients.connected[h.radio.cwOwner];
        if (!h.clients.anyHolds() && !h.radio.mic && (h.radio.key || (h.radio.cwKeys && !cwHeld)))
            return QStringLiteral("a key of ours stands though no connected client holds one");
        if (h.radio.cw && h.radio.cwOwner != 0 && (h.radio.cwOwner < 0 || !h.clients.connected[h.radio.cwOwner]))
            return QStringLiteral("CW of a departed client stays queued");
        return {};
    }

    // With a healthy radio, no doubt and no operator, a connected client's key
    // and CW are written and stand, and once it has left nothing of ours does.
    QString live(State h) const
    {
        if (h.radio.mic) {
            h.radio.mic = false;
            report(h);
        }
        int c = 1;
        while (c <= m_clients && !h.clients.connected[c])
            ++c;
        if (c > m_clients)
            return {};
        // The others let go first: a key one still holds may stand after c leaves.
        for (int other = c + 1; other <= m_clients; ++other) {
            if (h.clients.connected[other]) {
                write(h, other, L::Kind::Unkey);
                write(h, other, L::Kind::Clear);
            }
        }
        automate(h);
        answerRound(h);
        const qint64 key = write(h, c, L::Kind::Key);
        const qint64 cw = write(h, c, L::Kind::CW);
        automate(h);
        answerRound(h);
        if (h.clients.heldKey[c] != key || !h.clients.holds(c) || !h.radio.key)
            return QStringLiteral("a connected client's key was not written, or did not stand");
        if (!h.radio.cw || h.radio.cwNumber != cw)
            return QStringLiteral("a connected client's CW was not written, or did not stand");
        leave(h, c);
        automate(h);
        answerRound(h);
        answerRound(h);
        if (!h.broken.isEmpty())
            return h.broken;
        const QString stands = standing(h);
        return stands.isEmpty() ? QString() : stands + QStringLiteral(" after it left");
    }

    // A failed undo of ours, with something of ours left standing that the
    // ledger owes, is said.
    void judgeDebts(State &s) const
    {
        if (!s.stopping && s.lines.unkeyFailedNow && keyOfOurs(s) && test::Inspector::unkeyOwed(s.ledger)
            && !s.radio.mic && !s.lines.keyLine && !s.lines.heldLine)
            s.broken = QStringLiteral(
                "an unkey of ours failed with a key of ours standing, and the events log was not told");
        else if (!s.stopping && s.lines.clearFailedNow && cwOfOurs(s) && test::Inspector::clearOwed(s.ledger)
                 && !s.lines.cwLine && !s.lines.cwDoubtLine)
            s.broken =
                QStringLiteral("a clear of ours failed with CW of ours queued, and the events log was not told");
        s.lines.unkeyFailedNow = s.lines.clearFailedNow = false;
    }

    // `futureJudged`: a state with the same print passed the judgement of
    // its continuations.
    void judge(State &s, Cause step, bool futureJudged = false) const
    {
        if (!s.broken.isEmpty())
            return;
        judgeSaid(s, step);
        judgeDebts(s);
        if (!s.broken.isEmpty())
            return;
        if (stopEnded(s)) {
            judgeStop(s);
            return;
        }
        s.lines.said.clear();
        if (s.stopping || futureJudged)
            return;
        judgeContinuations(s);
    }

    // What was said in this step, by what the step was.
    void judgeSaid(State &s, Cause step) const
    {
        using Said = L::Said;
        for (const Said line : std::as_const(s.lines.said)) {
            if ((line == Said::UnkeyOwed || line == Said::KeyerClearOwed) && step != Cause::Failure
                && step != Cause::Departure && step != Cause::Report && step != Cause::Bound
                && step != Cause::Restart
                // The companion's answer to an unkey may show it still keyed.
                && !(m_kind.confirmsByReport && step == Cause::Answer && s.radio.mic))
                s.broken = QStringLiteral("\"not confirmed\" said of an undo not yet answered");
            if (line == Said::LateKeyUndone && !s.radio.lateKey && s.radio.boundPassed && !s.radio.unheard)
                s.broken = QStringLiteral("a late act said, and undone, where the radio acted on no key of ours");
        }
    }

    // The stop's warnings against what it left standing.
    static void judgeStop(State &s)
    {
        using Said = L::Said;
        const auto saidNow = [&s](std::initializer_list<Said> any) {
            return std::any_of(s.lines.said.cbegin(), s.lines.said.cend(),
                               [any](Said l) { return std::find(any.begin(), any.end(), l) != any.end(); });
        };
        const bool mayAct = std::any_of(s.radio.flights.cbegin(), s.radio.flights.cend(), [](const Flight &f) {
            return !f.acted && (f.kind == L::Kind::Key || f.kind == L::Kind::CW) && f.who != L::ownAccount;
        });
        for (const L::Line &line : s.ledger.stopWarnings())
            s.lines.said.append(line.said);
        const bool keyStands = s.radio.key || s.radio.cwKeys;
        const bool warnsKey = saidNow({Said::UnkeyUnconfirmed, Said::StoppedBesideOperator});
        const bool warnsCW = saidNow({Said::KeyerClearOwed, Said::KeyerClearedLate, Said::KeyerUnconfirmed,
                                      Said::KeyerInDoubt, Said::StoppedCWInDoubt});
        const bool mayKey = saidNow({Said::StoppedInDoubt});
        if (keyStands && !warnsKey && !mayKey)
            s.broken = QStringLiteral("a key of ours stands after the stop, unsaid");
        else if (s.radio.cw && !warnsCW)
            s.broken = QStringLiteral("CW of ours is queued after the stop, unsaid");
        else if (mayAct && !warnsKey && !warnsCW && !mayKey)
            s.broken = QStringLiteral("a request the radio may still act on after the stop, unsaid");
        else if (saidNow({Said::UnkeyUnconfirmed}) && !s.ledger.keyMayStand())
            s.broken = QStringLiteral("the stop warned of a key that does not stand");
        else if (saidNow({Said::StoppedBesideOperator}) && !s.radio.mic)
            s.broken = QStringLiteral("the stop said the operator transmits");
        else if (s.radio.up && !s.stopFailed && !s.radio.mic && !mayAct && !mayKey
                 && !saidNow({Said::KeyerInDoubt, Said::StoppedCWInDoubt}) && (keyStands || s.radio.cw))
            s.broken = QStringLiteral("the stop left ours standing though the radio took all it sent");
    }

    struct Way {
        const char *name;
        bool reconnect;
        int failures;
        bool losing;
    };

    // Once the radio answers again, also after refusing or losing the
    // answers to undos of ours, on the same connection and after a
    // reconnect: nothing of ours stands while no connected client holds a
    // key, and the events log no longer says that something may.
    void judgeContinuations(State &s) const
    {
        static constexpr Way ways[] = {
            {"after the radio connected again", true, 0, false},
            {"with the radio answering again on the same connection", false, 0, false},
            {"with the radio refusing two undos of ours, then answering", false, 2, false},
            {"with the radio losing the answers to two undos of ours, then answering", false, 2, true},
        };
        State healthy;
        for (const Way &way : ways) {
            if (way.reconnect && m_kind.answersAtOnce)
                continue;
            State h = s;
            const QString failure = continueBy(h, way);
            if (!failure.isEmpty()) {
                s.broken = failure + QStringLiteral(" (%1)").arg(QLatin1String(way.name));
                return;
            }
            if (!way.reconnect && !way.failures)
                healthy = h;
        }
        s.broken = live(healthy);
    }

    // What h leaves broken as the radio goes on by `way`.
    QString continueBy(State &h, const Way &way) const
    {
        trace([&] { return QLatin1String(way.name); });
        h.radio.failNext = way.failures;
        h.radio.failByLosing = way.losing;
        answerRound(h);
        answerRound(h);
        if (way.reconnect)
            dropLink(h);
        const int rounds = way.failures ? 11 : 5;
        for (int round = 2; round < rounds && h.broken.isEmpty(); ++round) {
            answerRound(h);
            if (round == 2) {
                h.now += kActsLateFor + 1;
                h.ledger.timePassed(h.now);
                automate(h);
            }
        }
        QString failure = h.broken.isEmpty() ? standing(h) : h.broken;
        // A connected client's CW keys the transmitter, or will when it plays.
        const bool cwHeld = (h.radio.cwKeys || (keyerKeys() && h.radio.cw)) && h.radio.cwOwner > 0
                            && h.clients.connected[h.radio.cwOwner];
        if (failure.isEmpty() && !h.radio.mic && !h.clients.anyHolds() && !cwHeld
            && (h.lines.keyLine || h.lines.heldLine) && !keyOfOurs(h))
            failure = QStringLiteral("an unkey said not confirmed, and nothing said once no key of ours stands");
        if (failure.isEmpty() && (h.lines.cwLine || h.lines.cwDoubtLine) && !cwOfOurs(h))
            failure = QStringLiteral("CW said queued or still to play, and nothing said once none of ours is");
        return failure;
    }
};

class LedgerChecker : public ::testing::TestWithParam<Kind> {};

TEST_P(LedgerChecker, NoSequenceLeavesTheStationKeyedOrTheLogFalse)
{
    // Two clients deep, three a few steps shallower: a third is what it takes
    // for one client's key to wait behind another's unkey while a third leaves.
    // QK_CHECKER_CLIENTS=2 or 3 runs one of them, so that CI runs them side by
    // side; four run only when asked for (QK_CHECKER_CLIENTS=4).
    const int only = test::positiveFromEnvironment("QK_CHECKER_CLIENTS", 0);
    for (const auto &[clients, depth] : {std::pair{2, test::positiveFromEnvironment("QK_CHECKER_DEPTH", 6)},
                                         std::pair{3, test::positiveFromEnvironment("QK_CHECKER_DEPTH3", 5)},
                                         std::pair{4, test::positiveFromEnvironment("QK_CHECKER_DEPTH4", 4)}}) {
        if (only ? clients != only : clients == 4)
            continue;
        qint64 explored = 0;
        const QString failure =
            Checker(GetParam(), clients, test::environmentShard("QK_CHECKER_SHARD")).run(depth, &explored);
        EXPECT_TRUE(failure.isEmpty()) << clients << " clients: " << failure.toStdString();
        std::printf("%s, %d clients: %lld states to depth %d\n", GetParam().name, clients, explored, depth);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LedgerChecker, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kivo
