/*
 * Parses the old text form of property lists by recursive descent. The bytes are decoded to one
 * string, and the read methods move a shared position through it, each leaving it just after what
 * it consumed. They return false on failure, and fail keeps the message that readDocument hands
 * back. readValue picks the reader from the first character, and the array and dictionary readers
 * call it again for their contents. Unquoted and quoted text alike become strings, so 5 is read as
 * the string "5", not as a number.
 */
#include "platform/OpenStepReader.h"

#include <QStringDecoder>

namespace {

constexpr int maximumUnicodeDigits = 4;
constexpr int maximumOctalDigits = 3;

QString decodedText(const QByteArray &bytes)
{
    // A byte order mark for UTF-16 or UTF-32 settles the encoding. UTF-8 goes on to the strict
    // decoding below, as does input without a mark.
    if (auto encoding = QStringConverter::encodingForData(bytes);
        encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(bytes);
    }
    // Stateless makes a character cut off at the end of the input count as an error instead of
    // being held back for more bytes. The error can be asked for only after the decoded text has
    // been stored, since decode does its work on that conversion.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    // Old files from other systems may be Latin-1: every byte stays a character.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Gives -1 for anything but a hex digit, so callers can use it as the test as well as the value.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QChar simpleEscape(QChar c)
{
    switch (c.unicode()) {
    case 'a':
        return QChar(u'\a');
    case 'b':
        return QChar(u'\b');
    case 'f':
        return QChar(u'\f');
    case 'n':
        return QChar(u'\n');
    case 'r':
        return QChar(u'\r');
    case 't':
        return QChar(u'\t');
    case 'v':
        return QChar(u'\v');
    default:
        return c; // \" \' \\ and any other character stand for themselves
    }
}

} // namespace

Result<PropertyList> OpenStepReader::read(const QByteArray &bytes)
{
    QString text = decodedText(bytes);
    // A mark left in the text is neither space nor a bare character, so the first value would fail
    // on it.
    if (text.startsWith(QChar(QChar::ByteOrderMark)))
        text.remove(0, 1);
    return OpenStepReader(std::move(text)).readDocument();
}

Result<PropertyList> OpenStepReader::readDocument()
{
    PropertyList value;
    if (!skipSpaceAndComments())
        return Result<PropertyList>::failure(m_error);
    if (atEnd())
        return Result<PropertyList>::failure(QStringLiteral("the property list is empty"));
    // Kept for the second form of document, a dictionary without braces.
    const qsizetype start = m_position;
    if (!readValue(0, &value) || !skipSpaceAndComments())
        return Result<PropertyList>::failure(m_error);
    // For a = 1; b = 2; the first read gives the string "a" and stops at the '='. That shows it
    // was a key, so the position goes back to the start and the text is read again as pairs up to
    // its end.
    if (!atEnd() && current() == u'=' && value.type() == PropertyList::Type::String) {
        m_position = start;
        value = PropertyList::dictionary();
        if (!readDictionaryEntries(0, QChar(), &value))
            return Result<PropertyList>::failure(m_error);
    }
    // A document is one value: {} x fails here.
    if (!atEnd()) {
        fail(QStringLiteral("unexpected text after the value"));
        return Result<PropertyList>::failure(m_error);
    }
    return value;
}

bool OpenStepReader::readValue(int depth, PropertyList *value)
{
    // The outermost value has depth 0 and each bracket passes on one more, so nesting, and with it
    // the recursion, is bounded.
    if (depth > maximumDepth)
        return fail(QStringLiteral("the property list is nested too deeply"));
    if (!skipSpaceAndComments())
        return false;
    if (atEnd())
        return fail(QStringLiteral("a value is missing at the end"));
    const QChar c = current();
    if (c == u'{') {
        // Opening brackets are consumed here, so the container and data readers start after them.
        // A quote is left in place, because readQuotedString needs to know which kind it was.
        ++m_position;
        *value = PropertyList::dictionary();
        return readDictionaryEntries(depth + 1, QChar(u'}'), value);
    }
    if (c == u'(') {
        ++m_position;
        return readArray(depth + 1, value);
    }
    if (c == u'<') {
        ++m_position;
        return readData(value);
    }
    QString text;
    if (c == u'"' || c == u'\'') {
        if (!readQuotedString(&text))
            return false;
    } else if (!readBareString(&text)) {
        return false;
    }
    *value = PropertyList(text);
    return true;
}

// Pairs up to the terminator ('}', or the end of the text when it is null). The ';' after the
// last pair may be left out.
bool OpenStepReader::readDictionaryEntries(int depth, QChar terminator, PropertyList *dictionary)
{
    while (true) {
        if (!skipSpaceAndComments())
            return false;
        // With a null terminator the end of the text is the normal finish, and a stray '}' is
        // refused by readKey. With '}' the end of the text is an error instead.
        if (terminator.isNull() ? atEnd() : (!atEnd() && current() == terminator)) {
            if (!atEnd())
                ++m_position;
            return true;
        }
        if (atEnd())
            return fail(QStringLiteral("a dictionary is not closed"));
        QString key;
        if (!readKey(&key) || !skipSpaceAndComments())
            return false;
        if (current() != u'=')
            return fail(QStringLiteral("'=' expected after the key \"%1\"").arg(key));
        ++m_position;
        PropertyList value;
        // The depth is passed on unchanged, as readValue has already added one for the brace.
        if (!readValue(depth, &value) || !skipSpaceAndComments())
            return false;
        dictionary->insert(key, value);
        if (!atEnd() && current() == u';') {
            ++m_position;
            continue;
        }
        // Just a look ahead: for {a = 1} the '}' stays in place and the next round consumes it.
        // Anything else after a value without ';' is an error, including the end of the text
        // inside braces.
        const bool closing = terminator.isNull() ? atEnd() : (!atEnd() && current() == terminator);
        if (!closing)
            return fail(QStringLiteral("';' expected after the value of \"%1\"").arg(key));
    }
}

bool OpenStepReader::readKey(QString *key)
{
    // The caller has already ruled out the end of the text.
    const QChar c = current();
    if (c == u'"' || c == u'\'')
        return readQuotedString(key);
    if (isBareCharacter(c))
        return readBareString(key);
    return fail(QStringLiteral("a key is expected"));
}

// Items separated by commas; a comma after the last item is allowed.
bool OpenStepReader::readArray(int depth, PropertyList *array)
{
    *array = PropertyList::array();
    while (true) {
        if (!skipSpaceAndComments())
            return false;
        if (atEnd())
            return fail(QStringLiteral("an array is not closed"));
        // Tested before an item is read, which accepts both () and the comma in (a, b,). An item
        // missing before a comma, as in (,), fails in readValue.
        if (current() == u')') {
            ++m_position;
            return true;
        }
        PropertyList item;
        if (!readValue(depth, &item) || !skipSpaceAndComments())
            return false;
        array->append(item);
        if (!atEnd() && current() == u',') {
            ++m_position;
            continue;
        }
        // The ')' is left for the next round to consume.
        if (atEnd() || current() != u')')
            return fail(QStringLiteral("',' or ')' expected in an array"));
    }
}

bool OpenStepReader::readQuotedString(QString *text)
{
    // The string ends at the same kind of quote that opened it, so the apostrophe in "it's" is an
    // ordinary character. Line breaks are kept as well.
    const QChar quote = current();
    ++m_position;
    text->clear();
    while (!atEnd()) {
        const QChar c = current();
        ++m_position;
        if (c == quote)
            return true;
        if (c != u'\\') {
            text->append(c);
            continue;
        }
        if (!readEscape(text))
            return false;
    }
    return fail(QStringLiteral("a quoted string is not closed"));
}

// After a backslash: \UXXXX (up to four hex digits), octal \NNN (the character of that code),
// the C escapes, or the next character as it is.
bool OpenStepReader::readEscape(QString *text)
{
    if (atEnd())
        return fail(QStringLiteral("a quoted string is not closed"));
    const QChar c = current();
    ++m_position;
    if (c == u'U') {
        char16_t code = 0;
        int digits = 0;
        // Stops at the first character that is not a hex digit, so \U41 followed by a space gives
        // 'A' and keeps the space. Four digits at most always fit one UTF-16 unit; a character
        // beyond that range is written as two escapes whose units end up side by side.
        for (; digits < maximumUnicodeDigits && !atEnd() && hexValue(current()) >= 0; ++digits, ++m_position)
            code = char16_t(code * 16 + hexValue(current()));
        if (digits == 0)
            return fail(QStringLiteral("hex digits expected after \\U"));
        text->append(QChar(code));
        return true;
    }
    if (c >= u'0' && c <= u'7') {
        // The first digit is already consumed, so up to two more follow: \101 is 1 * 64 + 0 * 8 +
        // 1 = 65, 'A', and in \1012 the 2 is ordinary text.
        int code = c.unicode() - '0';
        for (int digits = 1;
             digits < maximumOctalDigits && !atEnd() && current() >= u'0' && current() <= u'7';
             ++digits, ++m_position)
            code = code * 8 + (current().unicode() - '0');
        text->append(QChar(char16_t(code)));
        return true;
    }
    text->append(simpleEscape(c));
    return true;
}

bool OpenStepReader::readBareString(QString *text)
{
    // Comments are not looked for inside a bare string. As '/' is a bare character, a//b is one
    // string, and a comment after a bare string needs a space before it.
    const qsizetype start = m_position;
    while (!atEnd() && isBareCharacter(current()))
        ++m_position;
    // Also the end of the line for any character that starts no value, such as a stray ')' or '='.
    if (m_position == start)
        return fail(QStringLiteral("unexpected character '%1'").arg(current()));
    *text = m_text.mid(start, m_position - start);
    return true;
}

// After '<': pairs of hex digits, spaces allowed between them, up to '>'.
bool OpenStepReader::readData(PropertyList *data)
{
    QByteArray bytes;
    // The first digit of an unfinished pair, or -1 when there is none. It outlives white space, so
    // <0fb d77> gives the bytes 0f, bd and 77.
    int pending = -1;
    while (!atEnd()) {
        const QChar c = current();
        ++m_position;
        if (c == u'>') {
            if (pending >= 0)
                return fail(QStringLiteral("data has an odd number of hex digits"));
            *data = PropertyList(bytes);
            return true;
        }
        if (c.isSpace())
            continue;
        // Comments have no place in data: a '/' fails here like any other character that is not a
        // digit.
        const int digit = hexValue(c);
        if (digit < 0)
            return fail(QStringLiteral("unexpected character '%1' in data").arg(c));
        if (pending < 0) {
            pending = digit;
        } else {
            bytes.append(char(pending * 16 + digit));
            pending = -1;
        }
    }
    return fail(QStringLiteral("data is not closed"));
}

bool OpenStepReader::skipSpaceAndComments()
{
    while (!atEnd()) {
        const QChar c = current();
        // The second test takes in control characters that do not count as space.
        if (c.isSpace() || c.unicode() < u' ') {
            ++m_position;
            continue;
        }
        // A '/' that opens no comment may start a bare string such as a path, so it is left for
        // the caller. Reaching the end of the text is a success too; callers test for it
        // themselves.
        if (c != u'/' || m_position + 1 >= m_text.size())
            return true;
        const QChar next = m_text.at(m_position + 1);
        if (next == u'/') {
            while (!atEnd() && current() != u'\n' && current() != u'\r')
                ++m_position;
        } else if (next == u'*') {
            const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_position + 2);
            if (end < 0)
                return fail(QStringLiteral("a comment is not closed"));
            m_position = end + 2;
        } else {
            return true;
        }
    }
    return true;
}

bool OpenStepReader::fail(const QString &message)
{
    // The first message is kept, since it is the one closest to the cause. The line is counted
    // from the line feeds before the current position, so a string that is never closed is
    // reported at the end of the text.
    if (m_error.isEmpty()) {
        const qsizetype line = m_text.left(std::min(m_position, m_text.size())).count(u'\n') + 1;
        m_error = QStringLiteral("line %1: %2").arg(line).arg(message);
    }
    return false;
}

// ASCII letters and digits and a few signs; text with other characters, accented letters among
// them, has to be quoted.
bool OpenStepReader::isBareCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$'
        || u == '/' || u == ':' || u == '.' || u == '-';
}
