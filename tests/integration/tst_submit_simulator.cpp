// Submissions against an installed simulator root, from the chosen item to the stapled copy in
// "NAME - Notarized": applications, plug-ins, packages and disk images, the open panel and Submit
// Again, a run that ends after its upload, an upload without a RequestUUID, refused credentials
// and the main thread's refusals. The user's item is checked unchanged in every case.
#include "NotaryJobFixture.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/NotaryUpload.h"
#include "job/SubmitWorkflow.h"
#include "job/WindowValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// One installed simulator serves the whole class, but each test and each data row gets a new job
// from init(). Values, commands and window answers set in one row therefore do not reach the next.
class TestSubmitSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullSubmissions_data();
    void fullSubmissions();
    void submitThroughThePanelThenSubmitAgain();
    void skippingStaplingEndsAfterTheUpload();
    void credentialsRefused_data();
    void credentialsRefused();
    void mainThreadChecks_data();
    void mainThreadChecks();
    void uploadWithoutRequestUUIDKeepsTheSignedItem();

private:
    // Owns the simulator and the current job with its window, command and items folder. The job is
    // there only between init() and cleanup().
    NotaryJobFixture m_fixture;
};

void TestSubmitSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestSubmitSimulator::init()
{
    // Runs before each data row as well, so a row can change the job freely.
    QVERIFY(m_fixture.newSubmissionJob());
}

void TestSubmitSimulator::cleanup()
{
    // Called even when the test failed halfway, so the next row does not meet a job still in use.
    m_fixture.tearDown();
}

void TestSubmitSimulator::fullSubmissions_data()
{
    QTest::addColumn<QString>("kind"); // make-sample's
    QTest::addColumn<bool>("signedContents");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("diskImage");
    QTest::addColumn<QString>("stapled"); // the file in the Notarized folder
    // Passed to spctl as the type of assessment, which depends on what is distributed: exec for
    // bundles, open for disk images and install for packages.
    QTest::addColumn<QString>("assessType");

    QTest::newRow("application as zip") << QStringLiteral("app") << false << QStringLiteral("My App.app")
                                        << false << QStringLiteral("My App.app") << QStringLiteral("exec");
    // Here the stapled file differs from the item: "My App.app" is delivered as "My_App.dmg", with
    // the space replaced by an underscore. It is assessed as a disk image, not as an application.
    QTest::newRow("application as disk image by hdiutil")
        << QStringLiteral("app") << false << QStringLiteral("My App.app") << true
        << QStringLiteral("My_App.dmg") << QStringLiteral("open");
    QTest::newRow("plug-in") << QStringLiteral("plugin") << false << QStringLiteral("Filter.plugin") << false
                             << QStringLiteral("Filter.plugin") << QStringLiteral("exec");
    QTest::newRow("signed disk image") << QStringLiteral("dmg") << true << QStringLiteral("Sample.dmg")
                                       << false << QStringLiteral("Sample.dmg") << QStringLiteral("open");
    // The name matters: the test recognises this row by "Signed.pkg" and signs the package itself
    // before submitting it.
    QTest::newRow("signed package") << QStringLiteral("pkg") << true << QStringLiteral("Signed.pkg") << false
                                    << QStringLiteral("Signed.pkg") << QStringLiteral("install");
    // The flag is about the contents; the package around them gets no signature before the
    // submission.
    QTest::newRow("unsigned package")
        << QStringLiteral("pkg") << true << QStringLiteral("Installer.pkg") << false
        << QStringLiteral("Installer.pkg") << QStringLiteral("install");
}

void TestSubmitSimulator::fullSubmissions()
{
    QFETCH(QString, kind);
    QFETCH(bool, signedContents);
    QFETCH(QString, name);
    QFETCH(bool, diskImage);
    QFETCH(QString, stapled);
    QFETCH(QString, assessType);

    // The tool adds the extension itself, so it is given the name without it: "My App" for "My
    // App.app". The next check confirms that the result has the expected name.
    const QString item =
        m_fixture.makeSample(kind, signedContents, m_fixture.items(), QFileInfo(name).completeBaseName());
    QCOMPARE(QFileInfo(item).fileName(), name);
    if (name == QLatin1String("Signed.pkg")) {
        // Signed by the user but not notarized: the system rejects it, so the package stage signs
        // it again with the chosen identity (an accepted one is kept: tst_packaging_simulator).
        const QString unsigned_ = item + QStringLiteral(".unsigned");
        // productsign writes its result to a second file, so the unsigned package moves aside and
        // the signed one takes over the item's path.
        QVERIFY(QFile::rename(item, unsigned_));
        int status = -1;
        const QByteArray output = m_fixture.run(QStringLiteral("/usr/bin/productsign"),
            {QStringLiteral("--sign"),
                QStringLiteral("Developer ID Installer: ") + NotaryJobFixture::identity, unsigned_, item},
            &status, QProcess::MergedChannels);
        QVERIFY2(status == 0, qPrintable(output));
        // The items folder is later expected to hold a single entry, which this leftover would
        // spoil.
        QVERIFY(QFile::remove(unsigned_));
    }
    // Taken after any signing above, because the package signed by the user is the item that must
    // come through unchanged.
    const QByteArray before = treeHash(item);
    m_fixture.job->values().setBox(Box::useDiskImage, diskImage);

    // True means that the run came to its end, not that it succeeded; the error number below tells
    // that.
    QVERIFY(m_fixture.submitScripted(item));

    const QString base = QFileInfo(name).completeBaseName();
    const QString folder = m_fixture.items() + QStringLiteral("/%1 - Notarized").arg(base);
    QVERIFY2(!m_fixture.command->errorNumber,
        qPrintable(m_fixture.command->errorString.value_or(QString()) + m_fixture.log()));
    // Holds for both package rows, since the signature made above does not spare the package from
    // being signed again.
    if (name.endsWith(QLatin1String(".pkg")))
        QVERIFY(m_fixture.log().contains(QStringLiteral("Signing installer .pkg...")));
    // The notarized folder must be the only entry left: the item has moved into it, and no folder
    // from an earlier stage remains beside it.
    QCOMPARE(NotaryJobFixture::entries(m_fixture.items()), QStringList{QFileInfo(folder).fileName()});
    const QStringList inside = NotaryJobFixture::entries(folder);
    QVERIFY2(inside.contains(stapled), qPrintable(inside.join(QLatin1Char(','))));
    QVERIFY(inside.contains(NotaryUpload::requestUUIDFileName));
    QVERIFY(inside.contains(QStringLiteral("Submission Log.txt")));
    // No archive is left behind; a disk image made for the upload replaced the bundle.
    QVERIFY(!inside.contains(base + QStringLiteral(".zip")));
    if (diskImage)
        QVERIFY(!inside.contains(name));

    // For the first row this is "My App - Notarized/My App - Unmodified Original/My App.app".
    // Comparing its hash with the one taken before shows that signing and stapling worked on a
    // copy.
    const QString original = folder + QStringLiteral("/%1 - Unmodified Original/%2").arg(base, name);
    QCOMPARE(treeHash(original), before);
    const QString stapledPath = folder + QLatin1Char('/') + stapled;
    // The script gets the URL of the stapled file, which for the disk image row is the image and
    // not the submitted application.
    QCOMPARE(m_fixture.command->result,
        std::optional<QVariant>(QVariant::fromValue(QUrl::fromLocalFile(stapledPath))));

    // Starts at a value that is not success, so a tool that never ran cannot pass the check below.
    int status = -1;
    const QString verdict = QString::fromUtf8(m_fixture.run(QStringLiteral("/usr/sbin/spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), assessType, QStringLiteral("-vv"),
            stapledPath},
        &status, QProcess::MergedChannels));
    // Acceptance alone is not enough, as the source must also name notarization. The channels are
    // merged so that the verdict is found on whichever one spctl uses.
    QVERIFY2(status == 0 && verdict.contains(QStringLiteral("source=Notarized Developer ID")),
        qPrintable(verdict));
    QVERIFY(m_fixture.log().contains(QStringLiteral("Stapling succeeded.")));
    // After the end the job must be free for another submission, with nothing to cancel and no
    // polling going on.
    QVERIFY(!m_fixture.job->isBusy() && !m_fixture.job->canCancel() && !m_fixture.job->isPolling());
}

void TestSubmitSimulator::submitThroughThePanelThenSubmitAgain()
{
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Panel"));
    const QByteArray before = treeHash(app);
    // The answers are laid down beforehand, because the panel is answered during the call to
    // doSubmit() and the sheet during the run.
    m_fixture.window->panelAnswer = {QUrl::fromLocalFile(app)};
    m_fixture.window->buttonAtOnce = 1; // "Show File"

    TestJobs::doSubmit(*m_fixture.job);
    // Can be checked without waiting: the panel has already been shown when doSubmit() returns,
    // while the submission itself goes on until the wait below.
    QCOMPARE(m_fixture.window->panels.size(), 1);
    QCOMPARE(m_fixture.window->panels.first().message, SubmitWorkflow::panelMessage);
    QCOMPARE(m_fixture.window->panels.first().allowedFileTypes, SubmitWorkflow::submittableTypes);
    // Applications are bundles, which are folders on disk, yet the panel offers them as files by
    // their type, so choosing directories stays off.
    QVERIFY(!m_fixture.window->panels.first().canChooseDirectories);
    QVERIFY(m_fixture.waitUntilReady());

    const QString folder = m_fixture.items() + QStringLiteral("/Panel - Notarized");
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/Panel.app")), qPrintable(m_fixture.log()));
    QCOMPARE(m_fixture.window->sheets.last().title, QStringLiteral("Stapling Successful"));
    QCOMPARE(m_fixture.window->sheets.last().text,
        QStringLiteral("The file 'Panel.app' is now ready for distribution."));
    // Follows from the answer to the sheet: button 1 reveals the stapled copy and not the user's
    // original.
    QCOMPARE(m_fixture.window->revealed, QStringList{folder + QStringLiteral("/Panel.app")});
    // Submit Again depends on this value, so it must survive a successful run.
    QCOMPARE(m_fixture.job->lastAction(), JobContext::submitAction);

    // The original now sits in the notarized folder: Submit Again copies it back and submits it.
    TestJobs::doSubmitAgain(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilReady());
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/Panel.app")), qPrintable(m_fixture.log()));
    // The second run puts the original back in the same place, still with the hash from before the
    // first run.
    QCOMPARE(treeHash(folder + QStringLiteral("/Panel - Unmodified Original/Panel.app")), before);
    QCOMPARE(m_fixture.window->sheets.last().title, QStringLiteral("Stapling Successful"));

    // Gone from both places: the sheet, and nothing to repeat.
    QDir(m_fixture.items()).removeRecursively();
    // Only the item is meant to be missing, so the empty folder around it is made again.
    QDir().mkpath(m_fixture.items());
    m_fixture.window->buttonAtOnce = 0;
    TestJobs::doSubmitAgain(*m_fixture.job);
    QCOMPARE(m_fixture.window->sheets.last().title, QStringLiteral("File Not Found"));
    // The message names the path the user chose at first, not the one inside the notarized folder.
    // The quotation marks are the curly ones, given as escapes.
    QCOMPARE(m_fixture.window->sheets.last().text,
        QStringLiteral("The file:\n\n\u2018%1\u2019\n\nhas been moved or deleted.").arg(app));
    // Forgetting the action keeps the user from repeating a submission whose file is gone.
    QCOMPARE(m_fixture.job->lastAction(), JobContext::noAction);
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

void TestSubmitSimulator::skippingStaplingEndsAfterTheUpload()
{
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Skip"));
    const QByteArray before = treeHash(app);
    // Must be set before the submission, as the job reads the arguments of the command it is
    // given.
    m_fixture.command->arguments.insert(QStringLiteral("skippingStapling"), true);

    QVERIFY(m_fixture.submitScripted(app));

    // Without stapling the folder ends as "Submitted" and not "Notarized", and the result points
    // to the copy inside it.
    const QString folder = m_fixture.items() + QStringLiteral("/Skip - Submitted");
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    QCOMPARE(m_fixture.command->result,
        std::optional<QVariant>(
            QVariant::fromValue(QUrl::fromLocalFile(folder + QStringLiteral("/Skip.app")))));
    const QString uuid =
        NotaryJobFixture::readFile(folder + QLatin1Char('/') + NotaryUpload::requestUUIDFileName);
    // The usual text form of a UUID has 32 hexadecimal digits and 4 hyphens. The exact length also
    // shows that no line break was written after it.
    QCOMPARE(uuid.size(), 36);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Skip.zip")));
    // Read at the user's own path: unlike a full run, this one leaves the item where it was.
    QCOMPARE(treeHash(app), before);
    QVERIFY(!m_fixture.job->isLogFileOpen());
    // No timer, no open log and no waiting message: the run must not go on asking for a result
    // that nobody wants.
    QVERIFY(!TestJobs::staplingTimer(*m_fixture.job));
    QVERIFY(!m_fixture.log().contains(QStringLiteral("Awaiting result")));
}

void TestSubmitSimulator::credentialsRefused_data()
{
    // The text is compared whole, together with its title, so a change to the wording in the
    // application has to be made here too.
    QTest::addColumn<QString>("keychain");
    QTest::addColumn<QString>("text");
    QTest::newRow("no such keychain item")
        << QStringLiteral("missing-item")
        << QStringLiteral("Invalid Apple ID, or invalid key for app-specific password in login keychain.");
    QTest::newRow("wrong team") << NotaryJobFixture::keychainItem
                                << QStringLiteral("Unknown problem using altool. Check that the app-specific "
                                                  "pasword, Apple ID, and team provider name are correct.");
}

void TestSubmitSimulator::credentialsRefused()
{
    QFETCH(QString, keychain);
    QFETCH(QString, text);
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Creds"));
    // The two trailing spaces must be trimmed before the lookup. In the row with the real item,
    // the lookup would otherwise fail with the first row's message instead of reaching the team.
    m_fixture.job->values().setText(TextRole::appPassField, keychain + QStringLiteral("  "));
    // The row is told apart by its keychain item. Only the one with a valid item gets the unknown
    // team, so each row has a single cause of failure.
    if (keychain == NotaryJobFixture::keychainItem)
        m_fixture.job->values().setText(TextRole::providerNameField, QStringLiteral("NoSuchTeam"));

    QVERIFY(m_fixture.submitScripted(app));

    // The submission did run and end, since submitScripted() returned true, but it ended with this
    // error.
    QCOMPARE(m_fixture.command->errorNumber, std::optional(int(FailureTitles::cannotContinue.errorNumber)));
    QCOMPARE(m_fixture.command->errorString, std::optional(QStringLiteral("Cannot Continue: ") + text));
    // No working folder was made.
    QCOMPARE(NotaryJobFixture::entries(m_fixture.items()), QStringList{QStringLiteral("Creds.app")});
}

void TestSubmitSimulator::mainThreadChecks_data()
{
    QTest::addColumn<QString>("appleID");
    QTest::addColumn<QString>("keychain");
    QTest::addColumn<bool>("withIdentity");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errorNumber");
    // Name of the field that gets the focus; empty when the refusal has no field to point to.
    QTest::addColumn<QString>("focused");

    // With its space the text has three characters, so the refusal shows that the length is taken
    // after trimming. The next row does the same with a space on either side.
    QTest::newRow("Apple ID of two characters")
        << QStringLiteral("ab ") << NotaryJobFixture::keychainItem << true << QStringLiteral("app") << 1100
        << QStringLiteral("appleIDField");
    QTest::newRow("keychain item of one character")
        << NotaryJobFixture::appleID << QStringLiteral(" k ") << true << QStringLiteral("app") << 1101
        << QStringLiteral("appPassField");
    QTest::newRow("no identity") << NotaryJobFixture::appleID << NotaryJobFixture::keychainItem << false
                                 << QStringLiteral("app") << 1102 << QString();
    // An application identity is present here, so what stops the package is the missing installer
    // identity alone.
    QTest::newRow("package without installer identity")
        << NotaryJobFixture::appleID << NotaryJobFixture::keychainItem << true << QStringLiteral("pkg")
        << FailureTitles::unnumbered << QString();
}

void TestSubmitSimulator::mainThreadChecks()
{
    QFETCH(QString, appleID);
    QFETCH(QString, keychain);
    QFETCH(bool, withIdentity);
    QFETCH(QString, kind);
    QFETCH(int, errorNumber);
    QFETCH(QString, focused);

    const QString item = kind == QLatin1String("pkg")
        ? m_fixture.makeSample(QStringLiteral("pkg"), false, m_fixture.items(), QStringLiteral("Check"))
        : m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Check"));
    m_fixture.job->values().setText(TextRole::appleIDField, appleID);
    m_fixture.job->values().setText(TextRole::appPassField, keychain);
    // Without identities the list is not empty but holds a placeholder, and the check must not
    // take that for an identity.
    if (!withIdentity)
        m_fixture.job->values().setList(
            ListRole::identitiesPopupItems, {QStringLiteral("No Developer ID identities found")});
    // Cleared for every row, though only the package depends on it; the applications are refused
    // for their own reasons.
    m_fixture.context->setInstallerIdentities({});

    // The steps are made by hand because no wait is wanted. The refusal is complete when
    // scriptedSubmit() returns, so all checks follow directly.
    m_fixture.job->setCurrentCommand(m_fixture.command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedSubmit(*m_fixture.job, QUrl::fromLocalFile(item));

    // The command must be answered exactly once, even though the job never started.
    QCOMPARE(m_fixture.command->answers, 1);
    QCOMPARE(m_fixture.command->errorNumber, std::optional(errorNumber));
    // Suppressing the dialogs does not silence the beep, nor does it keep the field from getting
    // the focus.
    QCOMPARE(m_fixture.window->beeps, 1);
    QCOMPARE(m_fixture.window->focused, focused.isEmpty() ? QStringList() : QStringList{focused});
    // Together with the untouched items folder below, this shows that the refusal came before any
    // background work began.
    QCOMPARE(m_fixture.job->runningBackgroundTasks(), 0);
    QCOMPARE(NotaryJobFixture::entries(m_fixture.items()), QStringList{QFileInfo(item).fileName()});
    // A refused submission can be repeated once the values are corrected, unlike one whose file
    // has disappeared.
    QCOMPARE(m_fixture.job->lastAction(), JobContext::submitAction);
}

void TestSubmitSimulator::uploadWithoutRequestUUIDKeepsTheSignedItem()
{
    const QString app =
        m_fixture.makeSample(QStringLiteral("app"), false, m_fixture.items(), QStringLiteral("Lost"));
    const QByteArray before = treeHash(app);
    // altool exits 0 but its answer is not a property list.
    QVERIFY(m_fixture.service->loadScenario(
        R"({"toolFailures": [{"tool": "altool", "call": 2, "status": 0, "stderr": "garbled"}]})"));

    // The run ends normally here as well: an exit status of 0 without a usable answer is reported
    // as an error, not waited on.
    QVERIFY(m_fixture.submitScripted(app));

    QCOMPARE(
        m_fixture.command->errorNumber, std::optional(int(FailureTitles::noRequestUUIDReturned.errorNumber)));
    // The folder keeps its "Working" name because the submission was not completed, and the signed
    // application stays in it. Only the archive made for the upload is removed.
    const QString folder = m_fixture.items() + QStringLiteral("/Lost - Working");
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/Lost.app")),
        qPrintable(NotaryJobFixture::entries(m_fixture.items()).join(',')));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Lost.zip")));
    // The upload may have succeeded although its identifier is lost, so the log has to tell the
    // user that.
    QVERIFY(m_fixture.log().contains(QStringLiteral("the upload may have reached Apple")));
    QCOMPARE(treeHash(app), before);
}

// No GUI application object is created, so the code run here must not make real widgets; the
// fixture's window takes their place.
QTEST_GUILESS_MAIN(TestSubmitSimulator)
#include "tst_submit_simulator.moc"
