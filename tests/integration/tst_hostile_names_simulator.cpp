// Hostile names and places through every workflow against the simulator: each name of one table
// (spaces, quotes, backslashes, line breaks, non-ASCII, a leading dash, wildcards, the longest
// names, a deep path, an item that is a link, a folder nobody may write) given to the item of a
// submission (zip and disk image), of Sign Only and of Staple Only, to the folder of a
// RequestUUID.txt, to the extra entitlements file and to the folder holding the item. Each ends as
// it should, signed, notarized or refused in clear words, and the user's original is unchanged.
#include "NotaryJobFixture.h"
#include "PrivateMounts.h"
#include "TreeHash.h"
#include "job/FailureTitles.h"
#include "job/WindowValues.h"

#include <QtTest>

namespace {

enum class Place {
    Plain, // the items' folder
    Deep, // twenty folders of 120 bytes down
    Link, // the subject is a link, of the name given, to the real one elsewhere
    ReadOnly, // a folder no one may write (a read-only file system)
};

// What the row's name is given to: the item a run copies and renames, a file the run only reads,
// or the folder holding the item.
enum class Subject { Item, ReadFile, Folder };

// Bytes count, not letters: each "é" is two.
const QString accents(100, QChar(0x00E9));
const QString refusedLongName = accents + QString(51, QLatin1Char('n')); // "NAME.app" is 255 bytes
const QString longestName = accents + QString(31, QLatin1Char('n')); // "NAME - Unmodified Original" fits
const QString tooLongText = QStringLiteral("its name would be longer than the 255 bytes");
const QString readOnlyText = QStringLiteral("Read-only file system");

} // namespace

Q_DECLARE_METATYPE(Place)

class TestHostileNamesSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void submitZip_data() { addRows(Subject::Item); }
    void submitZip() { submitAs(false); }
    void submitDiskImage_data() { addRows(Subject::Item); }
    void submitDiskImage() { submitAs(true); }
    void signOnly_data() { addRows(Subject::Item); }
    void signOnly();
    void stapleOnly_data() { addRows(Subject::Item); }
    void stapleOnly();
    void requestInfo_data() { addRows(Subject::ReadFile); }
    void requestInfo();
    void entitlementsFile_data() { addRows(Subject::ReadFile); }
    void entitlementsFile();
    void workingFolder_data() { addRows(Subject::Folder); }
    void workingFolder();

private:
    // The table: a name, where its subject lies and the refusal expected. An item is refused when
    // the folders named after it would pass the disk's name limit; a run that writes is refused
    // in a read-only folder.
    static void addRows(Subject subject);
    void submitAs(bool diskImage);
    // The folder the subject is made in, for the row's place (a read-only one is made read-only
    // by readOnlyNow()).
    QString parentFor(Place place);
    bool readOnlyNow(Place place);
    // A fresh sample application named NAME.app in folder (made under a plain name, then renamed,
    // since the sample names its helpers after it).
    QString sampleApp(const QString &folder, const QString &name);
    // Replaces subject by a link of the same name to it, moved elsewhere; the link's path.
    QString linkInstead(const QString &subject);
    // stapler validate's exit status for item.
    int staplerValidate(const QString &item) const;
    // Sign Only of item by a script; the job's command answered.
    void signScripted(const QString &item);
    // A refusal: the error names it, nothing beside the item came or went, the item is unchanged.
    void checkRefused(
        const QString &refusal, const QString &item, const QStringList &around, const QByteArray &before);

    NotaryJobFixture m_fixture;
    int m_samples = 0;
    QString m_readOnlyMount;
    QString m_linkTarget;
    QByteArray m_linkTargetHash;
};

void TestHostileNamesSimulator::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestHostileNamesSimulator::cleanup()
{
    m_fixture.tearDown();
    if (!m_readOnlyMount.isEmpty())
        PrivateMounts::unmount(m_readOnlyMount);
    m_readOnlyMount.clear();
    // What a link led to is the user's too: never changed through the link.
    const QString target = std::exchange(m_linkTarget, QString());
    if (!target.isEmpty())
        QCOMPARE(treeHash(target), m_linkTargetHash);
}

void TestHostileNamesSimulator::addRows(Subject subject)
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("refusal"); // part of the script's error text; empty: it works

    QTest::newRow("spaces") << QStringLiteral("My  Great   App ") << Place::Plain << QString();
    QTest::newRow("quotes") << QStringLiteral("It's \"quoted\" `x`") << Place::Plain << QString();
    QTest::newRow("backslashes") << QStringLiteral("Back\\slash \\n \\\\") << Place::Plain << QString();
    QTest::newRow("line breaks") << QStringLiteral("Two\nLines\r") << Place::Plain << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcødé Äpp 日本語 🚀") << Place::Plain << QString();
    QTest::newRow("leading dash") << QStringLiteral("-rf --version") << Place::Plain << QString();
    QTest::newRow("wildcards") << QStringLiteral("What? *Now* [a-z] $(id) ~") << Place::Plain << QString();
    QTest::newRow("longest name") << longestName << Place::Plain << QString();
    QTest::newRow("255-byte name") << refusedLongName << Place::Plain
                                   << (subject == Subject::Item ? tooLongText : QString());
    QTest::newRow("deep path") << QStringLiteral("Deep") << Place::Deep << QString();
    QTest::newRow("a link") << QStringLiteral("Linked") << Place::Link << QString();
    // A read-only file system needs the mount namespace main enters (refused, with a warning,
    // where the process already has threads, as under ThreadSanitizer).
    if (!PrivateMounts::isEntered())
        return;
    QTest::newRow("read-only folder") << QStringLiteral("Locked") << Place::ReadOnly
                                      << (subject == Subject::ReadFile ? QString() : readOnlyText);
}

QString TestHostileNamesSimulator::parentFor(Place place)
{
    QString folder = m_fixture.items();
    if (place == Place::Deep) {
        for (int level = 0; level < 20; ++level)
            folder += QLatin1Char('/') + QString(118, QLatin1Char('a' + level)) + QStringLiteral(" d");
    } else if (place == Place::ReadOnly) {
        folder += QStringLiteral("/Read Only");
        QString error;
        if (!QDir().mkpath(folder) || !PrivateMounts::mountSmall(folder, 64LL << 20, &error)) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        m_readOnlyMount = folder;
    }
    QDir().mkpath(folder);
    return folder;
}

bool TestHostileNamesSimulator::readOnlyNow(Place place)
{
    QString error;
    if (place == Place::ReadOnly && !PrivateMounts::remountReadOnly(m_readOnlyMount, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

QString TestHostileNamesSimulator::sampleApp(const QString &folder, const QString &name)
{
    const QString made = m_fixture.makeSample(
        QStringLiteral("app"), false, folder, QStringLiteral("Hostile%1").arg(++m_samples));
    const QString named = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    return QDir().rename(made, named) ? named : QString();
}

QString TestHostileNamesSimulator::linkInstead(const QString &subject)
{
    const QString elsewhere = m_fixture.workPath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const QString target = elsewhere + QLatin1Char('/') + QFileInfo(subject).fileName();
    if (!QDir().rename(subject, target) || !QFile::link(target, subject))
        return {};
    m_linkTarget = target;
    m_linkTargetHash = treeHash(target);
    return subject;
}

int TestHostileNamesSimulator::staplerValidate(const QString &item) const
{
    int status = -1;
    m_fixture.run(QStringLiteral("/usr/bin/xcrun"),
        {QStringLiteral("stapler"), QStringLiteral("validate"), item}, &status);
    return status;
}

void TestHostileNamesSimulator::signScripted(const QString &item)
{
    m_fixture.job->setCurrentCommand(m_fixture.command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedSignOnly(*m_fixture.job, QUrl::fromLocalFile(item));
    QVERIFY(
        QTest::qWaitFor([this] { return m_fixture.command->answers == 1; }, NotaryJobFixture::runTimeoutMs));
    QVERIFY(m_fixture.waitUntilReady());
}

void TestHostileNamesSimulator::checkRefused(
    const QString &refusal, const QString &item, const QStringList &around, const QByteArray &before)
{
    QVERIFY2(m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    const QString error = m_fixture.command->errorString.value_or(QString());
    QVERIFY2(error.contains(refusal), qPrintable(error));
    QCOMPARE(NotaryJobFixture::entries(QFileInfo(item).path()), around);
    QCOMPARE(treeHash(item), before);
    QCOMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
}

void TestHostileNamesSimulator::submitAs(bool diskImage)
{
    QFETCH(QString, name);
    QFETCH(Place, place);
    QFETCH(QString, refusal);
    QVERIFY(m_fixture.newSubmissionJob("{\"judgingDelaySeconds\": 0}"));
    const QString parent = parentFor(place);
    QString item = sampleApp(parent, name);
    QVERIFY(!item.isEmpty());
    if (place == Place::Link)
        item = linkInstead(item);
    QVERIFY(readOnlyNow(place));
    const QByteArray before = treeHash(item);
    const QStringList around = NotaryJobFixture::entries(parent);
    m_fixture.job->values().setBox(Box::useDiskImage, diskImage);

    QVERIFY(m_fixture.submitScripted(item));
    if (!refusal.isEmpty()) {
        checkRefused(refusal, item, around, before);
        return;
    }
    QVERIFY2(!m_fixture.command->errorNumber,
        qPrintable(m_fixture.command->errorString.value_or(QString()) + m_fixture.log()));
    const QString folder = parent + QLatin1Char('/') + name + QStringLiteral(" - Notarized");
    const QString stapled = QUrl(m_fixture.command->result.value_or(QVariant()).toString()).toLocalFile();
    QVERIFY2(stapled.startsWith(folder + QLatin1Char('/')), qPrintable(stapled));
    QVERIFY(QFileInfo::exists(stapled));
    QCOMPARE(QFileInfo(stapled).suffix(), diskImage ? QStringLiteral("dmg") : QStringLiteral("app"));
    QCOMPARE(treeHash(folder + QLatin1Char('/') + name + QStringLiteral(" - Unmodified Original/") + name
                 + QStringLiteral(".app")),
        before);
    QCOMPARE(staplerValidate(stapled), 0);
}

void TestHostileNamesSimulator::signOnly()
{
    QFETCH(QString, name);
    QFETCH(Place, place);
    QFETCH(QString, refusal);
    QVERIFY(m_fixture.newSubmissionJob());
    const QString parent = parentFor(place);
    QString item = sampleApp(parent, name);
    QVERIFY(!item.isEmpty());
    if (place == Place::Link)
        item = linkInstead(item);
    QVERIFY(readOnlyNow(place));
    const QByteArray before = treeHash(item);
    const QStringList around = NotaryJobFixture::entries(parent);

    signScripted(item);
    if (!refusal.isEmpty()) {
        checkRefused(refusal, item, around, before);
        return;
    }
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    const QString folder = parent + QLatin1Char('/') + name + QStringLiteral(" - Signed");
    int status = -1;
    m_fixture.run(QStringLiteral("/usr/bin/codesign"),
        {QStringLiteral("--verify"), folder + QLatin1Char('/') + name + QStringLiteral(".app")}, &status);
    QCOMPARE(status, 0);
    QCOMPARE(treeHash(folder + QLatin1Char('/') + name + QStringLiteral(" - Unmodified Original/") + name
                 + QStringLiteral(".app")),
        before);
}

void TestHostileNamesSimulator::stapleOnly()
{
    QFETCH(QString, name);
    QFETCH(Place, place);
    QFETCH(QString, refusal);
    QVERIFY(m_fixture.newSubmissionJob());
    const QString parent = parentFor(place);
    // The original beside its accepted copy in "NAME - Submitted", as a submission leaves them
    // (for a name too long for that folder, a folder of a shorter name).
    const QString original = sampleApp(parent, name);
    QVERIFY(!original.isEmpty());
    const QString submitted = parent + QLatin1Char('/')
        + (refusal == tooLongText ? QStringLiteral("Long") : name) + QStringLiteral(" - Submitted");
    QVERIFY(QDir().mkpath(submitted));
    QString copy = submitted + QLatin1Char('/') + name + QStringLiteral(".app");
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), original, copy}), 0);
    int status = -1;
    m_fixture.run(QStringLiteral("/usr/bin/codesign"),
        {QStringLiteral("--sign"), QStringLiteral("Developer ID Application: ") + NotaryJobFixture::identity,
            QStringLiteral("--deep"), QStringLiteral("--options"), QStringLiteral("runtime"),
            QStringLiteral("--timestamp"), copy},
        &status);
    QCOMPARE(status, 0);
    // Uploaded under a short name (the zip of a 255-byte name could not exist); the ticket is the
    // code's, whatever the bundle is called.
    const QString upload = m_fixture.workPath(QStringLiteral("upload/Short%1.app").arg(m_samples));
    QDir().mkpath(QFileInfo(upload).path());
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), copy, upload}), 0);
    QCOMPARE(m_fixture.verdict(m_fixture.upload(upload)), QStringLiteral("success"));
    if (place == Place::Link)
        copy = linkInstead(copy);
    QVERIFY(readOnlyNow(place));
    const QByteArray before = treeHash(original);
    const QByteArray copyBefore = treeHash(copy);
    const QStringList around = NotaryJobFixture::entries(submitted);
    const QStringList aroundFolder = NotaryJobFixture::entries(parent);

    m_fixture.job->setCurrentCommand(m_fixture.command);
    m_fixture.job->setSuppressDialogs(true);
    TestJobs::scriptedStapleOnly(*m_fixture.job, QUrl::fromLocalFile(copy));
    QVERIFY(
        QTest::qWaitFor([this] { return m_fixture.command->answers == 1; }, NotaryJobFixture::runTimeoutMs));
    QVERIFY(m_fixture.waitUntilReady());
    if (refusal == readOnlyText) {
        checkRefused(refusal, copy, around, copyBefore);
        QCOMPARE(treeHash(original), before);
        return;
    }
    QVERIFY2(!m_fixture.command->errorNumber,
        qPrintable(m_fixture.command->errorString.value_or(QString()) + m_fixture.log()));
    if (refusal == tooLongText || place == Place::Link) {
        // Not in a folder of its own name (a link is the item it leads to): stapled where it
        // lies, nothing renamed or moved.
        const QString stapled = place == Place::Link ? std::exchange(m_linkTarget, QString()) : copy;
        QCOMPARE(staplerValidate(stapled), 0);
        QCOMPARE(NotaryJobFixture::entries(parent), aroundFolder);
        QVERIFY(NotaryJobFixture::entries(submitted).contains(QFileInfo(copy).fileName()));
        QCOMPARE(treeHash(original), before);
        return;
    }
    const QString notarized = parent + QLatin1Char('/') + name + QStringLiteral(" - Notarized");
    QCOMPARE(treeHash(notarized + QLatin1Char('/') + name + QStringLiteral(" - Unmodified Original/") + name
                 + QStringLiteral(".app")),
        before);
    QCOMPARE(staplerValidate(notarized + QLatin1Char('/') + name + QStringLiteral(".app")), 0);
}

void TestHostileNamesSimulator::requestInfo()
{
    QFETCH(QString, name);
    QFETCH(Place, place);
    QVERIFY(m_fixture.newJob());
    const QString image =
        m_fixture.makeSample(QStringLiteral("dmg"), true, m_fixture.workPath(QStringLiteral("up")));
    const QString uuid = m_fixture.upload(image);
    QCOMPARE(m_fixture.verdict(uuid), QStringLiteral("success"));
    // The request file in a folder of the row's name.
    const QString folder = parentFor(place) + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(folder));
    QString file = folder + QStringLiteral("/RequestUUID.txt");
    QFile request(file);
    QVERIFY(request.open(QIODevice::WriteOnly));
    request.write((uuid + QStringLiteral("\n")).toUtf8());
    request.close();
    if (place == Place::Link)
        file = linkInstead(file);
    QVERIFY(readOnlyNow(place));
    const QByteArray before = treeHash(folder);
    m_fixture.window->panelAnswer = {QUrl::fromLocalFile(file)};

    TestJobs::doInfoForUUIDInFile(*m_fixture.job);
    QVERIFY(m_fixture.waitUntilIdle());
    QTRY_COMPARE(m_fixture.job->statusString(), JobContext::readyStatus);
    QVERIFY2(m_fixture.log().contains(QStringLiteral("Status: success")), qPrintable(m_fixture.log()));
    QVERIFY(m_fixture.log().contains(uuid));
    QCOMPARE(treeHash(folder), before);
}

void TestHostileNamesSimulator::entitlementsFile()
{
    QFETCH(QString, name);
    QFETCH(Place, place);
    QVERIFY(m_fixture.newSubmissionJob());
    const QString app = sampleApp(m_fixture.items(), QStringLiteral("Entitled"));
    QVERIFY(!app.isEmpty());
    PropertyList extra = PropertyList::dictionary();
    extra.insert(QStringLiteral("com.apple.security.application-groups"),
        PropertyList(QList<PropertyList>{PropertyList(QStringLiteral("group.hostile"))}));
    // "NAME.plist": a 255-byte name loses bytes to the extension.
    const QString base = name.toUtf8().size() > 240 ? name.left(name.size() - 6) : name;
    QString file = parentFor(place) + QLatin1Char('/') + base + QStringLiteral(".plist");
    QFile plist(file);
    QVERIFY(plist.open(QIODevice::WriteOnly));
    plist.write(extra.toXml());
    plist.close();
    if (place == Place::Link)
        file = linkInstead(file);
    QVERIFY(readOnlyNow(place));
    const QByteArray before = treeHash(file);
    m_fixture.job->setExtraEntitlementsURL(QUrl::fromLocalFile(file));

    signScripted(app);
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    const Result<PropertyList> saved =
        PropertyList::readFile(m_fixture.items() + QStringLiteral("/Entitled - Signed/Entitlements.plist"));
    QVERIFY(saved);
    QCOMPARE(saved->value(QStringLiteral("com.apple.security.application-groups")),
        extra.value(QStringLiteral("com.apple.security.application-groups")));
    QCOMPARE(treeHash(file), before);
}

void TestHostileNamesSimulator::workingFolder()
{
    QFETCH(QString, name);
    QFETCH(Place, place);
    QFETCH(QString, refusal);
    QVERIFY(m_fixture.newSubmissionJob());
    // The item's own name is plain; the folder holding it has the row's name.
    QString folder = parentFor(place) + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(folder));
    const QString item = sampleApp(folder, QStringLiteral("Plain"));
    QVERIFY(!item.isEmpty());
    if (place == Place::Link) {
        folder = linkInstead(folder);
        QVERIFY(!folder.isEmpty());
        m_linkTarget.clear(); // the folder it leads to is where the working folder belongs
    }
    QVERIFY(readOnlyNow(place));
    const QString chosen = folder + QStringLiteral("/Plain.app");
    const QByteArray before = treeHash(chosen);
    const QStringList around = NotaryJobFixture::entries(folder);

    signScripted(chosen);
    if (!refusal.isEmpty()) {
        checkRefused(refusal, chosen, around, before);
        return;
    }
    QVERIFY2(!m_fixture.command->errorNumber, qPrintable(m_fixture.log()));
    QCOMPARE(
        treeHash(folder + QStringLiteral("/Plain - Signed/Plain - Unmodified Original/Plain.app")), before);
}

int main(int argc, char *argv[])
{
    // First, while this process has one thread: its mounts are its own.
    QString error;
    if (!PrivateMounts::enter(&error))
        qWarning("no mount namespace of our own, so no read-only folder: %s", qPrintable(error));
    QCoreApplication application(argc, argv);
    TestHostileNamesSimulator test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile_names_simulator.moc"
