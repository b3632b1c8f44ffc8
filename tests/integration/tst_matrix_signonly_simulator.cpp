// Faults at every stage of a Sign Only run, one row each: every way a tool can fail at the call
// of each stage. FaultMatrixFixture checks what must hold after every row.
#include "FaultMatrixFixture.h"
#include "FaultRows.h"

#include <QTest>

using namespace FaultRows;

namespace {

// Fills one Qt Test table in signing_data(); signing() then plays each row through the shared
// fixture's runRow(). A stage names its tool, which call of that tool goes wrong, and the ending
// expected for each kind of fault: title, log text, folder. addColumns() has to come before the
// rows.
const QString failed = QStringLiteral("Failed");
const QString cancelledText =
    QStringLiteral("The app has not been signed: the working copy may be partly signed.");
// No title means no error is expected. It also serves as the ending of faults that the run puts up
// with, such as a silent xattr.
const Ending success{std::nullopt, QStringLiteral("Code-signing succeeded."), QStringLiteral("Signed")};

} // namespace

class TestMatrixSignOnlySimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Qt Test pairs this with signing() by name, so the two are renamed together.
    void signing_data();
    void signing() { m_matrix.runRow(); }

private:
    FaultMatrixFixture m_matrix{FaultMatrixFixture::Workflow::SignOnly};
};

void TestMatrixSignOnlySimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_matrix.setUp(&error), qPrintable(error));
}

void TestMatrixSignOnlySimulator::cleanup()
{
    m_matrix.tearDown();
}

void TestMatrixSignOnlySimulator::signing_data()
{
    FaultMatrixFixture::addColumns();
    addToolStage({"clearing attributes", "xattr", 1,
        {FailureTitles::errorClearingAttributes, QStringLiteral("Error %1 in xattr"), failed}, success,
        success, QStringLiteral("xattr"), cancelled(cancelledText, failed)});
    // Ending 0 is not enough for file: without a kind in its output the run fails.
    addToolStage({"examining", "file", 1,
        {FailureTitles::errorSigningCode, QStringLiteral("Error %1 in file for"), failed},
        {FailureTitles::errorSigningCode, QStringLiteral("file ended without an error but named no kind"),
            failed},
        success, QStringLiteral("/file "), cancelled(cancelledText, failed)});
    // The fault hits a member, but shows up only when the item around it is signed, hence "In
    // subcomponent".
    const Ending nestedUnsigned{FailureTitles::errorSigningCode, QStringLiteral("In subcomponent: "), failed};
    addToolStage({"signing a member", "codesign", 1,
        {FailureTitles::errorSigningCode, QStringLiteral("Error %1 signing '"), failed}, nestedUnsigned,
        nestedUnsigned, QStringLiteral("codesign"), cancelled(cancelledText, failed)});
    const Ending unsigned_{
        FailureTitles::errorVerifyingSigning, QStringLiteral("code object is not signed at all"), failed};
    // codesign calls are counted over the whole run: 1 signs a member, 6 the item, 7 verifies it.
    // A sample with more members shifts these numbers.
    addToolStage({"signing the item", "codesign", 6,
        {FailureTitles::errorSigningCode, QStringLiteral("Error %1 in codesign"), failed}, unsigned_,
        unsigned_, QStringLiteral("codesign"), cancelled(cancelledText, failed)});
    addToolStage({"verifying the item's signature", "codesign", 7,
        {FailureTitles::errorVerifyingSigning,
            QStringLiteral("Error %1 verifying the signature with codesign"), failed},
        success, success, QStringLiteral("codesign --verify"), cancelled(cancelledText, failed)});
    // The assessment after signing is only logged, and only when the setting asks for it.
    addToolStage({"assessing the signed item", "spctl", 1, success, success, success, QString(), {}});
}

QTEST_GUILESS_MAIN(TestMatrixSignOnlySimulator)
#include "tst_matrix_signonly_simulator.moc"
