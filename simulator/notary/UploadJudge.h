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

// Unpacks the upload (zip, disk image or flat package) under scratchFolder, judges its code by
// the notary rules for the request's team, and writes the log. A forced verdict replaces the
// outcome but keeps the findings.
JudgedUpload judgeUpload(const RequestRecord &record, const QString &uploadPath, const QString &scratchFolder,
    Scenario::Verdict forcedVerdict);
