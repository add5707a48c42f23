/*
 * Works out what the companion's in-order answers say about the commands written to it. place()
 * matches each heard answer to the commands it could belong to, in every reading consistent with
 * order; replyOf() turns that into one write's Reply. ending() turns a Reply into a ledger
 * outcome, and transmitFlag() reads the flag that reply carries. reportFollows() separately tells
 * which numbered writes an information answer already reflects.
 */
#include "KivoCore/flex/LegacyKIVOReading.h"

#include "KivoCore/radio/CATCommandProcessor.h"

#include <algorithm>
#include <vector>

namespace kivo::companion {

using Kind = TransmitterLedger::Kind;
using Outcome = TransmitterLedger::Outcome;

// Only Kenwood's whole layout is read: a shorter answer may hold anything
// where the transmit flag belongs.
std::optional<bool> transmitFlag(QStringView answer)
{
    // A wrong prefix, a wrong length or a flag character other than '0' or '1' all give nullopt,
    // so the caller cannot tell "unknown" apart from a malformed answer.
    if (!answer.startsWith(u"IF") || answer.size() != CATCommandProcessor::informationLength)
        return std::nullopt;
    const QChar flag = answer.at(CATCommandProcessor::informationTransmitFlag);
    if (flag != u'0' && flag != u'1')
        return std::nullopt;
    return flag == u'1';
}

Ending ending(Kind kind, const Reply &reply)
{
    if (reply.refused)
        return {Outcome::Refused, kind == Kind::Unkey ? QStringLiteral("KIVO refused the unkey.")
                                  : kind == Kind::Key ? QStringLiteral("KIVO refused the key.")
                                                      : QStringLiteral("KIVO refused the CW clear.")};
    // Only reached when not refused in every reading; an unanswered read cannot confirm anything,
    // whatever the kind.
    if (!reply.informed)
        return {Outcome::NoAnswer, QStringLiteral("KIVO did not answer after the command.")};
    // Not refused, and the read after it answered: taken, as a key is. A
    // transmit flag, where the answer has one, must show it acted, and
    // decides where a "?" may have been the unkey's.
    if (kind == Kind::Unkey && reply.maybeRefused && !reply.keyed)
        return {Outcome::Refused, QStringLiteral("KIVO refused the unkey.")};
    // Keys and clears are taken once informed, and so is an unkey whose answer has no readable
    // flag.
    if (kind != Kind::Unkey || !reply.keyed)
        return {};
    if (*reply.keyed)
        return {Outcome::Refused, QStringLiteral("KIVO still reports the transmitter keyed.")};
    return {};
}

namespace {

bool mayAnswer(const Asked &command, const Heard &answer)
{
    // An answer cannot belong to a command written after it arrived.
    if (command.index > answer.writtenThrough)
        return false;
    // "?" may refuse any command, set or read; a read's real answer must start with its command's
    // name ("IF" for "IF;").
    return answer.text == u"?" || (command.read && answer.text.startsWith(QLatin1StringView(command.name)));
}

} // namespace

std::optional<Placement> place(const QList<Asked> &commands, const QList<Heard> &answers)
{
    const qsizetype n = commands.size();
    const qsizetype m = answers.size();
    // ahead[i][j]: the first j answers are those of some of the first i
    // commands; behind[i][j]: answers j.. are those of some of commands i...
    std::vector<std::vector<char>> ahead(n + 1, std::vector<char>(m + 1, 0));
    std::vector<std::vector<char>> behind(n + 1, std::vector<char>(m + 1, 0));
    // Each command gets at most one answer, so each cell either skips command i or gives it answer
    // j-1.
    ahead[0][0] = 1;
    for (qsizetype i = 0; i < n; ++i) {
        for (qsizetype j = 0; j <= m; ++j)
            ahead[i + 1][j] = ahead[i][j] || (j > 0 && ahead[i][j - 1] && mayAnswer(commands[i], answers[j - 1]));
    }
    // No in-order assignment explains all answers: the caller sees nullopt.
    if (!ahead[n][m])
        return std::nullopt;
    behind[n][m] = 1;
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m; j >= 0; --j)
            behind[i][j] = behind[i + 1][j] || (j < m && mayAnswer(commands[i], answers[j]) && behind[i + 1][j + 1]);
    }
    Placement placement;
    placement.commands.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
        Placement::Of &of = placement.commands[i];
        for (qsizetype j = 0; j <= m; ++j) {
            if (!ahead[i][j])
                continue;
            // Command i may have no answer if some full reading passes it at the same answer
            // count.
            of.none = of.none || behind[i + 1][j];
            if (j < m && mayAnswer(commands[i], answers[j]) && behind[i + 1][j + 1]) {
                of.answers.append(j);
                // Answer m-1 is tried for commands in increasing i, so the first hit is the lowest
                // command that may own the newest answer.
                if (j == m - 1 && placement.newest < 0)
                    placement.newest = i;
            }
        }
        // A command some reading leaves after every answer may yet get one.
        if (placement.known == i && !ahead[i][m])
            placement.known = i + 1;
    }
    // Searches from the largest settled prefix down for a cut at a write boundary where every full
    // reading gives the same number of answers to the commands before it.
    for (qsizetype i = placement.known; i > 0; --i) {
        // A cut inside one write would split its commands and their confirmation, so it is
        // skipped.
        if (i < n && commands[i].write == commands[i - 1].write)
            continue;
        qsizetype through = -1;
        bool once = true;
        for (qsizetype j = 0; j <= m && once; ++j) {
            // A second reachable split point clears once and rejects this cut; e.g. if both 1 and
            // 2 answers fit before i, the prefix is still ambiguous.
            if (ahead[i][j] && behind[i][j]) {
                once = through < 0;
                through = j;
            }
        }
        if (once && through >= 0) {
            placement.doneCommands = i;
            placement.doneAnswers = through;
            break;
        }
    }
    return placement;
}

std::optional<Reply> replyOf(const Placement &placement, const QList<Heard> &answers, qsizetype first, qsizetype count)
{
    // The whole write must lie in the settled prefix, or a later answer could still land on it.
    if (first + count > placement.known)
        return std::nullopt;
    const auto refusal = [&answers](qsizetype j) { return answers[j].text == u"?"; };
    const auto always = [&](const Placement::Of &of) {
        return !of.none && !of.answers.isEmpty() && std::all_of(of.answers.cbegin(), of.answers.cend(), refusal);
    };
    const auto maybe = [&](const Placement::Of &of) {
        return std::any_of(of.answers.cbegin(), of.answers.cend(), refusal);
    };
    Reply reply;
    const Placement::Of &read = placement.commands[first + count - 1];
    for (qsizetype i = first; i < first + count - 1; ++i) {
        // A set refused in every reading refuses the write; refused in only some, it only marks
        // maybeRefused.
        reply.refused = reply.refused || always(placement.commands[i]);
        reply.maybeRefused = reply.maybeRefused || maybe(placement.commands[i]);
    }
    reply.refused = reply.refused || always(read);
    if (reply.refused) {
        reply.maybeRefused = false;
        return reply;
    }
    // The read informs only when every reading gives it one and the same non-"?" answer.
    if (!read.none && read.answers.size() == 1 && !refusal(read.answers.constFirst())) {
        reply.informed = true;
        reply.keyed = transmitFlag(answers[read.answers.constFirst()].text);
    }
    // Later answers only rule readings out, until none can.
    if (!(reply.informed && !reply.maybeRefused) && first + count > placement.doneCommands)
        return std::nullopt;
    return reply;
}

// Walks writes oldest first and stops at the first one not yet taken or taken too close to the
// read. E.g. lag 500, askedAt 2000, takenBy 1000 (number 3) and 1600 (number 4): 1500 <= 2000
// keeps 3, 2100 > 2000 stops, result 3. It is 0 when the oldest write fails.
qint64 reportFollows(const QList<Written> &written, qint64 askedAt, qint64 lag)
{
    qint64 follows = 0;
    for (const Written &w : written) {
        if (w.takenBy < 0 || w.takenBy + lag > askedAt)
            break;
        follows = w.number;
    }
    return follows;
}

} // namespace kivo::companion
