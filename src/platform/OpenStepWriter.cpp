/*
 * Turns a property-list value into indented old-style text. The entry point at the bottom starts a
 * recursive walk at level 0 that builds one string, and the string becomes UTF-8 only at the end.
 * Containers recurse and lay out the lines, while other values become a single token; text passes
 * through one quoting step, which dictionary keys share.
 */
#include "platform/OpenStepWriter.h"

#include <QLocale>

namespace OpenStepWriter {

namespace {

constexpr int indentWidth = 4;

bool isBare(const QString &text)
{
    // An empty text needs its quotes: bare, it would leave nothing between "=" and ";".
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // Only ASCII letters and digits qualify, so a word such as "é" is quoted. The minus sign
        // is allowed, which keeps a real like -0.5 bare.
        const char16_t u = c.unicode();
        const bool bare = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == '$' || u == ':' || u == '.' || u == '-';
        if (!bare)
            return false; // '/' is left out: a bare "//" would read as a comment
    }
    return true;
}

QString quoted(const QString &text)
{
    if (isBare(text))
        return text;
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out.append(QStringLiteral("\\\""));
            break;
        case '\\':
            out.append(QStringLiteral("\\\\"));
            break;
        case '\n':
            out.append(QStringLiteral("\\n"));
            break;
        case '\t':
            out.append(QStringLiteral("\\t"));
            break;
        case '\r':
            out.append(QStringLiteral("\\r"));
            break;
        default:
            // Remaining control characters become \U and four hex digits, zero-padded: 0x1B gives
            // \U001b. Characters above 0x7F are kept as they are.
            if (c.unicode() < u' ' || c.unicode() == 0x7F)
                out.append(QStringLiteral("\\U%1").arg(c.unicode(), 4, 16, QChar(u'0')));
            else
                out.append(c);
        }
    }
    out.append(u'"');
    return out;
}

QString scalarText(const PropertyList &value)
{
    switch (value.type()) {
    case PropertyList::Type::Boolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case PropertyList::Type::Integer:
        return QString::number(value.toInteger());
    case PropertyList::Type::Real:
        // Shortest form that still reads back as the same double. Large values contain a plus
        // sign, as in 1e+20, and therefore come out quoted.
        return quoted(QString::number(value.toReal(), 'g', QLocale::FloatingPointShortest));
    case PropertyList::Type::String:
        return quoted(value.toString());
    case PropertyList::Type::Data:
        return QStringLiteral("<%1>").arg(QString::fromLatin1(value.toData().toHex()));
    case PropertyList::Type::Date:
        // The conversion to UTC must come first, since the "+0000" is fixed text.
        return quoted(value.toDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000"));
    default:
        return QStringLiteral("\"\"");
    }
}

// The caller has already written the indentation or "key = " before the value, so output starts at
// the current position. Only the closing bracket is indented here, at the value's own level.
void append(const PropertyList &value, int level, QString *out)
{
    const QString inner(indentWidth * (level + 1), u' ');
    const QString outer(indentWidth * level, u' ');
    if (value.isDictionary()) {
        out->append(QStringLiteral("{\n"));
        for (const QString &key : value.keys()) {
            out->append(inner + quoted(key) + QStringLiteral(" = "));
            append(value.value(key), level + 1, out);
            out->append(QStringLiteral(";\n"));
        }
        out->append(outer + u'}');
    } else if (value.isArray()) {
        out->append(QStringLiteral("(\n"));
        const QList<PropertyList> &items = value.items();
        for (qsizetype i = 0; i < items.size(); ++i) {
            out->append(inner);
            append(items.at(i), level + 1, out);
            // Commas separate items, so the last one gets none; dictionary entries, by contrast,
            // each end in a semicolon.
            out->append(i + 1 < items.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
        }
        out->append(outer + u')');
    } else {
        out->append(scalarText(value));
    }
}

} // namespace

QByteArray write(const PropertyList &value)
{
    QString out;
    append(value, 0, &out);
    out.append(u'\n');
    return out.toUtf8();
}

} // namespace OpenStepWriter
