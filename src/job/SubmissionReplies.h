#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the notary tool answers to an upload, and the notary log of an accepted request, read by
// pure functions (the status reply itself is read by NotaryReplies).
namespace SubmissionReplies {

// --- upload (--notarize-app --output-format xml) ---------------------------------------------
struct UploadReply {
    // notarization-upload / RequestUUID of the root dictionary; absent when the output is empty,
    // does not parse, or lacks it.
    std::optional<QString> requestUUID;
    std::optional<QString> successMessage;
};
UploadReply uploadReply(const QByteArray &output);

// --- the notary log (JSON) -------------------------------------------------------------------
// The issue summary of a log whose root has an "issues" array: a line break, then per issue its
// text-valued entries as "NAME: VALUE\n" and a line of ten hyphens, with trailing line breaks
// removed. Absent when the document does not parse or has no such array.
std::optional<QString> issueSummary(const QByteArray &logDocument);

} // namespace SubmissionReplies
