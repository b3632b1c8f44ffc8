#pragma once

#include "job/NotaryClient.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the clients that read the service's own words (the Notary REST API, notarytool) show of a
// submission, in the forms altool gave and scripts already read.
namespace SubmissionTexts {

// "Accepted", "In Progress", "Invalid", "Rejected"; none for any other word.
std::optional<SubmissionStatus::State> stateNamed(const QString &status);
// "RequestUUID: ID\nDate: ...\nName: ...\nStatus: ..."
QString statusText(const HistoryEntry &submission);
// Adds the verdict's code and summary from the notary log (JSON) to the status and its text;
// teamNotConfiguredText leads the text when the code says the team may not notarize.
void addLogSummary(
    SubmissionStatus &status, const QByteArray &document, const QString &teamNotConfiguredText);

// A history page as text ("No items found." when empty), or in the form of altool's XML history.
QString plainHistory(const QList<HistoryEntry> &submissions);
QString xmlHistory(const QList<HistoryEntry> &submissions);

} // namespace SubmissionTexts
