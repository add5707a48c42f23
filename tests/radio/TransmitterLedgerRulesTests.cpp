// Rules of the transmitter ledger that the checker's model cannot time:
// what the events log says once per debt, and how often CW that may still
// play is cleared.

#include "KivoCore/agent/RemoteAgentReading.h"
#include "KivoCore/flex/FlexRadioSession.h"
#include "KivoCore/flex/LegacyKIVOReading.h"
#include "KivoCore/radio/TransmitterLedger.h"
#include "support/Inspector.h"

#include <gtest/gtest.h>

#include <functional>

namespace kivo {
namespace {

using L = TransmitterLedger;

const L::Traits kFlexRadio = flexLedgerTraits;
const L::Traits kAgent = agent::ledgerTraits;
const L::Traits kCompanion = companion::ledgerTraits;

qint64 write(L &ledger, L::Kind kind, L::Client client, L::Outcome outcome)
{
    const qint64 number = ledger.begin(kind, client);
    ledger.handed(number);
    ledger.ended(number, outcome, QStringLiteral("The radio did not answer."));
    return number;
}

// A ledger of a session that is ready and has heard the transmitter idle.
L heardIdle(L::Traits traits)
{
    L ledger(traits);
    ledger.sessionReady();
    ledger.reported(false, L::Source::Unknown, 0);
    return ledger;
}

// Carries out what is due as the base would, each write ending so.
void carryOut(L &ledger, L::Outcome outcome)
{
    if (const L::Action due = ledger.due(); due == L::Action::Unkey || due == L::Action::Clear)
        write(ledger, due == L::Action::Unkey ? L::Kind::Unkey : L::Kind::Clear, L::ownAccount, outcome);
}

qsizetype said(const QList<L::Line> &lines, L::Said what)
{
    return std::count_if(lines.cbegin(), lines.cend(), [what](const L::Line &l) { return l.said == what; });
}

TEST(TransmitterLedgerRules, EachDebtAndEachPaymentIsSaidOnce)
{
    struct Row {
        const char *name;
        L::Traits traits;
        std::function<void(L &)> steps;
        L::Said line;
        qsizetype times;
    };
    const Row rows[] = {
        {"a client leaving during an outage beside another's held key", kFlexRadio,
         [](L &l) {
             write(l, L::Kind::Key, 1, L::Outcome::Answered);
             write(l, L::Kind::Key, 2, L::Outcome::Answered);
             l.sessionLost();
             l.clientGone(1, QStringLiteral("The radio is not connected."));
         },
         L::Said::UnkeyOwed, 0},
        {"two clients leaving in one outage", kFlexRadio,
         [](L &l) {
             write(l, L::Kind::Key, 1, L::Outcome::Answered);
             write(l, L::Kind::Key, 2, L::Outcome::Answered);
             l.sessionLost();
             l.clientGone(1, QStringLiteral("The radio is not connected."));
             l.clientGone(2, QStringLiteral("The radio is not connected."));
         },
         L::Said::UnkeyOwed, 1},
        {"an unanswered resend proven by a newer answered one", kFlexRadio,
         [](L &l) {
             write(l, L::Kind::Key, 1, L::Outcome::Answered);
             l.clientGone(1);
             carryOut(l, L::Outcome::Refused);
             l.tick();
             carryOut(l, L::Outcome::NoAnswer);
             // Two failures in a row: the next try waits two polls.
             l.tick();
             l.tick();
             carryOut(l, L::Outcome::Answered);
         },
         L::Said::UnkeyPaidLate, 1},
        {"one answer proving two unkeys, each sent for a debt said", kFlexRadio,
         [](L &l) {
             write(l, L::Kind::Key, 1, L::Outcome::Answered);
             l.clientGone(1);
             carryOut(l, L::Outcome::NoAnswer);
             write(l, L::Kind::Key, 2, L::Outcome::NoAnswer);
             l.clientGone(2);
             carryOut(l, L::Outcome::NoAnswer);
             l.tick();
             carryOut(l, L::Outcome::Answered);
         },
         L::Said::UnkeyPaidLate, 1},
        // A lost unkey, a newer key taken, CW, and a refused unkey: the key still stands.
        {"no payment while the station stays keyed", kCompanion,
         [](L &l) {
             write(l, L::Kind::Key, 1, L::Outcome::Answered);
             l.clientGone(1);
             carryOut(l, L::Outcome::NoAnswer);
             write(l, L::Kind::Key, 2, L::Outcome::Answered);
             write(l, L::Kind::CW, 3, L::Outcome::Answered);
             l.clientGone(2);
             l.clientGone(3);
             l.tick();
             carryOut(l, L::Outcome::Refused);
         },
         L::Said::UnkeyPaidLate, 0},
        {"an unkey proven by a client's later clear is not said sent again", kFlexRadio,
         [](L &l) {
             write(l, L::Kind::Key, 1, L::Outcome::Answered);
             l.clientGone(1);
             carryOut(l, L::Outcome::NoAnswer);
             write(l, L::Kind::Clear, 2, L::Outcome::Answered);
         },
         L::Said::UnkeyedAtLast, 1},
        // Another client's clear, its answer lost with the link, empties a
        // client's CW: the keying that CW began is no longer that client's.
        {"a debt beside a CW another client cleared", kFlexRadio,
         [](L &l) {
             write(l, L::Kind::CW, 1, L::Outcome::NoAnswer);
             carryOut(l, L::Outcome::NoAnswer);
             const qint64 cw = l.begin(L::Kind::CW, 1);
             l.handed(cw);
             write(l, L::Kind::Unkey, 2, L::Outcome::NoAnswer);
             l.ended(cw, L::Outcome::Answered);
             write(l, L::Kind::Clear, 2, L::Outcome::NoAnswer);
             l.sessionLost();
             l.sessionReady();
             l.reported(false, L::Source::Unknown, 0);
             carryOut(l, L::Outcome::Answered);
             carryOut(l, L::Outcome::Answered);
         },
         L::Said::UnkeyPaidLate, 1},
        {"CW that may still play, cleared every tick and then past its doubt", kAgent,
         [](L &l) {
             write(l, L::Kind::CW, 1, L::Outcome::NoAnswer);
             l.sessionLost();
             l.clientGone(1, QStringLiteral("The radio is not connected."));
             l.sessionReady();
             l.reported(false, L::Source::Unknown, 0);
             carryOut(l, L::Outcome::Answered);
             l.tick();
             carryOut(l, L::Outcome::Answered);
             l.timePassed(L::doubtMilliseconds + 1);
             l.tick();
             carryOut(l, L::Outcome::Answered);
         },
         L::Said::KeyerClearedLate, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        L ledger = heardIdle(row.traits);
        row.steps(ledger);
        const QList<L::Line> lines = ledger.takeEvents();
        EXPECT_EQ(said(lines, row.line), row.times);
    }
}

// On a radio that acts in order a newer answer shows an older unkey acted
// on; the companion's taking of a key or CW, once written, shows nothing,
// nor does its answer to a clear, which shows the keyer's state alone.
TEST(TransmitterLedgerRules, OnlyARealAnswerProvesAnOlderUnkeyActedOn)
{
    for (const bool answersSets : {true, false}) {
        SCOPED_TRACE(answersSets ? "answers its set commands" : "takes its set commands once written");
        L ledger({.actsInOrder = true, .answersSets = answersSets, .keyerKeys = true, .reports = true});
        ledger.sessionReady();
        ledger.reported(false, L::Source::Unknown, 0);
        write(ledger, L::Kind::Key, 1, L::Outcome::Answered);
        ledger.clientGone(1);
        carryOut(ledger, L::Outcome::NoAnswer);
        write(ledger, L::Kind::CW, 2, L::Outcome::Answered);
        write(ledger, L::Kind::Clear, 2, L::Outcome::Answered);
        EXPECT_EQ(test::Inspector::unkeyOwed(ledger), !answersSets);
    }
}

// CW the agent never answered may begin to play at any time within the
// doubt: it is cleared at once, at every departure and at every tick, even
// beside a connected client's newer CW, which would otherwise play after it.
TEST(TransmitterLedgerRules, CWThatMayStillPlayIsClearedAgainAndAgain)
{
    struct Row {
        const char *name;
        bool besideHeldCW;
        std::function<void(L &)> then;
        bool cleared;
    };
    const Row rows[] = {
        {"a tick", false, [](L &l) { l.tick(); }, true},
        {"a tick beside a connected client's CW", true, [](L &l) { l.tick(); }, true},
        {"a departure beside a connected client's CW", true, [](L &l) { l.clientGone(3); }, true},
        {"nothing", false, [](L &) {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        L ledger(kAgent);
        ledger.timePassed(1);
        ledger.sessionReady();
        ledger.reported(false, L::Source::Unknown, 0);
        write(ledger, L::Kind::CW, 1, L::Outcome::NoAnswer);
        ledger.clientGone(1);
        EXPECT_EQ(ledger.due(), L::Action::Clear);
        carryOut(ledger, L::Outcome::Answered);
        if (row.besideHeldCW)
            write(ledger, L::Kind::CW, 2, L::Outcome::Answered);
        row.then(ledger);
        EXPECT_EQ(ledger.due() == L::Action::Clear, row.cleared);
    }
}

// CW in doubt is cleared at every poll, but a clear whose answer takes
// longer than a poll never keeps a departed client's key from its unkey.
TEST(TransmitterLedgerRules, AClearNeverKeepsAnUnkeyWaitingPastOnePoll)
{
    L ledger(kAgent);
    ledger.timePassed(1);
    ledger.sessionReady();
    ledger.reported(false, L::Source::Unknown, 0);
    write(ledger, L::Kind::Key, 1, L::Outcome::Answered);
    write(ledger, L::Kind::CW, 1, L::Outcome::NoAnswer);
    ledger.clientGone(1);
    for (int poll = 0; poll < 2; ++poll) {
        ledger.tick();
        ASSERT_EQ(ledger.due(), L::Action::Clear);
        const qint64 clear = ledger.begin(L::Kind::Clear, L::ownAccount);
        ledger.handed(clear);
        ledger.tick();
        ledger.ended(clear, L::Outcome::Answered);
        if (ledger.due() == L::Action::Unkey)
            return;
    }
    ADD_FAILURE() << "the unkey waited behind two clears";
}

// The keying a CW began is gone once a clear emptied the keyer (ours or
// another client's) and an idle report follows that clear, though the unkey
// after it got no answer; an idle report that follows only the CW may come
// before the CW began to play.
TEST(TransmitterLedgerRules, TheKeyingOfCWIsSettledByAClearAndAnIdleReportAfterIt)
{
    struct Row {
        const char *name;
        bool anotherClears;
        bool followsClear;
    };
    const Row rows[] = {
        {"our clear, the report following it", false, true},
        {"another client's clear, the report following it", true, true},
        {"our clear, the report following only the CW", false, false},
    };
    for (const auto &[name, anotherClears, followsClear] : rows) {
        SCOPED_TRACE(name);
        L ledger = heardIdle(kCompanion);
        ledger.tick();
        const qint64 cw = write(ledger, L::Kind::CW, 1, L::Outcome::Answered);
        if (anotherClears) {
            write(ledger, L::Kind::Clear, 2, L::Outcome::Answered);
        } else {
            ledger.clientGone(1);
            ASSERT_EQ(ledger.due(), L::Action::Clear);
            carryOut(ledger, L::Outcome::Answered);
        }
        ASSERT_EQ(ledger.due(), L::Action::Unkey);
        carryOut(ledger, L::Outcome::NoAnswer);
        ledger.reported(false, L::Source::Unknown, followsClear ? ledger.sequence() : cw);
        ledger.tick();
        ledger.tick();
        EXPECT_EQ(ledger.due() == L::Action::Unkey, !followsClear);
        EXPECT_EQ(ledger.keyMayStand(), !followsClear);
    }
}

// On a keyer that keys, the keying of a client's CW that another client is
// clearing waits for that clear: refused, the CW and its keying are the
// client's again, and an unkey sent beside it would have cut them.
TEST(TransmitterLedgerRules, TheKeyingOfCWBeingClearedWaitsForTheClear)
{
    L ledger = heardIdle(kCompanion);
    ledger.tick();
    write(ledger, L::Kind::CW, 1, L::Outcome::Answered);
    const qint64 clear = ledger.begin(L::Kind::Clear, 2);
    ledger.handed(clear);
    EXPECT_EQ(ledger.due(), L::Action::None) << "beside the clear";
    ledger.ended(clear, L::Outcome::Refused);
    EXPECT_EQ(ledger.due(), L::Action::None) << "after it was refused";
}

// Every other client's unkey that lets go of a key is remembered: one
// refused after another was confirmed gives the key back to nobody; one
// refused alone gives back every key it let go of.
TEST(TransmitterLedgerRules, AKeyLetGoOfStaysLetGoThoughALaterReleaseIsRefused)
{
    {
        SCOPED_TRACE("A's and B's keys let go of by C's refused unkey, then A leaves");
        L ledger = heardIdle(kAgent);
        write(ledger, L::Kind::Key, 1, L::Outcome::Answered);
        write(ledger, L::Kind::Key, 2, L::Outcome::Answered);
        write(ledger, L::Kind::Unkey, 3, L::Outcome::Refused);
        ledger.clientGone(1);
        EXPECT_EQ(ledger.due(), L::Action::None) << "B's key is B's again";
    }
    for (const bool confirmedFirst : {true, false}) {
        SCOPED_TRACE(confirmedFirst ? "C's unkey confirmed, then B's refused" : "both refused");
        L ledger = heardIdle(kAgent);
        const qint64 key = ledger.begin(L::Kind::Key, 1);
        ledger.handed(key);
        const qint64 b = ledger.begin(L::Kind::Unkey, 2);
        ledger.handed(b);
        const qint64 c = ledger.begin(L::Kind::Unkey, 3);
        ledger.handed(c);
        ledger.ended(c, confirmedFirst ? L::Outcome::Answered : L::Outcome::Refused);
        ledger.ended(b, L::Outcome::Refused);
        ledger.ended(key, L::Outcome::Answered);
        EXPECT_EQ(ledger.due() == L::Action::Unkey, confirmedFirst);
    }
}

// What a companion's information answer follows comes from the order of
// questions and answers on our own clock, never from when a slow
// companion's answer arrived; an unkey's answer decides only once it follows
// what it must.
TEST(CompanionReading, AnAnswerFollowsWhatTheCompanionTookALagBeforeItWasAsked)
{
    using companion::Written;
    constexpr qint64 lag = 2'500;
    struct Row {
        const char *exchange;
        QList<Written> written;
        qint64 askedAt;
        qint64 follows;
    };
    const Row rows[] = {
        {"nothing written", {}, 5'000, 0},
        {"TX;IF; unanswered, the poll's IF arriving seconds later",
         {{.number = 1, .takenBy = -1, .command = 1}},
         5'000,
         0},
        {"asked within the lag of TX;IF;'s answer", {{.number = 1, .takenBy = 1'000, .command = 1}}, 3'499, 0},
        {"asked the lag after it", {{.number = 1, .takenBy = 1'000, .command = 1}}, 3'500, 1},
        {"then KY…;IF; unanswered",
         {{.number = 1, .takenBy = 1'000, .command = 1}, {.number = 2, .takenBy = -1, .command = 3}},
         9'000,
         1},
        {"both answered long before",
         {{.number = 1, .takenBy = 1'000, .command = 1}, {.number = 2, .takenBy = 2'000, .command = 3}},
         9'000,
         2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.exchange);
        EXPECT_EQ(companion::reportFollows(row.written, row.askedAt, lag), row.follows);
    }
    // RX;IF; numbered 3 after a key numbered 2.
    EXPECT_FALSE(companion::decides(false, 1, 3, 2)) << "idle before the relay shows the key";
    EXPECT_TRUE(companion::decides(false, 2, 3, 2)) << "idle after it";
    EXPECT_FALSE(companion::decides(true, 2, 3, 2)) << "keyed before the relay follows the unkey";
    EXPECT_TRUE(companion::decides(true, 3, 3, 2)) << "keyed after it";
}

// A companion's answers are placed only as far as every reading of them in
// order agrees, answers possibly lost: a "?" after a lost read, or one that
// may be the read's, never lets a refused clear or unkey count as taken.
TEST(CompanionReading, AWriteCountsAsTakenOnlyWhereEveryReadingOfTheAnswersAgrees)
{
    using companion::Asked;
    using companion::Heard;
    const QString idle = QStringLiteral("IF00014074000     +00000000000900000");
    // Events: "> commands;" written, "< answer" heard; the write judged is
    // the one marked "*".
    struct Row {
        const char *exchange;
        L::Kind kind;
        QStringList events;
        const char *ending;
    };
    const QString poll = QStringLiteral("> KS;FB;FA;FR;MD;FT;IF;");
    const QStringList answered{"< KS025", "< ?", "< FA00014074000", "< FR0", "< MD2", "< FT0", "< " + idle};
    const Row rows[] = {
        {"RX;IF; answered idle", L::Kind::Unkey, {"*> RX;IF;", "< " + idle}, "answered"},
        {"TX;IF; refused", L::Kind::Key, {"*> TX;IF;", "< ?", "< " + idle}, "refused"},
        {"KY;IF; behind a poll and a radio without VFO B", L::Kind::Clear,
         QStringList{poll, "*> KY ;IF;"} + answered + QStringList{"< " + idle}, "answered"},
        {"KY;IF; refused after a poll whose answers were lost, then KY;IF;",
         L::Kind::Clear,
         {poll, "*> KY ;IF;", "> KY ;IF;", "< ?", "< " + idle, "< " + idle, poll, "< KS025"},
         "no answer"},
        {"RX;IF; refused, answered without a transmit flag, behind a refused FA and KY;IF; whose IF was refused",
         L::Kind::Unkey,
         {"> FA00007074000;", "> KY ;IF;", "*> RX;IF;", "> KY ;IF;", "< ?", "< ?", "< ?", "< IF00007074000",
          "< IF00007074000", poll, "< KS025"},
         "refused"},
        {"RX;IF; whose answer was lost", L::Kind::Unkey, {"*> RX;IF;", poll, "< KS025"}, "no answer"},
        {"RX;IF; not yet answered", L::Kind::Unkey, {"*> RX;IF;", poll}, "open"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.exchange);
        QList<Asked> commands;
        QList<Heard> answers;
        qsizetype first = -1;
        qsizetype count = 0;
        for (const QString &event : row.events) {
            if (event.startsWith(u'<')) {
                answers.append({.text = event.mid(2), .writtenThrough = qint64(commands.size())});
                continue;
            }
            const qint64 write = commands.size() + 1;
            for (const QString &command : event.mid(event.indexOf(u'>') + 2).split(u';', Qt::SkipEmptyParts)) {
                if (event.startsWith(u'*'))
                    first = first < 0 ? commands.size() : first, ++count;
                commands.append({.name = command.left(2).toLatin1(),
                                 .read = command.size() == 2 && command != u"RX" && command != u"TX",
                                 .index = qint64(commands.size()) + 1,
                                 .write = write});
            }
        }
        const auto placement = companion::place(commands, answers);
        ASSERT_TRUE(placement);
        const auto reply = companion::replyOf(*placement, answers, first, count);
        const auto outcome = reply ? companion::ending(row.kind, *reply).outcome : L::Outcome::NoAnswer;
        const char *ending = !reply                            ? "open"
                             : outcome == L::Outcome::Answered ? "answered"
                             : outcome == L::Outcome::Refused  ? "refused"
                                                               : "no answer";
        EXPECT_STREQ(ending, row.ending);
    }
}

// A key the agent never answered may act during the stop: a keyed report
// then is unkeyed, or asked about, before the stop ends; one it may have
// acted on while the link was down is warned of.
TEST(TransmitterLedgerRules, AStopWaitsForAKeyActingLateAndWarnsOfOneUnheard)
{
    struct Row {
        const char *name;
        L::Outcome unkey;
        // The stop, and what happens around it.
        std::function<void(L &)> stop;
        bool settled;
    };
    const Row rows[] = {
        {"acting after the stop's unkey", L::Outcome::Refused,
         [](L &l) {
             l.stopping();
             ASSERT_EQ(l.due(), L::Action::Unkey);
             const qint64 unkey = l.begin(L::Kind::Unkey, L::ownAccount);
             l.handed(unkey);
             l.reported(true, L::Source::Unknown, unkey - 1);
             l.ended(unkey, L::Outcome::Answered);
             l.reported(true, L::Source::Unknown, unkey);
             EXPECT_EQ(l.due(), L::Action::Unkey);
         },
         false},
        {"reported keyed and asked about", L::Outcome::Answered,
         [](L &l) {
             l.stopping();
             l.reported(true, L::Source::Unknown, 0);
             ASSERT_EQ(l.due(), L::Action::Ask);
             l.askBegun();
         },
         false},
        {"the link lost past its doubt", L::Outcome::Answered,
         [](L &l) {
             l.sessionLost();
             l.timePassed(L::doubtMilliseconds + 1);
             l.stopping();
         },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        L ledger = heardIdle(kAgent);
        write(ledger, L::Kind::Key, 1, L::Outcome::NoAnswer);
        carryOut(ledger, row.unkey);
        const qint64 through = ledger.sequence();
        row.stop(ledger);
        EXPECT_EQ(ledger.settled(through), row.settled);
        if (row.settled) {
            EXPECT_EQ(said(ledger.stopWarnings(), L::Said::StoppedInDoubt), 1);
        }
    }
}

// After a reconnect an unkey of ours waits for the radio's first word, or a
// poll without one: the operator may have keyed while the link was down.
TEST(TransmitterLedgerRules, AnUnkeyOfOursAfterAReconnectWaitsForTheRadiosFirstWord)
{
    struct Row {
        const char *name;
        std::function<void(L &)> then;
        bool unkeys;
    };
    const Row rows[] = {
        {"nothing heard yet", [](L &) {}, false},
        {"the operator's transmission reported", [](L &l) { l.reported(true, L::Source::Hardware, 0); }, false},
        {"our key reported", [](L &l) { l.reported(true, L::Source::Software, 0); }, true},
        {"a poll without a report", [](L &l) { l.tick(); }, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        L ledger = heardIdle(kFlexRadio);
        write(ledger, L::Kind::Key, 1, L::Outcome::Answered);
        ledger.sessionLost();
        ledger.clientGone(1);
        ledger.sessionReady();
        row.then(ledger);
        EXPECT_EQ(ledger.due() == L::Action::Unkey, row.unkeys);
    }
}

} // namespace
} // namespace kivo

namespace kivo {
namespace {

// Where the radio does not say who keyed, a key of ours is unkeyed again,
// backing off to two polls and without limit, until a report that follows
// it shows the transmitter idle; a keyed report after that is the operator's.
TEST(TransmitterLedgerRules, AKeyOfOursIsUnkeyedUntilTheRadioShowsItUndone)
{
    struct Row {
        const char *name;
        L::Traits traits;
        L::Outcome failure;
        // Ticks waited before each try after the first failure.
        QList<int> waits;
        // Then an idle report that follows every write, or none; a slow
        // companion's made before the key arrives long after it.
        bool followsAll;
        bool undone;
    };
    const qint64 lag = L::Traits{}.reportLagMilliseconds;
    const Row rows[] = {
        {"the companion refusing every unkey", kCompanion, L::Outcome::Refused, {1, 2, 2, 2, 2}, true, true},
        {"the companion losing every answer", kCompanion, L::Outcome::NoAnswer, {1, 2, 2, 2}, true, true},
        {"an idle report arriving late that follows no write", kCompanion, L::Outcome::Refused, {1, 2}, false, false},
        {"the agent refusing every unkey", kAgent, L::Outcome::Refused, {1, 2, 2, 2, 2}, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        L ledger = heardIdle(row.traits);
        ledger.tick();
        write(ledger, L::Kind::Key, 1, L::Outcome::Answered);
        ledger.clientGone(1);
        carryOut(ledger, row.failure);
        for (const int wait : row.waits) {
            ledger.reported(true, L::Source::Unknown, 0);
            for (int tick = 0; tick < wait; ++tick) {
                EXPECT_EQ(ledger.due(), L::Action::None) << "after " << tick << " of " << wait << " polls";
                ledger.tick();
            }
            EXPECT_EQ(ledger.due(), L::Action::Unkey);
            carryOut(ledger, row.failure);
        }
        ledger.timePassed(10 * lag);
        ledger.reported(false, L::Source::Unknown, row.followsAll ? ledger.endedThrough() : 0);
        ledger.reported(true, L::Source::Unknown, 0);
        ledger.tick();
        ledger.tick();
        EXPECT_EQ(ledger.due() == L::Action::None, row.undone);
    }
}

} // namespace
} // namespace kivo
