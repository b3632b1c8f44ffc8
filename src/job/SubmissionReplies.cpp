/*
 * Turns the notary tool's upload answer and the notary log into optional values. Input that does
 * not parse gives absent values, not an error, so a caller has just the optionals to test.
 */
#include "job/SubmissionReplies.h"

#include "platform/PropertyList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace SubmissionReplies {

namespace {

// An empty string counts as absent, so a value that is present has text in it.
std::optional<QString> nonEmptyString(const PropertyList &value)
{
    if (value.type() != PropertyList::Type::String || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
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

std::optional<QString> issueSummary(const QByteArray &logDocument)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(logDocument, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue issues = document.object().value(QStringLiteral("issues"));
    if (!issues.isArray())
        return std::nullopt;

    // For one issue with severity "error" and message "bad" the text is a line break, "message:
    // bad", "severity: error" and the hyphens, as QJsonObject keeps its keys sorted.
    QString summary = QStringLiteral("\n");
    for (const auto &issue : issues.toArray()) {
        const QJsonObject entries = issue.toObject();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            if (entry.value().isString())
                summary += QStringLiteral("%1: %2\n").arg(entry.key(), entry.value().toString());
        }
        summary += QStringLiteral("----------\n");
    }
    // An empty array leaves just the opening line break, which goes here too: the result is then
    // an empty string, not an absent one.
    while (summary.endsWith(QLatin1Char('\n')))
        summary.chop(1);
    return summary;
}

} // namespace SubmissionReplies
