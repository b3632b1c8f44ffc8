#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// What a notary log (JSON) says about a submission: the verdict's code and summary, and the
// service's remarks.
namespace NotaryLogIssues {

// A line break, then per issue of the root's "issues" array its text-valued entries as
// "NAME: VALUE\n" and a line of ten hyphens, with trailing line breaks removed. Absent when the
// document does not parse or has no such array.
std::optional<QString> issueSummary(const QByteArray &logDocument);

// The root's "statusCode" (a number; absent otherwise) and "statusSummary" (empty when it is not
// a text), as the REST API's status carries them.
struct Verdict {
    std::optional<qint64> statusCode;
    QString statusSummary;
};
Verdict verdict(const QByteArray &logDocument);

} // namespace NotaryLogIssues
