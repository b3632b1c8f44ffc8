// Faults at every stage of a submission, one row each: every way a tool can fail at the call of
// each stage, and every way the notary service can fail on each of its routes. Each row ends with
// its title, script error number, log line and folder; FaultMatrixFixture checks what must hold
// after every row.
#include "FaultMatrixFixture.h"
#include "FaultRows.h"

#include <QTest>

using namespace FaultRows;

namespace {

const QString uploadCancelled = QStringLiteral("Uploading of the app may not have been completed.");
const QString waitingCancelled =
    QStringLiteral("The app has been uploaded, but notarizing has not been confirmed.");
const QString notarized = QStringLiteral("Notarized");
const QString submitted = QStringLiteral("Submitted");
const QString failed = QStringLiteral("Failed");
const Ending success{std::nullopt, QStringLiteral("Stapling succeeded."), notarized};

} // namespace

class TestMatrixSubmitSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void checking_data();
    void checking() { m_matrix.runRow(); }
    void signing_data();
    void signing() { m_matrix.runRow(); }
    void uploading_data();
    void uploading() { m_matrix.runRow(); }
    void waiting_data();
    void waiting() { m_matrix.runRow(); }
    void stapling_data();
    void stapling() { m_matrix.runRow(); }

private:
    FaultMatrixFixture m_matrix{FaultMatrixFixture::Workflow::Submit};
};

void TestMatrixSubmitSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_matrix.setUp(&error), qPrintable(error));
}

void TestMatrixSubmitSimulator::cleanup()
{
    m_matrix.tearDown();
}

// The credential check, the copy's attributes and the scan of its members.
void TestMatrixSubmitSimulator::checking_data()
{
    FaultMatrixFixture::addColumns();
    const QString history = QStringLiteral("altool.* --notarization-history");
    const Ending refused{
        FailureTitles::cannotContinue, QStringLiteral("Unknown problem using altool"), QString()};
    addToolStage(
        {"credentials", "altool", 1, refused, success, success, history, cancelled(uploadCancelled, {})});
    addServiceRoute(
        "credentials service", "history", refused, refused, history, cancelled(uploadCancelled, {}));
    addRow("credentials service: down", R"("serviceDown": true)",
        {FailureTitles::cannotContinue, QStringLiteral("Unknown problem using altool"), QString()});
    addToolStage({"clearing attributes", "xattr", 1,
        {FailureTitles::errorClearingAttributes, QStringLiteral("Error %1 in xattr"), failed}, success,
        success, QStringLiteral("xattr"), cancelled(uploadCancelled, failed)});
    addToolStage({"examining", "file", 1,
        {FailureTitles::errorSigningCode, QStringLiteral("Error %1 in file for"), failed},
        {FailureTitles::errorSigningCode, QStringLiteral("file ended without an error but named no kind"),
            failed},
        success, QStringLiteral("/file "), cancelled(uploadCancelled, failed)});
}

// The members' signing, the item's and its verification.
void TestMatrixSubmitSimulator::signing_data()
{
    FaultMatrixFixture::addColumns();
    const Ending nestedUnsigned{FailureTitles::errorSigningCode, QStringLiteral("In subcomponent: "), failed};
    addToolStage({"signing a member", "codesign", 1,
        {FailureTitles::errorSigningCode, QStringLiteral("Error %1 signing '"), failed}, nestedUnsigned,
        nestedUnsigned, QStringLiteral("codesign"), cancelled(uploadCancelled, failed)});
    const Ending unsigned_{
        FailureTitles::errorVerifyingSigning, QStringLiteral("code object is not signed at all"), failed};
    addToolStage({"signing the item", "codesign", 6,
        {FailureTitles::errorSigningCode, QStringLiteral("Error %1 in codesign"), failed}, unsigned_,
        unsigned_, QStringLiteral("codesign"), cancelled(uploadCancelled, failed)});
    addToolStage({"verifying the item's signature", "codesign", 7,
        {FailureTitles::errorVerifyingSigning,
            QStringLiteral("Error %1 verifying the signature with codesign"), failed},
        success, success, QStringLiteral("codesign --verify"), cancelled(uploadCancelled, failed)});
}

// The archive and its upload.
void TestMatrixSubmitSimulator::uploading_data()
{
    FaultMatrixFixture::addColumns();
    const Ending noArchive{FailureTitles::errorMakingArchive,
        QStringLiteral("ditto ended without an error but made no zip archive"), failed};
    addToolStage({"archiving", "ditto", 1,
        {FailureTitles::errorMakingArchive, QStringLiteral("Error %1 in ditto"), failed}, noArchive,
        noArchive, QStringLiteral("ditto"), cancelled(uploadCancelled, failed)});
    const QString upload = QStringLiteral("close: altool.* --notarize-app");
    const Ending noUUID{FailureTitles::noRequestUUIDReturned,
        QStringLiteral("No RequestUUID returned from upload."), QStringLiteral("Working")};
    addToolStage({"uploading", "altool", 2,
        {FailureTitles::errorUploadingFile, QStringLiteral("Error %1 in xcrun altool --notarize-app"),
            failed},
        noUUID, noUUID, upload, cancelled(windowClosedText, failed)});
    addServiceRoute("upload service", "upload",
        {FailureTitles::errorUploadingFile, QStringLiteral("HTTP status 502"), failed},
        {FailureTitles::errorUploadingFile, QStringLiteral("Could not connect to the server."), failed},
        upload, cancelled(windowClosedText, failed));
    addRow("upload service: refuses", R"("refuseUploads": true)",
        {FailureTitles::errorUploadingFile,
            QStringLiteral("You must first sign the relevant contracts online."), failed});
}

// The wait, the log and the check of the verdict.
void TestMatrixSubmitSimulator::waiting_data()
{
    FaultMatrixFixture::addColumns();
    const QString info = QStringLiteral("altool.* --notarization-info");
    // A failed query is tried again, and the next one finds the verdict.
    addToolStage(
        {"querying", "altool", 3, success, success, success, info, cancelled(waitingCancelled, submitted)});
    addServiceRoute("query service", "info",
        {FailureTitles::failedToRetrieveInfo, QStringLiteral("HTTP status 502"), submitted},
        {FailureTitles::failedToRetrieveInfo, QStringLiteral("Could not connect to the server."), submitted},
        info, cancelled(waitingCancelled, submitted));
    const Ending unreadLog{std::nullopt, QStringLiteral("The notary log could not be read"), notarized};
    addServiceRoute("log service", "log", unreadLog, unreadLog,
        QStringLiteral("service: log: the scenario stalls"), cancelled(waitingCancelled, submitted));
    // A failed codesign is the check's failure, not the ticket's; no CDHash line is a mismatch.
    const Ending noCdhash{
        FailureTitles::ticketDoesNotMatch, QStringLiteral("but the working copy's is missing"), submitted};
    addToolStage({"checking the ticket's code", "codesign", 8,
        {FailureTitles::errorVerifyingCodeSigning,
            QStringLiteral("Error %1 in codesign showing the signature of"), submitted},
        noCdhash, noCdhash, QStringLiteral("codesign -d"), cancelled(waitingCancelled, submitted)});
}

// The staple, its validation and Gatekeeper's assessment of the stapled item.
void TestMatrixSubmitSimulator::stapling_data()
{
    FaultMatrixFixture::addColumns();
    const Ending notStapled{
        FailureTitles::staplingFailed, QStringLiteral("The validate action failed! Error 65."), failed};
    // Stapling is never cancelled, so a hanging stapler has no row.
    addToolStage({"stapling", "stapler", 1,
        {FailureTitles::staplingFailed, QStringLiteral("Error %1 running stapler"), failed}, notStapled,
        notStapled, QString(), {}});
    // Not found (a 502 reads so) is tried again and ends with the Submitted folder kept.
    addServiceRoute("ticket service", "ticket",
        {FailureTitles::ticketNotYetPublished,
            QStringLiteral("The staple and validate action failed! Error 65."), submitted},
        {FailureTitles::staplingFailed, QStringLiteral("The staple and validate action failed! Error 65."),
            failed},
        QString(), {});
    addToolStage({"validating the staple", "stapler", 2,
        {FailureTitles::staplingFailed, QStringLiteral("Error %1 validating the staple with stapler"),
            failed},
        success, success, QString(), {}});
    addToolStage({"assessing the stapled item", "spctl", 1,
        {FailureTitles::errorVerifyingSigning, QStringLiteral("Error %1 in spctl codesign verification"),
            submitted},
        {FailureTitles::errorVerifyingSigning, QStringLiteral("returned 0 but no output received"),
            submitted},
        {FailureTitles::errorVerifyingCodeSigning, QStringLiteral("Code signing could not be verified"),
            submitted},
        QString(), {}});
}

QTEST_GUILESS_MAIN(TestMatrixSubmitSimulator)
#include "tst_matrix_submit_simulator.moc"
