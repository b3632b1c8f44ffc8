#pragma once

#include "RequestRecord.h"
#include "Scenario.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The verdict on one upload: the status, the log document and the ticket for its code.
struct JudgedUpload {
    RequestRecord::Status status = RequestRecord::Status::Invalid;
    QByteArray log; // the JSON served at the LogFileURL
    QByteArray ticket; // empty unless accepted
    QStringList cdhashes; // the code the ticket covers
};

// Whether the uploaded bytes are, by their content, a kind the service takes at all: a zip
// archive, a disk image or a flat installer package. Anything else is refused before judging.
bool isSubmittableUpload(const QByteArray &bytes);

// Unpacks the upload (zip, disk image or flat package) under scratchFolder, judges its code by
// the notary rules for the request's team, and writes the log. An empty archive and a writable
// disk image are invalid. The scenario's forced verdict replaces the outcome but keeps the
// findings; its acceptedLogIssues shapes the issues of an accepted log.
JudgedUpload judgeUpload(const RequestRecord &record, const QString &uploadPath, const QString &scratchFolder,
    const Scenario &scenario);
