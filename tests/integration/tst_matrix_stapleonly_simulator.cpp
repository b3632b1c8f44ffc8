// Faults at every stage of a Staple Only run of an accepted item in its Submitted folder, one
// row each: every way a tool can fail at the call of each stage, and every way the ticket
// service can fail. FaultMatrixFixture checks what must hold after every row.
#include "FaultMatrixFixture.h"
#include "FaultRows.h"

#include <QTest>

using namespace FaultRows;

namespace {

// A failed Staple Only leaves the item in its Submitted folder and adds no folder beside it.
const QString submitted;
const QString failed = QStringLiteral("Failed");
const Ending success{std::nullopt, QStringLiteral("Stapling succeeded."), QStringLiteral("Notarized")};

} // namespace

class TestMatrixStapleOnlySimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stapling_data();
    void stapling() { m_matrix.runRow(); }

private:
    FaultMatrixFixture m_matrix{FaultMatrixFixture::Workflow::StapleOnly};
};

void TestMatrixStapleOnlySimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_matrix.setUp(&error), qPrintable(error));
}

void TestMatrixStapleOnlySimulator::cleanup()
{
    m_matrix.tearDown();
}

void TestMatrixStapleOnlySimulator::stapling_data()
{
    FaultMatrixFixture::addColumns();
    addToolStage({"assessing the item", "spctl", 1,
        {FailureTitles::errorVerifyingSigning, QStringLiteral("Error %1 in spctl codesign verification"),
            submitted},
        {FailureTitles::errorVerifyingSigning, QStringLiteral("returned 0 but no output received"),
            submitted},
        {FailureTitles::errorVerifyingCodeSigning, QStringLiteral("Code signing could not be verified"),
            submitted},
        // Staple Only is never cancelled, so a hanging tool has no row.
        QString(), {}});
    // A failed staple renames the item's folder "Failed", where Staple Only can be run again.
    addToolStage({"stapling", "stapler", 1,
        {FailureTitles::staplingFailed, QStringLiteral("Error %1 running stapler"), failed},
        {FailureTitles::staplingFailed, QStringLiteral("The validate action failed! Error 65."), failed},
        {FailureTitles::staplingFailed, QStringLiteral("The validate action failed! Error 65."), failed},
        QString(), {}});
    // Gatekeeper's look-up of the ticket fails too, so the assessment before stapling refuses.
    const Ending noTicket{
        FailureTitles::errorVerifyingSigning, QStringLiteral("source=Unnotarized Developer ID"), submitted};
    addServiceRoute("ticket service", "ticket", noTicket, noTicket, QString(), {});
    addToolStage({"validating the staple", "stapler", 2,
        {FailureTitles::staplingFailed, QStringLiteral("Error %1 validating the staple with stapler"),
            failed},
        success, success, QString(), {}});
    addToolStage({"assessing the stapled item", "spctl", 2,
        {FailureTitles::errorVerifyingSigning, QStringLiteral("Error %1 in spctl codesign verification"),
            submitted},
        {FailureTitles::errorVerifyingSigning, QStringLiteral("returned 0 but no output received"),
            submitted},
        {FailureTitles::errorVerifyingCodeSigning, QStringLiteral("Code signing could not be verified"),
            submitted},
        QString(), {}});
}

QTEST_GUILESS_MAIN(TestMatrixStapleOnlySimulator)
#include "tst_matrix_stapleonly_simulator.moc"
