/*
 * Small string helpers used around the program: trimming by Unicode scalar rather than by UTF-16
 * unit, turning a phrase into a sentence, checking or forcing printable ASCII, and counting
 * user-perceived characters with Qt's grapheme boundaries. Both asSentence and sanitizedASCII
 * build on trimmed.
 */
#include "KivoCore/support/Text.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace kivo {

namespace {
bool isBlankOrBreak(char32_t c)
{
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return true;
    return false;
}
} // namespace

QString asSentence(const QString &phrase)
{
    QString text = trimmed(phrase);
    // An empty or all-blank phrase becomes a fixed connection-failure sentence, so callers always
    // get text to show.
    if (text.isEmpty())
        return QStringLiteral("The connection failed.");
    if (!text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')) && !text.endsWith(QLatin1Char('?')))
        text += QLatin1Char('.');
    return text;
}

QString trimmed(const QString &text)
{
    // Working on UCS-4 scalars tests a surrogate pair as one character.
    const auto scalars = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = scalars.size();
    while (begin < end && isBlankOrBreak(scalars[begin]))
        ++begin;
    while (end > begin && isBlankOrBreak(scalars[end - 1]))
        --end;
    // Text with nothing to trim comes back as it is, without being rebuilt.
    if (begin == 0 && end == scalars.size())
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + begin, end - begin);
}

QString upperCased(const QString &text)
{
    return text.toUpper();
}

bool isPrintableASCII(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QString sanitizedASCII(const QString &text, int maximum, const QString &fallback)
{
    QString replaced;
    const auto scalars = text.toUcs4();
    replaced.reserve(scalars.size());
    for (char32_t c : scalars) {
        // The pipe is replaced as well, so "A|B\n" becomes "A B " and then trims to "A B".
        if (c < 0x20 || c > 0x7E || c == U'|')
            replaced.append(QLatin1Char(' '));
        else
            replaced.append(QChar(char16_t(c)));
    }
    replaced = trimmed(replaced);
    if (replaced.isEmpty())
        return fallback;
    // Every character is ASCII by now, so left() cuts at exactly maximum characters.
    return replaced.left(maximum);
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after position 0 closes one grapheme, so empty text counts 0 and "e" plus a
    // combining accent counts 1.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool containsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

} // namespace kivo
