/*
 * Reads a notary log's JSON in two independent ways: issueSummary turns the service's remarks into
 * text for the user, and verdict takes out the status code and summary.
 */
#include "job/NotaryLogIssues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace NotaryLogIssues {

std::optional<QString> issueSummary(const QByteArray &logDocument)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(logDocument, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue issues = document.object().value(QStringLiteral("issues"));
    if (!issues.isArray())
        return std::nullopt;

    QString summary = QStringLiteral("\n");
    for (const auto &issue : issues.toArray()) {
        const QJsonObject entries = issue.toObject();
        // QJsonObject goes through its keys in sorted order, not the document's. An issue with
        // severity "error", path "a" and code null gives "path: a", then "severity: error", and no
        // line for code.
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            if (entry.value().isString())
                summary += QStringLiteral("%1: %2\n").arg(entry.key(), entry.value().toString());
        }
        summary += QStringLiteral("----------\n");
    }
    // An empty issues array leaves only the first line break, which goes too: the result is then
    // an empty text, not nullopt.
    while (summary.endsWith(QLatin1Char('\n')))
        summary.chop(1);
    return summary;
}

Verdict verdict(const QByteArray &logDocument)
{
    // A document that does not parse gives an empty object, and so a verdict without code or
    // summary.
    const QJsonObject log = QJsonDocument::fromJson(logDocument).object();
    const QJsonValue code = log.value(QStringLiteral("statusCode"));
    Verdict verdict;
    if (code.isDouble())
        verdict.statusCode = code.toInteger();
    verdict.statusSummary = log.value(QStringLiteral("statusSummary")).toString();
    return verdict;
}

} // namespace NotaryLogIssues
