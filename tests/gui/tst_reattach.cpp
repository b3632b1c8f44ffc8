// A relaunch after Kestrane stopped while it waited for Apple's verdict (a crash, a kill -9): the
// ledger's submissions still waiting are offered in an alert; "Re-attach" opens a window for each
// that polls and staples as if Kestrane had never stopped, "Not Now" leaves everything as it was.
#include "NotaryJobFixture.h"
#include "PanelRecorder.h"
#include "TreeHash.h"
#include "app/AppDelegate.h"
#include "gui/JobWindowWidget.h"
#include "gui/JobWindows.h"
#include "job/SubmissionLedger.h"
#include "job/SubmissionResume.h"
#include "platform/Defaults.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

namespace {

constexpr int reattachButton = 0;
constexpr int notNowButton = 1;

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? QString::fromLatin1(hash.result().toHex())
                                                                 : QString();
}

} // namespace

class tst_reattach : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void relaunchOffersTheWaitingSubmission_data();
    void relaunchOffersTheWaitingSubmission();

private:
    // What Kestrane left when it stopped mid-wait: the signed disk image in its "Submitted" folder
    // beside the original, uploaded, and the ledger's entry still waiting. The submission id.
    QString stoppedWhileWaiting(const QString &name);

    NotaryJobFixture m_notary;
    std::unique_ptr<QTemporaryDir> m_parent;
    QString m_original;
    QString m_submitted;
};

void tst_reattach::initTestCase()
{
    QString error;
    QVERIFY2(m_notary.setUp(&error), qPrintable(error));
}

void tst_reattach::init()
{
    QVERIFY(m_notary.newJob());
    m_notary.job.reset();
    QFile::remove(SubmissionLedger::standardPath());
    m_parent = std::make_unique<QTemporaryDir>();
}

QString tst_reattach::stoppedWhileWaiting(const QString &name)
{
    m_original = m_notary.makeSample(QStringLiteral("dmg"), true, m_parent->path(), name);
    const QString folder = m_parent->filePath(name + QStringLiteral(" - Submitted"));
    m_submitted = folder + QLatin1Char('/') + QFileInfo(m_original).fileName();
    if (m_original.isEmpty() || !QDir().mkpath(folder) || !QFile::copy(m_original, m_submitted))
        return {};
    const QString id = m_notary.upload(m_submitted);
    if (id.isEmpty())
        return {};
    SubmissionEntry entry;
    entry.id = id;
    entry.archiveSha256 = sha256Of(m_submitted);
    entry.archivePath = m_submitted;
    entry.itemPath = m_submitted;
    entry.originalFileName = QFileInfo(m_original).fileName();
    entry.client = QStringLiteral("altool");
    entry.credentials =
        AppleIDCredentials{NotaryJobFixture::appleID, NotaryJobFixture::keychainItem, QString()};
    entry.state = SubmissionStates::waiting;
    return SubmissionLedger().record(entry) ? id : QString();
}

void tst_reattach::relaunchOffersTheWaitingSubmission_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("button");
    QTest::newRow("Re-attach") << QStringLiteral("Reattached") << reattachButton;
    QTest::newRow("Not Now") << QStringLiteral("Left") << notNowButton;
}

void tst_reattach::relaunchOffersTheWaitingSubmission()
{
    QFETCH(QString, name);
    QFETCH(int, button);
    const QString id = stoppedWhileWaiting(name);
    QVERIFY(!id.isEmpty());
    const QByteArray originalHash = treeHash(m_original);

    QTemporaryDir defaultsDir;
    Defaults defaults(defaultsDir.filePath(QStringLiteral("defaults.plist")));
    // Transporter's altool: no Xcode to start and end.
    QVERIFY(defaults.setValue(SettingsKeys::preferXcodeAltool, false));
    PanelRecorder panels;
    panels.answerButtons({button, 0}); // the offer, then the success sheet's OK
    auto delegate = std::make_unique<AppDelegate>(defaults, [] { return Qt::KeyboardModifiers(); });
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();

    // The offer follows the launch's probes, which answer from the background.
    QTRY_VERIFY_WITH_TIMEOUT(!panels.requests.isEmpty(), NotaryJobFixture::runTimeoutMs);
    const PanelRequest &offer = panels.requests.constFirst();
    QCOMPARE(offer.title, QStringLiteral("Submissions Still at Apple"));
    QVERIFY2(offer.text.contains(QStringLiteral("• %1.dmg (%2)").arg(name, id)), qPrintable(offer.text));
    QCOMPARE(offer.buttons, (QStringList{QStringLiteral("Re-attach"), QStringLiteral("Not Now")}));
    // The answer comes on the next turn of the event loop, as the user's click would.
    QTRY_COMPARE(delegate->statusString(), QStringLiteral("ready"));
    const QList<MainWinController *> jobs = delegate->windows().allControllers();

    if (button == notNowButton) {
        QCOMPARE(jobs.size(), 1); // the launch's empty window alone
        QCOMPARE(SubmissionLedger().find(id).value()->state, SubmissionStates::waiting);
        QVERIFY(QFileInfo::exists(m_submitted));
        QCOMPARE(SubmissionResume::reattachable().size(), 1); // offered again next time
    } else {
        QCOMPARE(jobs.size(), 2);
        JobContext &job = *TestJobs::asJob(jobs.constLast());
        QCOMPARE(delegate->windows().windowOf(jobs.constLast())->title(), name + QStringLiteral(".dmg"));
        const QString notarized = m_parent->filePath(name + QStringLiteral(" - Notarized"));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(notarized) && job.statusString() == JobContext::readyStatus,
            NotaryJobFixture::runTimeoutMs);
        QVERIFY2(job.contentsOfLog().contains(QStringLiteral("Stapling succeeded.")),
            qPrintable(job.contentsOfLog()));
        QCOMPARE(SubmissionLedger().find(id).value()->state, SubmissionStates::notarized);
        QCOMPARE(panels.requests.constLast().title, QStringLiteral("Stapling Successful"));
        QCOMPARE(
            treeHash(notarized + QStringLiteral("/%1 - Unmodified Original/%1.dmg").arg(name)), originalHash);
        QVERIFY(SubmissionResume::reattachable().isEmpty());
    }

    delegate->applicationWillTerminate();
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(tst_reattach)
#include "tst_reattach.moc"
