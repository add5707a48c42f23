#pragma once

// What the companion's answers mean for the transmitter ledger, in one
// place, so that the ledger's own checker reads the companion as the
// client does.
//
// The companion answers a set command ("TX;", "RX;", "KY …;") only when it
// refuses it ("?"), and that refusal may come after the write is over; a
// read ("IF;") it answers once, in order. So an unkey or a keyer clear is
// followed by "IF;", whose answer is all that says the companion took it.
// It relays a radio whose transmitter follows its commands a little later
// (as a FlexRadio's interlock lags), so an information answer shows the
// transmitter as it was, not as our writes left it: it follows none of them.

#include "KivoCore/radio/TransmitterLedger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace kivo::companion {

// What came back for a command followed by "IF;".
struct Reply {
    // "?" answered the command itself.
    bool refused = false;
    // The information answer came (the read was answered).
    bool informed = false;
    // Its transmit flag, when its layout is Kenwood's whole one.
    std::optional<bool> keyed;
    // A "?" came that may have refused the command or an older set.
    bool maybeRefused = false;
    // The writes the information answer follows (see reportFollows).
    qint64 follows = 0;
};

// The transmit flag of an information answer ("IF…", without ";").
std::optional<bool> transmitFlag(QStringView answer);

// How a key ("TX;IF;"), an unkey ("RX;IF;") or a keyer clear ("KY" and
// blanks, "IF;") ended, and why, when not answered, for the events log. The
// information answer decides an unkey only where it has a transmit flag:
// otherwise the unkey, not refused before the read after it was answered,
// was taken. A key a "?" may or may not have refused may stand.
struct Ending {
    TransmitterLedger::Outcome outcome = TransmitterLedger::Outcome::Answered;
    QString reason;
};
Ending ending(TransmitterLedger::Kind kind, const Reply &reply);

// It names no key source, and a key or CW is taken once written: its
// answer says nothing of what the companion did with the writes before it.
// Its keyer holds the transmitter while it sends. A slow companion's answer
// may arrive seconds after it was made: what a report follows is known only
// from the order of questions and answers (see reportFollows).
inline constexpr TransmitterLedger::Traits ledgerTraits{
    .actsInOrder = true, .answersSets = false, .keyerKeys = true, .reports = true, .heardAsMade = false};

// A numbered write (key, unkey, CW, clear) as its client follows it.
struct Written {
    qint64 number = 0;
    // When an answer to a command written after it arrived: the companion,
    // which reads in order, had taken it by then. -1: none yet.
    qint64 takenBy = -1;
    // Its place among the commands written on the connection.
    qint64 command = 0;
};

// The writes an information answer follows: those the companion had taken
// at least the relay's lag before the read was written, since it made the
// answer only after reading it. `written` in the order written.
qint64 reportFollows(const QList<Written> &written, qint64 askedAt, qint64 lag);

// The companion answers in order: a read once, a set only to refuse it
// ("?"), and any answer may be lost on the way. So an answer may belong to
// one of several commands ("?" to any of them), and only what every reading
// of the answers in order agrees on is known of a command.
struct Asked {
    QByteArray name;
    bool read = false;
    // Its place among the commands written on the connection, and that of
    // the first command of the write it came in.
    qint64 index = 0;
    qint64 write = 0;
};
struct Heard {
    QString text;
    // The commands written on the connection when it arrived: it answers
    // one of them.
    qint64 writtenThrough = 0;
};
struct Placement {
    // Of each command: the answers (by position) it may have had, and
    // whether it may have had none (a set taken, a read's answer lost).
    struct Of {
        QList<qsizetype> answers;
        bool none = false;
    };
    QList<Of> commands;
    // The commands before this one will have no answer but those heard.
    qsizetype known = 0;
    // The first command the newest answer may answer.
    qsizetype newest = -1;
    // A prefix of the commands, whole writes, and one of the answers that
    // answer only each other, whatever reading: both may be forgotten.
    qsizetype doneCommands = 0;
    qsizetype doneAnswers = 0;
};
// nullopt: the answers cannot be read as answers to these commands.
std::optional<Placement> place(const QList<Asked> &commands, const QList<Heard> &answers);

// What the commands [first, first + count) of one write, the last of them
// a read, got: once it is certain, or once no later answer can tell more.
// A set refused in every reading refuses the write; one refused in some
// only may have been; the read informs only when every reading gives it
// the same real answer. nullopt: not yet.
std::optional<Reply> replyOf(const Placement &placement, const QList<Heard> &answers, qsizetype first,
                             qsizetype count);

// Whether an unkey's information answer decides it: an idle one once it
// follows `before`, the write before the unkey on this connection (a key the
// relay has yet to show would read idle too), a keyed one once it follows
// the unkey itself.
constexpr bool decides(bool keyed, qint64 follows, qint64 unkey, qint64 before)
{
    return follows >= (keyed ? unkey : before);
}

} // namespace kivo::companion
