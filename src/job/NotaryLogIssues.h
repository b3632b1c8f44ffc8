#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The issue summary of a notary log (JSON): what the service remarked about a submission.
namespace NotaryLogIssues {

// A line break, then per issue of the root's "issues" array its text-valued entries as
// "NAME: VALUE\n" and a line of ten hyphens, with trailing line breaks removed. Absent when the
// document does not parse or has no such array.
std::optional<QString> issueSummary(const QByteArray &logDocument);

} // namespace NotaryLogIssues
