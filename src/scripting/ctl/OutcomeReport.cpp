/*
 * Writes a finished outcome to the shell, either as one JSON line or as plain text, and hands back
 * its status as the process's exit code. Both forms take their value texts from ValueText, and
 * both let a script error go before a plain message.
 */
#include "OutcomeReport.h"

#include "ValueText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

QString statusWord(ExitStatus status)
{
    // There is no default case: TimedOut leaves the switch and gets its word from the last return.
    switch (status) {
    case ExitStatus::Success:
        return QStringLiteral("ok");
    case ExitStatus::Failed:
        return QStringLiteral("failed");
    case ExitStatus::Usage:
        return QStringLiteral("usage");
    case ExitStatus::Unreachable:
        return QStringLiteral("unreachable");
    case ExitStatus::TimedOut:
        break;
    }
    return QStringLiteral("timeout");
}

QJsonValue orNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// An object's text with its members in the given order.
QString objectText(const QList<std::pair<QString, QString>> &members)
{
    // The values arrive as finished JSON and go in as they are; only the keys are quoted here.
    // Members a with 1 and b with null give {"a":1,"b":null}.
    QStringList texts;
    for (const auto &[key, value] : members)
        texts.append(ValueText::jsonText(key) + u':' + value);
    return u'{' + texts.join(u',') + u'}';
}

QString resultText(const CommandOutcome &outcome)
{
    // An empty record falls back to the plain result, so a command without either prints null.
    if (outcome.record.isEmpty())
        return ValueText::jsonText(outcome.result);
    QList<std::pair<QString, QString>> entries;
    for (const auto &[key, value] : outcome.record)
        entries.append({key, ValueText::jsonText(value)});
    return objectText(entries);
}

void printJson(const CommandOutcome &outcome)
{
    const QJsonValue error = outcome.error ? QJsonValue(outcome.error->number) : QJsonValue(QJsonValue::Null);
    std::optional<QString> text;
    if (outcome.error)
        text = outcome.error->text;
    else if (!outcome.message.isEmpty())
        text = outcome.message;
    // Only a script error can name an object, so "from" is null for every other failure.
    const std::optional<QString> from = outcome.error ? outcome.error->offendingObject : std::nullopt;
    const QString object = objectText({
        {QStringLiteral("status"), ValueText::jsonText(statusWord(outcome.status))},
        {QStringLiteral("result"), resultText(outcome)},
        {QStringLiteral("error"), ValueText::jsonText(error)},
        {QStringLiteral("text"), ValueText::jsonText(orNull(text))},
        {QStringLiteral("from"), ValueText::jsonText(orNull(from))},
    });
    std::fprintf(stdout, "%s\n", qPrintable(object));
}

void printText(const CommandOutcome &outcome)
{
    // This must come before the status test: an outcome with a script error also has a failed
    // status, but its message is empty.
    if (outcome.error) {
        std::fprintf(stderr, "error %d: %s\n", outcome.error->number, qPrintable(outcome.error->text));
        if (outcome.error->offendingObject)
            std::fprintf(stderr, "from: %s\n", qPrintable(*outcome.error->offendingObject));
        return;
    }
    if (outcome.status != ExitStatus::Success) {
        std::fprintf(stderr, "kestranectl: %s\n", qPrintable(outcome.message));
        return;
    }
    // A record's value stays on its key's line, so a list of 1 and 2 under Windows prints
    // "Windows: 1, 2". For a record the result is undefined, and the loop after this one prints
    // nothing.
    for (const auto &[key, value] : outcome.record)
        std::fprintf(stdout, "%s: %s\n", qPrintable(key),
            qPrintable(ValueText::lines(value).join(QStringLiteral(", "))));
    for (const QString &line : ValueText::lines(outcome.result))
        std::fprintf(stdout, "%s\n", qPrintable(line));
}

} // namespace

int report(const CommandOutcome &outcome, bool json)
{
    if (json)
        printJson(outcome);
    else
        printText(outcome);
    // The enum's numbers are the exit codes themselves, so renumbering them changes what calling
    // scripts see.
    return int(outcome.status);
}
