// The ledger of submissions and Resume against the simulator: a job that passes its deadline ends
// "still processing" and its Resume reaches Notarized; the ledger follows each state, holds no
// secret, and refuses a second upload of an archive already at Apple.
#include "TrustJobFixture.h"
#include "job/NotaryUpload.h"
#include "job/SubmissionLedger.h"
#include "job/TrustSettings.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;

// One fixture serves all three tests: it is set up once, torn down after each test, and given a
// new job at the start of each. Qt Test runs the slots in the order declared here, not in the
// order of the definitions below, and no test needs what an earlier one left.
class TestTrustLedgerSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    }
    // The entry counts and first() below hold only if the ledger starts out empty. When there is
    // no file yet, remove() merely returns false, which is ignored.
    void init() { QFile::remove(SubmissionLedger::standardPath()); }
    void cleanup() { m_fixture.tearDown(); }

    void deadlineThenResumeFromTheSheet();
    void secondUploadOfTheSameArchiveIsRefused();
    void resumeOfADamagedLedgerSaysSo();

private:
    TrustJobFixture m_fixture;
};

void TestTrustLedgerSimulator::deadlineThenResumeFromTheSheet()
{
    // The verdict has to be outstanding when the job's deadline passes; with no delay a poll could
    // find it and no sheet would appear.
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 2})"));
    m_fixture.notary.defaults->store.setValue(TrustSettings::notarizationDeadline, 60);
    // The answer to the file panel must be in place before doSubmit(), as no user is there to
    // choose the item.
    m_fixture.notary.window->panelAnswer = {QUrl::fromLocalFile(m_fixture.item)};
    TestJobs::doSubmit(m_fixture.job());
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.notary.window->hasPendingSheet(), NotaryJobFixture::runTimeoutMs);

    // Three polls 20 s apart fill the minute; the job stops waiting without failing.
    QCOMPARE(m_fixture.clock->timers(), (QList<std::chrono::milliseconds>{20s, 20s, 20s}));
    const FakeJobWindow::Sheet sheet = m_fixture.notary.window->sheets.last();
    QCOMPARE(sheet.title, QStringLiteral("Still Processing at Apple"));
    QCOMPARE(sheet.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Resume")}));
    QVERIFY(sheet.text.startsWith(QStringLiteral("Submitted, still processing at Apple: submission ")));
    const QString item = m_fixture.folder(QStringLiteral("Submitted")) + QStringLiteral("/Trusted.dmg");
    QVERIFY(QFileInfo::exists(item));

    // Read while the sheet is still open, so this is the state before Resume. The Result is tested
    // before its size, so a ledger that cannot be read fails here instead of being dereferenced.
    const Result<QList<SubmissionEntry>> entries = SubmissionLedger().entries();
    QVERIFY(entries && entries->size() == 1);
    const SubmissionEntry entry = entries->first();
    QCOMPARE(entry.state, SubmissionStates::stillProcessing);
    QCOMPARE(entry.itemPath, item);
    QCOMPARE(entry.archivePath, item); // a disk image is uploaded as itself
    // Hashing the file in the Submitted folder again shows that the ledger's sum belongs to the
    // bytes lying there now.
    QCOMPARE(entry.archiveSha256, NotaryUpload::sha256Of(item));
    QCOMPARE(entry.client, QStringLiteral("altool"));
    QCOMPARE(entry.credentialKind(), QStringLiteral("apple-id"));
    QCOMPARE(entry.credentialName(), NotaryJobFixture::appleID);
    // The raw bytes are searched, not the parsed entry, so the secret would be found under a key
    // that SubmissionEntry does not show.
    QFile ledger(SubmissionLedger::standardPath());
    QVERIFY(ledger.open(QIODevice::ReadOnly));
    QVERIFY(!ledger.readAll().contains("abcd-efgh-ijkl-mnop"));

    // Asked before the sheet is answered, so the service has its verdict by the time the resumed
    // job looks for it.
    QCOMPARE(m_fixture.notary.verdict(entry.id), QStringLiteral("success"));
    // The index counts from 0 in the button list compared above: 0 is OK, 1 is Resume.
    m_fixture.notary.window->answer(1);
    QVERIFY(m_fixture.notary.waitUntilIdle());

    QVERIFY2(m_fixture.log().contains(QStringLiteral("Stapling succeeded.")), qPrintable(m_fixture.log()));
    // An exact comparison: the Submitted folder and the loose original must both be gone from the
    // parent. The hash below shows that the original went into the Notarized folder unchanged.
    QCOMPARE(m_fixture.parentEntries(), QStringList{QStringLiteral("Trusted - Notarized")});
    QCOMPARE(treeHash(m_fixture.folder(QStringLiteral("Notarized"))
                 + QStringLiteral("/Trusted - Unmodified Original/Trusted.dmg")),
        m_fixture.itemHash);
    // Looked up by the id read before Resume, so it is the existing entry that must have moved on.
    QCOMPARE(SubmissionLedger().find(entry.id).value()->state, SubmissionStates::notarized);
}

void TestTrustLedgerSimulator::resumeOfADamagedLedgerSaysSo()
{
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 0})"));
    const QString path = SubmissionLedger::standardPath();
    // The ledger's folder may not exist yet, and QFile::open() does not create folders.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile ledger(path);
    QVERIFY(ledger.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ledger.write("\xff\x00 not a ledger");
    // Closing flushes the file, so the job reads the damaged content and not an empty file.
    ledger.close();

    TestJobs::scriptedResume(m_fixture.job(), QStringLiteral("2efe2717-52ef-43a5-96dc-0797e4ca1041"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.notary.window->hasPendingSheet(), NotaryJobFixture::runTimeoutMs);
    const FakeJobWindow::Sheet sheet = m_fixture.notary.window->sheets.last();
    QCOMPARE(sheet.title, QStringLiteral("Cannot Resume"));
    // Only the start of the text and the path are fixed; whatever reason follows is left open.
    QVERIFY2(sheet.text.startsWith(QStringLiteral("The ledger of submissions cannot be read: ") + path),
        qPrintable(sheet.text));
}

void TestTrustLedgerSimulator::secondUploadOfTheSameArchiveIsRefused()
{
    // A package Apple has judged is not signed again, so submitting it a second time sends the
    // very same bytes.
    QVERIFY(m_fixture.newJob(R"({"judgingDelaySeconds": 0})"));
    const QString package = m_fixture.notary.makeSample(QStringLiteral("pkg"), true,
        m_fixture.notary.workPath(QStringLiteral("first")), QStringLiteral("Twice"));
    // Stapling would write the ticket into the package and change its bytes, and the copy made
    // below would then no longer be the archive that was uploaded.
    m_fixture.command->arguments.insert(QStringLiteral("skippingStapling"), true);
    m_fixture.item = package;
    QVERIFY(m_fixture.submit());
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    const SubmissionEntry first = SubmissionLedger().entries()->first();
    QCOMPARE(m_fixture.notary.verdict(first.id), QStringLiteral("success"));

    const QString again = m_fixture.notary.workPath(QStringLiteral("again"));
    QVERIFY(QDir().mkpath(again));
    // The copy has a path of its own, so only its content can tie it to the first submission.
    QVERIFY(QFile::copy(first.itemPath, again + QStringLiteral("/Twice.pkg")));
    // The order matters: the refused pass must leave the ledger at one entry, and the allowed pass
    // then brings it to two.
    for (const bool allowed : {false, true}) {
        m_fixture.notary.defaults->store.setValue(TrustSettings::allowDuplicateUploads, allowed);
        // A new command for each pass, so an error number left by the pass before cannot be taken
        // for this one's.
        m_fixture.command = std::make_shared<FakeScriptCommand>();
        m_fixture.item = again + QStringLiteral("/Twice.pkg");
        QVERIFY(m_fixture.submit());
        if (!allowed) {
            QCOMPARE(m_fixture.command->errorNumber, std::optional<int>(1552));
            QVERIFY2(m_fixture.command->errorString->contains(first.id),
                qPrintable(*m_fixture.command->errorString));
            QVERIFY(!m_fixture.log().contains(QStringLiteral("Uploading file to Apple")));
            QCOMPARE(SubmissionLedger().entries()->size(), 1);
        } else {
            QVERIFY(m_fixture.log().contains(QStringLiteral("Uploading file to Apple")));
            // Both entries carry the same archive hash, so the hash does not identify an entry;
            // the submission id does.
            QCOMPARE(SubmissionLedger().entries()->size(), 2);
        }
    }
}

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestTrustLedgerSimulator)
#include "tst_trust_ledger_simulator.moc"
