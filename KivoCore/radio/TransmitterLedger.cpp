#include "KivoCore/radio/TransmitterLedger.h"

#include <algorithm>

namespace kivo {

namespace {

// An undo the radio keeps failing is tried again after 1, 1, 2, 2 … polls.
template <typename Tries>
bool tryAgain(qint64 epoch, const Tries &tries, bool stopping)
{
    if (stopping || tries.failures == 0)
        return tries.last() != epoch;
    return epoch - tries.last() >= std::min<qint64>(tries.failures, TransmitterLedger::longestBackoff);
}

// The first that matches, through the list's own access: written through, a
// copied ledger's list detaches first.
template <typename List, typename Predicate>
auto firstIn(List &list, Predicate predicate) -> decltype(&*list.begin())
{
    const auto it = std::find_if(list.begin(), list.end(), predicate);
    return it == list.end() ? nullptr : &*it;
}

// A write by its number: the key, not the keying its CW began.
auto numbered(qint64 number)
{
    return [number](const auto &w) { return w.number == number && w.kind == w.origin; };
}

auto identified(qint64 id)
{
    return [id](const auto &c) { return c.id == id; };
}

} // namespace

// --- The events log's lines ------------------------------------------------------

TransmitterLedger::Line TransmitterLedger::line(Said said, const QString &reason)
{
    QString text;
    switch (said) {
    case Said::UnkeyOwed:
        text = QStringLiteral("Unkey not confirmed: %1 It is sent again when the radio answers").arg(reason);
        break;
    case Said::UnkeyHeldBack:
        text = QStringLiteral("Owed unkey not sent: the radio reports the operator's own transmission");
        break;
    case Said::UnkeyPaidLate:
        text = QStringLiteral("Unkey sent again after the radio answered");
        break;
    case Said::HeldUnkeySent:
        text = QStringLiteral("Owed unkey sent after the operator's transmission ended");
        break;
    case Said::UnkeyedAtLast:
        text = QStringLiteral("The radio reports the transmitter unkeyed");
        break;
    case Said::KeyerClearOwed:
        text = QStringLiteral("CW clear not confirmed: %1 It is sent again when the radio answers").arg(reason);
        break;
    case Said::KeyerInDoubt:
        text = QStringLiteral("CW the radio did not answer may still be sent; the keyer is cleared at every poll "
                              "until it can no longer be");
        break;
    case Said::KeyerClearedLate:
        text = QStringLiteral("CW cleared after the radio answered");
        break;
    case Said::LateKeyUndone:
        text = QStringLiteral("The radio acted late on a key it had not answered; the transmitter is unkeyed");
        break;
    case Said::KeyerUnconfirmed:
        text = QStringLiteral(
            "The radio did not confirm the last CW clear; CW sent for a logging program may still be queued");
        break;
    case Said::UnkeyUnconfirmed:
        text = QStringLiteral("The radio did not confirm the last unkey; check that the transmitter is not keyed");
        break;
    case Said::StoppedBesideOperator:
        text = QStringLiteral("Unkey not sent at stop: the radio reports the operator's own transmission");
        break;
    case Said::StoppedInDoubt:
        text = QStringLiteral("A key request the radio did not answer may still key the transmitter after the stop");
        break;
    case Said::StoppedCWInDoubt:
        text = QStringLiteral("CW the radio did not answer may still be sent after the stop");
        break;
    }
    return {.said = said, .text = text};
}

// --- Events -------------------------------------------------------------------

qint64 TransmitterLedger::begin(Kind kind, Client who)
{
    Write write;
    write.number = ++m_sequence;
    write.kind = write.origin = kind;
    write.client = who;
    // From the moment a client asks to unkey or clear, what it keyed or
    // queued before is no longer its to hold.
    if (who != ownAccount) {
        ClientRecord &record = client(who);
        if (kind == Kind::Unkey)
            record.releasedThrough = write.number;
        if (kind == Kind::Clear)
            record.clearedThrough = write.number;
    }
    m_writes.append(write);
    judge({});
    return write.number;
}

void TransmitterLedger::handed(qint64 number)
{
    Write *write = find(number);
    if (!write || write->phase != Phase::Waiting)
        return;
    write->phase = Phase::UnderWay;
    write->handedAt = ++m_clock;
    write->handedTime = m_now;
    write->session = m_session;
    const Write sent = *write;
    if (sent.client == ownAccount && (sent.kind == Kind::Unkey || sent.kind == Kind::Clear)) {
        m_clearedLast = sent.kind == Kind::Clear;
        Tries &tries = triesOf(sent.kind);
        tries.epoch = m_epoch;
        tries.atOnce = false;
        if (sent.kind == Kind::Unkey)
            m_said.unkeyHanded();
    }
    // Another client's unkey lets go of every older key, its clear of every
    // older CW and the keying that CW began.
    if ((sent.kind == Kind::Unkey || sent.kind == Kind::Clear) && sent.client != ownAccount) {
        const Kind undone = sent.kind == Kind::Unkey ? Kind::Key : Kind::CW;
        for (Write &w : m_writes) {
            if (w.origin == undone && w.number < number && w.client != sent.client)
                w.releasedBy.append(number);
        }
    }
    // What a keyer that keys plays holds the transmitter too: a key of the
    // same number, undone by an unkey, whatever clears the queue.
    if (sent.kind == Kind::CW && m_traits.keyerKeys) {
        Write keying = sent;
        keying.kind = Kind::Key;
        m_writes.insert(find(number) - m_writes.data() + 1, keying);
    }
    judge({});
}

void TransmitterLedger::ended(qint64 number, Outcome outcome, const QString &reason)
{
    for (Write &w : m_writes) {
        if (w.number != number || !open(w))
            continue;
        if (w.phase == Phase::Waiting) {
            w.phase = Phase::Dead;
            continue;
        }
        w.endedAt = ++m_clock;
        const bool setter = sets(w.kind);
        if (outcome == Outcome::Refused)
            w.phase = Phase::Dead;
        else if (setter)
            w.phase = outcome == Outcome::Answered ? holder(w) : Phase::Ours;
        else
            w.phase = outcome == Outcome::Answered ? Phase::Done : Phase::Unanswered;
        if (setter && outcome == Outcome::Answered)
            w.answeredTime = m_now;
        if (outcome == Outcome::NoAnswer && !m_traits.actsInOrder) {
            w.mayActUntil = m_now + doubtMilliseconds;
            if (w.kind == Kind::CW)
                m_clearTries.atOnce = true;
        }
    }
    const Write *write = find(number);
    if (outcome == Outcome::Refused) {
        // A refused unkey or clear undid nothing: what it let go of is held
        // again, unless another client's that was not refused let go of it too.
        for (Write &w : m_writes) {
            if (w.releasedBy.removeAll(number) && ours(w) && w.answeredTime && holder(w) == Phase::Held)
                w.phase = Phase::Held;
        }
    }
    if (write && outcome == Outcome::Answered && m_traits.actsInOrder && m_traits.answersSets) {
        // A radio that acts in order has acted on every older write of the
        // session once it answers a newer one. One that answers only by a
        // report (the companion) shows by it that it took them, not that its
        // radio acted: that report says what it can.
        const Write answer = *write;
        QList<Write> older;
        for (Write &w : m_writes) {
            if (w.phase == Phase::Unanswered && w.number < number && w.session == answer.session) {
                w.phase = Phase::Done;
                older.append(w);
            }
        }
        for (const Write &undo : std::as_const(older))
            acted(undo);
    }
    // One withdrawn before it went did nothing and failed nothing.
    if (write && write->handedAt.has_value() && (write->kind == Kind::Unkey || write->kind == Kind::Clear)) {
        const Write undo = *write;
        if (outcome == Outcome::Answered)
            acted(undo);
        else
            failed(undo);
    }
    judge(reason);
}

void TransmitterLedger::mayActLate(qint64 number)
{
    Write *write = find(number);
    if (write && open(*write) && !m_traits.actsInOrder)
        write->mayActUntil = m_now + doubtMilliseconds;
    judge({});
}

void TransmitterLedger::clientGone(Client who, const QString &unreachable)
{
    if (who != window && who != ownAccount)
        client(who).connected = false;
    letGo();
    // What it leaves cannot be undone now: owed, as a failed undo is. While
    // another client holds its key no unkey is owed: that key stands anyway.
    if (!m_ready && !m_stopping) {
        const bool keyHeld = heldKey();
        for (Write &w : m_writes) {
            if (w.phase == Phase::Ours && (w.kind == Kind::CW || !keyHeld))
                w.phase = Phase::Owed;
        }
    }
    // CW the radio may still begin to play is cleared again at every departure.
    if (cwInDoubt())
        m_clearTries.atOnce = true;
    judge(unreachable);
}

void TransmitterLedger::reported(bool keyed, Source source, qint64 follows)
{
    m_report = Report{.keyed = keyed, .source = source, .follows = follows};
    if (!keyed)
        m_hearing = Hearing::Clear;
    else if (source != Source::Hardware && (m_hearing == Hearing::Unheard || keyDoubtful()))
        m_hearing = Hearing::Suspect;
    else if (m_hearing == Hearing::Unheard)
        m_hearing = Hearing::Clear;
    if (!keyed) {
        // Idle after a key reached the radio: that key is gone. CW may not
        // have begun playing yet, so it proves nothing of the keyer until a
        // clear emptied it and the report follows that clear.
        for (Write &w : m_writes) {
            const bool after = w.number <= follows
                               || (m_traits.actsInOrder && m_traits.heardAsMade && w.answeredTime
                                   && *w.answeredTime + m_traits.reportLagMilliseconds <= m_now);
            const bool cleared = w.clearedBy && w.clearedBy <= follows;
            if (keys(w) && mayStand(w) && (w.origin == Kind::Key ? after : cleared))
                w.phase = Phase::Done;
        }
    }
    judge({});
}

void TransmitterLedger::sessionReady()
{
    // What the radio said while the session was being set up counts.
    m_ready = true;
    ++m_session;
    ++m_epoch;
    m_tickedThisSession = false;
    // A new connection tries at once what the last one could not undo.
    m_unkeyTries = m_clearTries = {};
    judge({});
}

void TransmitterLedger::sessionLost()
{
    m_ready = false;
    m_report.reset();
    if (keyDoubtful())
        m_hearing = Hearing::Unheard;
    judge({});
}

void TransmitterLedger::tick()
{
    ++m_epoch;
    m_tickedThisSession = true;
    judge({});
}

void TransmitterLedger::timePassed(qint64 nowMilliseconds)
{
    m_now = std::max(m_now, nowMilliseconds);
    judge({});
}

void TransmitterLedger::stopping()
{
    m_stopping = true;
    // Clients cut off by the stop leave no word of their own.
    for (ClientRecord &record : m_clients)
        record.connected = false;
    ++m_epoch;
    letGo();
    judge({});
}

void TransmitterLedger::resumed()
{
    m_stopping = false;
    judge({});
}

void TransmitterLedger::askBegun()
{
    m_asking = true;
    m_askedAt = handedThrough();
    m_askEpoch = m_epoch;
    judge({});
}

void TransmitterLedger::askEnded()
{
    m_asking = false;
    judge({});
}

// --- Whose, and what proves it undone ----------------------------------------------

bool TransmitterLedger::connected(Client id) const
{
    if (m_stopping || id == ownAccount)
        return false;
    const ClientRecord *record = clientIf(id);
    return !record || record->connected;
}

TransmitterLedger::Phase TransmitterLedger::holder(const Write &w) const
{
    if (!connected(w.client))
        return Phase::Ours;
    const ClientRecord *record = clientIf(w.client);
    const qint64 letGoThrough = !record                 ? 0
                                : w.origin == Kind::Key ? record->releasedThrough
                                                        : record->clearedThrough;
    return w.number > letGoThrough && w.releasedBy.isEmpty() ? Phase::Held : Phase::Ours;
}

void TransmitterLedger::letGo()
{
    for (Write &w : m_writes) {
        if (w.phase == Phase::Held && holder(w) != Phase::Held)
            w.phase = Phase::Ours;
    }
}

bool TransmitterLedger::proves(const Write &undo, const Write &w) const
{
    if (!mayStand(w) || w.kind != (undo.kind == Kind::Unkey ? Kind::Key : Kind::CW))
        return false;
    const bool before = m_traits.actsInOrder ? w.number < undo.number
                                             : w.endedAt && undo.handedAt && *w.endedAt < *undo.handedAt;
    // CW the radio may still begin to play is cleared only by a clear sent
    // once it no longer can.
    return before && !(undo.kind == Kind::Clear && w.mayActUntil && undo.handedTime < *w.mayActUntil);
}

void TransmitterLedger::acted(const Write &undo)
{
    for (Write &w : m_writes) {
        if (proves(undo, w))
            w.phase = Phase::Done;
    }
    if (undo.kind == Kind::Clear) {
        for (Write &keying : m_writes) {
            const Write *cw = find(keying.number);
            if (keys(keying) && keying.origin == Kind::CW && !keying.clearedBy && cw && cw->phase == Phase::Done)
                keying.clearedBy = undo.number;
        }
    }
    if (undo.client == ownAccount)
        triesOf(undo.kind).failures = 0;
}

void TransmitterLedger::failed(const Write &undo)
{
    // While a connected client holds its key, no unkey is owed beside it.
    const bool spare = undo.kind == Kind::Unkey && heldKey();
    for (Write &w : m_writes) {
        if (w.phase == Phase::Ours && !spare && proves(undo, w))
            w.phase = Phase::Owed;
    }
    if (undo.client == ownAccount)
        ++triesOf(undo.kind).failures;
}

// --- Judgement ------------------------------------------------------------------

bool TransmitterLedger::keyDoubtful() const
{
    return any([this](const Write &w) { return w.origin == Kind::Key && doubtActive(w); });
}

// A connected client's key or CW on its way: undoing now would cut what it
// is about to hold, so the undo waits for its answer.
bool TransmitterLedger::pending() const
{
    return any([this](const Write &w) {
        return w.origin == w.kind && sets(w.kind) && open(w) && holder(w) == Phase::Held;
    });
}

bool TransmitterLedger::ownOpen() const
{
    return any([](const Write &w) { return w.client == ownAccount && open(w); });
}

bool TransmitterLedger::openOf(Kind kind) const
{
    return any([kind](const Write &w) { return w.kind == kind && w.origin == kind && open(w); });
}

// The radio's latest word shows the operator's own transmission.
bool TransmitterLedger::operatorHolds() const
{
    return m_report && m_report->keyed && m_report->source == Source::Hardware;
}

bool TransmitterLedger::heldKey() const
{
    return any([](const Write &w) { return w.origin == Kind::Key && w.phase == Phase::Held; });
}

// `firstOnly`: only what no undo has failed for yet, which a departure waits for.
bool TransmitterLedger::unkeyWanted(bool firstOnly) const
{
    const bool reportHeard = m_stopping || !m_traits.reports || m_report || m_tickedThisSession;
    if (!m_ready || ownOpen() || !reportHeard || pending() || openOf(Kind::Unkey)
        || (m_traits.keyerKeys && openOf(Kind::Clear)) || heldKey())
        return false;
    // On a radio that acts out of order an unkey sent beside a key still on
    // its way proves nothing of it: it waits for its answer.
    if (!m_traits.actsInOrder && any([](const Write &w) { return keys(w) && w.phase == Phase::UnderWay; }))
        return false;
    // The keyer's keying of a connected client's CW is that CW's.
    const bool cwHeld = any([](const Write &w) { return w.kind == Kind::CW && w.phase == Phase::Held; });
    // One own unkey a poll at most: a first try waits for the next poll
    // after another went in this one.
    const bool first = freshPoll(m_unkeyTries.last());
    const bool again = !firstOnly && tryAgain(m_epoch, m_unkeyTries, m_stopping);
    return any([&](const Write &w) {
        return keys(w) && !(w.origin == Kind::CW && cwHeld)
               && ((w.phase == Phase::Ours && first) || (w.phase == Phase::Owed && again));
    });
}

bool TransmitterLedger::clearWanted(bool firstOnly, bool periodic) const
{
    if (!m_ready || ownOpen() || pending() || openOf(Kind::Clear))
        return false;
    // The keyer is one queue: CW on its way to a radio that acts out of
    // order would be cleared, or not, at random.
    if (!m_traits.actsInOrder && any([](const Write &w) { return w.kind == Kind::CW && w.phase == Phase::UnderWay; }))
        return false;
    const bool again = !firstOnly && tryAgain(m_epoch, m_clearTries, m_stopping);
    return any([&](const Write &w) {
        if (w.kind != Kind::CW || !ours(w))
            return false;
        // CW that may still begin to play is cleared at once, at every
        // departure, and at every poll, so that it stops soon after it starts.
        if (doubtActive(w))
            return m_clearTries.last() == -1 || (periodic && m_clearTries.last() != m_epoch);
        return (w.phase == Phase::Ours && freshPoll(m_clearTries.last())) || (w.phase == Phase::Owed && again);
    });
}

// A report of the transmitter keyed, from no named hardware, while a key
// request never answered may still be acted on, and nothing of ours or any
// client's explains it.
bool TransmitterLedger::askWanted() const
{
    if (!m_ready || !m_report || !m_report->keyed || m_report->source == Source::Hardware || pending())
        return false;
    if (any([](const Write &w) { return keys(w) && (w.phase == Phase::Held || ours(w)); }))
        return false;
    return keyDoubtful() || m_hearing == Hearing::Suspect;
}

TransmitterLedger::Action TransmitterLedger::due() const
{
    const bool asks = askWanted();
    // A clear sent while a question is open would leave its answer older
    // than our newest write, and the question would never end.
    const bool unkey = !operatorHolds() && unkeyWanted(false);
    // A clear goes first, but the unkey of a key waiting behind one goes
    // next: clears slower than a poll would otherwise keep it back for good.
    // The keying of CW being cleared waits for the clear.
    const bool keyWaits = unkey && m_clearedLast && any([](const Write &w) {
                              return w.origin == Kind::Key && (w.phase == Phase::Ours || w.phase == Phase::Owed);
                          });
    if (!keyWaits && clearWanted(false, !asks && !m_asking))
        return Action::Clear;
    if (unkey)
        return Action::Unkey;
    if (asks && !m_asking && !ownOpen() && m_report->follows < handedThrough()
        && (m_askedAt < handedThrough() || m_askEpoch != m_epoch))
        return Action::Ask;
    return Action::None;
}

void TransmitterLedger::judge(const QString &reason)
{
    letGo();
    // A key acted on late: a report made after every write so far shows it
    // (or one that cannot be asked again). It becomes a key of ours with a
    // number of its own, so that the unkey that follows proves it undone;
    // the keyed report stays the radio's word until a newer one, asked for
    // after that unkey if the doubt lasts.
    if (askWanted() && m_report->follows >= handedThrough()) {
        Narrator::lateKeyActed(m_events);
        m_hearing = Hearing::Clear;
        appendOwn(Kind::Key, Phase::Ours);
        // A stop has no polls to wait for: its pass goes round once more.
        if (m_stopping)
            ++m_epoch;
    }
    // A key given up on that the radio may still act on, or may have acted
    // on unheard, is not yet undone.
    const bool keyLeft = stands(Kind::Key) || keyDoubtful() || m_hearing != Hearing::Clear;
    m_said.tell({.keyLeft = keyLeft,
                 .cwLeft = stands(Kind::CW),
                 .stopping = m_stopping,
                 .heldBack = operatorHolds() && unkeyWanted(false),
                 .keyOwed = !heldKey() && unkeyOwed(),
                 .cwOwed = clearOwed(),
                 .cwInDoubt = cwInDoubt()},
                reason, m_events);
    prune();
}

// The events log follows the picture: a line when something of ours may
// stand that the operator must know of, and one when all of it is undone.
void TransmitterLedger::Narrator::tell(const Picture &picture, const QString &reason, QList<Line> &events)
{
    if (m_key != Key::Quiet && !picture.keyLeft) {
        events.append(line(!m_resent            ? Said::UnkeyedAtLast
                           : m_key == Key::Owed ? Said::UnkeyPaidLate
                                                : Said::HeldUnkeySent));
        m_key = Key::Quiet;
    }
    if ((m_cwOwed || m_cwInDoubt) && !picture.cwLeft) {
        events.append(line(Said::KeyerClearedLate));
        m_cwOwed = m_cwInDoubt = false;
    }
    if (picture.stopping)
        return;
    if (m_key != Key::HeldBack && picture.heldBack) {
        events.append(line(Said::UnkeyHeldBack));
        m_key = Key::HeldBack;
        m_resent = false;
    }
    if (m_key == Key::Quiet && picture.keyOwed) {
        events.append(line(Said::UnkeyOwed, reason));
        m_key = Key::Owed;
        m_resent = false;
    }
    if (!m_cwOwed && picture.cwOwed) {
        events.append(line(Said::KeyerClearOwed, reason));
        m_cwOwed = true;
    }
    if (!m_cwInDoubt && picture.cwInDoubt) {
        events.append(line(Said::KeyerInDoubt));
        m_cwInDoubt = true;
    }
}

QList<TransmitterLedger::Line> TransmitterLedger::Narrator::stopLines(const Leftover &left)
{
    QList<Line> lines;
    if (left.keyLeft)
        lines.append(line(left.operatorHolds ? Said::StoppedBesideOperator : Said::UnkeyUnconfirmed));
    if (left.cwQueued)
        lines.append(line(Said::KeyerUnconfirmed));
    else if (left.cwInDoubt)
        lines.append(line(Said::StoppedCWInDoubt));
    if (left.keyInDoubt && !left.keyLeft)
        lines.append(line(Said::StoppedInDoubt));
    return lines;
}

// A key (or CW) of ours, or one on its way that no connected client waits for.
bool TransmitterLedger::stands(Kind kind) const
{
    return any([this, kind](const Write &w) {
        return w.kind == kind && (ours(w) || (w.phase == Phase::UnderWay && holder(w) != Phase::Held));
    });
}

void TransmitterLedger::prune()
{
    m_writes.removeIf([this](const Write &w) {
        if (open(w) || doubtActive(w) || w.phase == Phase::Held || ours(w))
            return false;
        // An unkey or clear never answered, on a radio that acts in order,
        // is kept for its session: a newer answer shows it acted.
        if (w.phase == Phase::Unanswered && m_traits.actsInOrder)
            return w.session != m_session || !m_ready;
        return true;
    });
    // A client gone is forgotten once no write names it.
    m_clients.removeIf([this](const ClientRecord &c) {
        return !c.connected && !any([&c](const Write &w) { return w.client == c.id; });
    });
}

// --- Questions ------------------------------------------------------------------

std::optional<qint64> TransmitterLedger::nextDeadline() const
{
    std::optional<qint64> next;
    for (const Write &w : m_writes) {
        if (doubtActive(w))
            next = std::min(next.value_or(*w.mayActUntil), *w.mayActUntil);
    }
    return next;
}

bool TransmitterLedger::mayWrite(qint64 number) const
{
    const Write *write = find(number);
    if (!write || write->phase != Phase::Waiting)
        return false;
    for (const Write &w : m_writes) {
        if (w.number >= number)
            continue;
        // Writes go out in their numbers' order, and a key or CW waits for
        // an older unkey or clear to end: at the radio it must not come first.
        if (w.phase == Phase::Waiting)
            return false;
        if (sets(write->kind) && w.phase == Phase::UnderWay && (w.kind == Kind::Unkey || w.kind == Kind::Clear))
            return false;
    }
    return true;
}

bool TransmitterLedger::heldBack(qint64 number) const
{
    const Write *write = find(number);
    return write && write->client == ownAccount && write->kind == Kind::Unkey && operatorHolds();
}

bool TransmitterLedger::barred(qint64 number) const
{
    const Write *write = find(number);
    if (!write || write->client == ownAccount || !sets(write->kind))
        return false;
    const bool key = write->kind == Kind::Key;
    return any([this, number, key](const Write &w) {
        const bool cuts = w.kind == Kind::Unkey ? key || m_traits.keyerKeys : w.kind == Kind::Clear && !key;
        return w.number < number && cuts && doubtActive(w);
    });
}

bool TransmitterLedger::settled(qint64 through) const
{
    // A departure waits for the first try at what it leaves, not for the
    // radio to give in; the stop's pass for all it sends.
    if (clearWanted(true, false) || (!operatorHolds() && unkeyWanted(true)))
        return false;
    // An own undo on its way for something no undo has failed for yet: the
    // first try; a try again is the ledger's own business.
    const bool firstUnderWay = any([this](const Write &u) {
        return u.client == ownAccount && open(u) && (u.phase == Phase::Waiting || any([this, &u](const Write &w) {
                                                         return w.phase == Phase::Ours && proves(u, w);
                                                     }));
    });
    if (firstUnderWay)
        return false;
    if (m_stopping && (due() != Action::None || ownOpen() || m_asking))
        return false;
    return !any([through](const Write &w) { return w.number <= through && open(w); });
}

QList<TransmitterLedger::Line> TransmitterLedger::stopWarnings() const
{
    const auto queued = [this](bool doubt) {
        return any(
            [this, doubt](const Write &w) { return w.kind == Kind::CW && mayStand(w) && doubtActive(w) == doubt; });
    };
    return Narrator::stopLines({.keyLeft = keyMayStand(),
                                .operatorHolds = operatorHolds(),
                                .cwQueued = queued(false),
                                .cwInDoubt = queued(true),
                                .keyInDoubt = keyDoubtful() || m_hearing != Hearing::Clear});
}

TransmitterLedger::Leftover TransmitterLedger::leftOver() const
{
    return {.key = keyMayStand(), .cw = cwMayStand()};
}

void TransmitterLedger::takeOver(Leftover leftover, const QString &reason)
{
    for (const Kind kind : {Kind::Key, Kind::CW}) {
        if (!(kind == Kind::Key ? leftover.key : leftover.cw))
            continue;
        appendOwn(kind, Phase::Owed);
    }
    judge(reason);
}

void TransmitterLedger::appendOwn(Kind kind, Phase phase)
{
    Write own;
    own.number = ++m_sequence;
    own.kind = own.origin = kind;
    own.client = ownAccount;
    own.phase = phase;
    own.session = m_session;
    own.handedAt = ++m_clock;
    own.endedAt = ++m_clock;
    own.handedTime = m_now;
    m_writes.append(own);
}

qint64 TransmitterLedger::handedThrough() const
{
    for (const Write &w : m_writes) {
        if (w.phase == Phase::Waiting)
            return w.number - 1;
    }
    return m_sequence;
}

qint64 TransmitterLedger::endedThrough() const
{
    for (const Write &w : m_writes) {
        if (open(w))
            return w.number - 1;
    }
    return m_sequence;
}

bool TransmitterLedger::keyMayStand() const
{
    return any([](const Write &w) { return keys(w) && mayStand(w); });
}

bool TransmitterLedger::cwMayStand() const
{
    return any([](const Write &w) { return w.kind == Kind::CW && mayStand(w); });
}

bool TransmitterLedger::unkeyOwed() const
{
    return any([](const Write &w) { return keys(w) && w.phase == Phase::Owed; });
}

bool TransmitterLedger::clearOwed() const
{
    return any([](const Write &w) { return w.kind == Kind::CW && w.phase == Phase::Owed; });
}

bool TransmitterLedger::cwInDoubt() const
{
    return any([this](const Write &w) { return w.kind == Kind::CW && ours(w) && doubtActive(w); });
}

bool TransmitterLedger::inDoubt() const
{
    return any([this](const Write &w) { return sets(w.kind) && doubtActive(w); });
}

namespace {

// Every field, through a structured binding that stops compiling when a
// field is added and not named here. Times only as far from now as matters.
struct Print {
    QByteArray out;
    qint64 now = 0;
    // Fixed widths and counts, not text: this runs for every state a
    // search explores, and each value must still end where the next begins.
    void put(qint64 value) { out.append(reinterpret_cast<const char *>(&value), sizeof value); }
    void put(int value) { put(qint64(value)); }
    void put(bool value) { out.append(value ? '1' : '0'); }
    template <typename Enum>
    requires std::is_enum_v<Enum>
    void put(Enum value) { put(qint64(value)); }
    template <typename T>
    void put(const std::optional<T> &value)
    {
        put(value.has_value());
        if (value)
            put(*value);
    }
    template <typename T>
    void put(const QList<T> &values)
    {
        put(qint64(values.size()));
        for (const T &value : values)
            put(value);
    }
    void put(const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        put(qint64(utf8.size()));
        out.append(utf8);
    }
    void put(const TransmitterLedger::Line &line) { put(line.said), put(line.text); }
    void time(qint64 at) { put(at - now); }
};

} // namespace

QByteArray TransmitterLedger::fingerprint() const
{
    Print p{.out = {}, .now = m_now};
    const auto &[traits, writes, clients, events, said, sequence, clock, now, session, epoch, ready, stopping,
                 ticked, report, hearing, unkeyTries, clearTries, clearedLast, asking, askedAt, askEpoch] = *this;
    // Fixed for a run, or only ever growing: nothing to tell states apart by.
    (void)traits, (void)clock, (void)now;
    p.put(qint64(writes.size())), p.put(qint64(clients.size()));
    for (const Write &w : writes) {
        const auto &[number, kind, origin, client, phase, writeSession, handedAt, endedAt, handedTime, answeredTime,
                     mayActUntil, releasedBy, clearedBy] = w;
        p.put(number), p.put(kind), p.put(origin), p.put(client), p.put(phase), p.put(writeSession == session);
        p.put(handedAt), p.put(endedAt), p.time(handedTime), p.put(answeredTime.has_value());
        p.put(answeredTime && m_now - *answeredTime >= m_traits.reportLagMilliseconds);
        p.time(mayActUntil.value_or(m_now)), p.put(releasedBy), p.put(clearedBy);
    }
    for (const ClientRecord &c : clients) {
        const auto &[id, isConnected, releasedThrough, clearedThrough] = c;
        p.put(id), p.put(isConnected), p.put(releasedThrough), p.put(clearedThrough);
    }
    const auto [key, resent, cwOwed, cwInDoubt] = said.state();
    p.put(events), p.put(key), p.put(resent), p.put(cwOwed), p.put(cwInDoubt), p.put(sequence), p.put(ready);
    p.put(stopping), p.put(ticked), p.put(hearing), p.put(asking), p.put(askedAt), p.put(askEpoch == epoch);
    p.put(report.has_value());
    if (report)
        p.put(report->keyed), p.put(report->source), p.put(report->follows);
    for (const Tries &tries : {unkeyTries, clearTries}) {
        p.put(std::min<qint64>(epoch - tries.last(), longestBackoff + 1)), p.put(tries.last() == -1);
        p.put(tries.failures);
    }
    p.put(clearedLast);
    return p.out;
}

TransmitterLedger::Write *TransmitterLedger::find(qint64 number)
{
    return firstIn(m_writes, numbered(number));
}

const TransmitterLedger::Write *TransmitterLedger::find(qint64 number) const
{
    return firstIn(m_writes, numbered(number));
}

TransmitterLedger::ClientRecord &TransmitterLedger::client(Client id)
{
    if (ClientRecord *record = firstIn(m_clients, identified(id)))
        return *record;
    m_clients.append({.id = id, .connected = true, .releasedThrough = 0, .clearedThrough = 0});
    return m_clients.last();
}

const TransmitterLedger::ClientRecord *TransmitterLedger::clientIf(Client id) const
{
    return firstIn(m_clients, identified(id));
}

} // namespace kivo
