#include "job/AltoolReplies.h"

#include "platform/PropertyList.h"

#include <QRegularExpression>

#include <limits>

namespace AltoolReplies {

namespace {
// (*ANY): every kind of line end ends a line, so the captures never hold a carriage return.
const QRegularExpression statusLine(QStringLiteral("(*ANY)(?m)Status: (.+?)$"));
const QRegularExpression logFileLine(QStringLiteral("(*ANY)(?m)LogFileURL: (.+?)$"));
const QRegularExpression statusCodeLinePattern(QStringLiteral("(*ANY)(?m)Status Code: (.+?)$"));
const QRegularExpression statusMessageLinePattern(QStringLiteral("(*ANY)(?m)Status Message: (.+?)$"));
const QRegularExpression nextPageLine(QStringLiteral("Next page value: (\\d+)"));
const QRegularExpression noItemsLine(QStringLiteral("No items found\\.(\\r\\n|\\n|\\r)"));

std::optional<QString> firstCapture(const QRegularExpression &pattern, const QString &text)
{
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> nonEmptyString(const PropertyList &value)
{
    if (value.type() != PropertyList::Type::String || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> trimmedCapture(const QRegularExpression &pattern, const QString &text)
{
    const std::optional<QString> found = firstCapture(pattern, text);
    if (!found)
        return std::nullopt;
    return found->trimmed();
}

PropertyList historyOf(const QByteArray &output)
{
    const Result<PropertyList> plist = PropertyList::fromXmlOrBinary(output);
    return plist ? plist->value(QStringLiteral("notarization-history")) : PropertyList();
}

bool followsPage(std::optional<qint64> next, qint64 page)
{
    const std::optional<qint64> expected = pageAfter(page);
    return next && expected && *next == *expected;
}
} // namespace

UploadReply uploadReply(const QByteArray &output)
{
    UploadReply reply;
    if (output.isEmpty())
        return reply;
    const Result<PropertyList> parsed = PropertyList::fromXmlOrBinary(output);
    if (!parsed || !parsed->isDictionary())
        return reply;
    reply.requestUUID = nonEmptyString(
        parsed->value(QStringLiteral("notarization-upload")).value(QStringLiteral("RequestUUID")));
    reply.successMessage = nonEmptyString(parsed->value(QStringLiteral("success-message")));
    return reply;
}

QString requestState(const QString &reply)
{
    const std::optional<QString> state = firstCapture(statusLine, reply);
    return state ? state->trimmed().toLower() : noResult;
}

std::optional<QString> logFileURL(const QString &reply)
{
    return trimmedCapture(logFileLine, reply);
}

std::optional<QString> statusCodeLine(const QString &reply)
{
    return trimmedCapture(statusCodeLinePattern, reply);
}

std::optional<QString> statusMessageLine(const QString &reply)
{
    return trimmedCapture(statusMessageLinePattern, reply);
}

std::optional<qint64> pageAfter(qint64 page)
{
    if (page == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return page + 1;
}

bool isLastXmlHistoryPage(const QByteArray &output, qint64 page)
{
    const Result<PropertyList> plist = PropertyList::fromXmlOrBinary(output);
    if (!plist)
        return true;
    const PropertyList next =
        plist->value(QStringLiteral("notarization-history")).value(QStringLiteral("next-page"));
    return !followsPage(next.type() == PropertyList::Type::Integer ? next.toInteger() : 0, page);
}

bool isLastPlainHistoryPage(const QString &output, qint64 page)
{
    if (noItemsLine.match(output).hasMatch())
        return true;
    const std::optional<QString> digits = firstCapture(nextPageLine, output);
    if (!digits)
        return true;
    bool ok = false;
    const qint64 next = digits->toLongLong(&ok);
    return !followsPage(ok ? std::optional(next) : std::nullopt, page);
}

QList<HistoryEntry> historyEntries(const QByteArray &output)
{
    QList<HistoryEntry> list;
    const PropertyList items = historyOf(output).value(QStringLiteral("items"));
    if (!items.isArray())
        return list;
    for (const PropertyList &item : items.items()) {
        const PropertyList uuid = item.value(QStringLiteral("RequestUUID"));
        list.append({uuid.type() == PropertyList::Type::String ? uuid.toString() : QString(), QString(),
            item.value(QStringLiteral("Date")).toString(), item.value(QStringLiteral("Status")).toString()});
    }
    return list;
}

ProvidersReply providers(const QByteArray &output)
{
    const Result<PropertyList> plist = PropertyList::fromXmlOrBinary(output);
    if (!plist)
        return ProvidersFault{ProvidersFault::Kind::Unreadable, plist.error()};
    const PropertyList records = plist->value(QStringLiteral("providers"));
    if (!records.isArray())
        return ProvidersFault{ProvidersFault::Kind::NoList, {}};
    QList<Provider> list;
    for (const PropertyList &record : records.items()) {
        list.append({record.value(QStringLiteral("ProviderShortname")).toString(),
            record.value(QStringLiteral("ProviderName")).toString(),
            record.value(QStringLiteral("WWDRTeamID")).toString()});
    }
    return list;
}

QString withoutDiagnosticPrefix(const QString &errorText)
{
    const qsizetype bracket = errorText.indexOf(QLatin1Char(']'));
    return bracket < 0 ? errorText : errorText.mid(bracket + 1).trimmed();
}

} // namespace AltoolReplies
