// Signatures of the simulator: codesign, spctl, productsign, stapler, the notary rules and the
// sample items they work on.
#include "BundleLayout.h"
#include "CodeSigner.h"
#include "DiskImage.h"
#include "FlatPackage.h"
#include "IdentityLookup.h"
#include "MachO.h"
#include "SampleBuilder.h"
#include "Signature.h"
#include "SimEnvironment.h"
#include "ToolRun.h"
#include "TreeHash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <thread>

namespace {

// The same ten characters stand in parentheses in both identity names below, and
// signInsideOutThenVerify expects them back as the signature's team identifier. The judging calls
// pass this value as the account's team, so the three constants have to change together.
const QString Team = QStringLiteral("AB12CD34EF");
const QString ApplicationIdentity = QStringLiteral("Developer ID Application: Jane Doe (AB12CD34EF)");
const QString InstallerIdentity = QStringLiteral("Developer ID Installer: Jane Doe (AB12CD34EF)");
// signInsideOutThenVerify compares these bytes with what is read back from the signature, so a
// change in spacing or a rewrite of the XML while signing would show up there.
const QByteArray PlainEntitlements =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>com.apple.security.cs.allow-jit</key><true/></dict></plist>\n";
// Feeds the one notary rule that depends on entitlements: an executable that asks for
// get-task-allow is turned down even when its signature meets the other rules.
const QByteArray DebugEntitlements =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>com.apple.security.get-task-allow</key><true/></dict></plist>\n";

// Nested code of the "app" sample in the order Kestrane signs it (innermost first).
const QStringList AppMembers{QStringLiteral("Contents/Library/LoginItems/%1 Launcher.app"),
    QStringLiteral("Contents/Helpers/%1 Helper.app"), QStringLiteral("Contents/Helpers/sample-tool"),
    QStringLiteral("Contents/Frameworks/libsample.dylib"),
    QStringLiteral("Contents/Frameworks/SampleKit.framework/Versions/A")};

// A file that can't be opened gives the same empty array as an empty file. Tests that care about
// the difference check that the file exists first.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so an existing file is replaced as a whole but keeps its
// permissions. The parent folder must exist already, and a new file gets no execute bit.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives one hash for a file or a whole folder, so that a test can show that a refused command
// changed nothing. For a folder it mixes in the full path of each entry, so two digests compare
// only when both were taken at the same location. Permissions and extended attributes are not part
// of it.
QByteArray treeDigest(const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (QFileInfo(path).isFile())
        return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
    // Hidden and system entries are included so that a stray dot file or a dangling link changes
    // the digest too. Links to folders are listed but not entered, as FollowSymlinks is not set,
    // so the content behind a framework's Versions/Current is not hashed twice.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext())
        entries.append(it.next());
    // QDirIterator promises no order. Without sorting, the same folder could give two different
    // digests.
    entries.sort();
    for (const QString &entry : entries) {
        hash.addData(entry.toUtf8());
        // isFile() follows links, so a link to a file would pass that test alone. The second
        // condition keeps such a link down to its path.
        if (QFileInfo(entry).isFile() && !QFileInfo(entry).isSymLink())
            hash.addData(readFile(entry));
    }
    return hash.result();
}

// The library signs with any identity; the tools refuse an Installer one for code.
SigningIdentity keychainIdentity(const QString &name)
{
    // The purpose follows from the name: one that contains "Installer" is looked up for packages,
    // others for code. This is how judgeAppliesTheNotaryRules gets an Installer identity to put on
    // a binary, which the codesign tool would refuse. The name must be found, as value() is taken
    // without a check.
    return IdentityLookup::find(name,
        name.contains(QLatin1String("Installer")) ? IdentityLookup::Purpose::PackageSigning
                                                  : IdentityLookup::Purpose::CodeSigning)
        .value();
}

QString fileDescription(const QString &path)
{
    // Asks the system's own file program, so the fixtures are checked by something other than the
    // MachO parser under test. With -b the answer leaves out the file name, so it begins with the
    // type, as productsignSignsACopy needs for its startsWith check.
    const ToolRun run = runProgram(QStringLiteral("/usr/bin/file"), {QStringLiteral("-b"), path});
    return QString::fromUtf8(run.out).trimmed();
}

// A stand-in for the notary service's ticket look-up, recorded in STATE/service.json as the
// real service is, so that `stapler` and `spctl` reach it.
class TicketServer {
public:
    // The order matters: the route is set before the server runs, and the port is bound before
    // service.json is written, because the file has to name the port that the system picked. A
    // tool started after the constructor returns can therefore find the server.
    explicit TicketServer(const QString &stateFolder)
    {
        // The pattern takes lower-case hex digits, and the captured group is the hash that was
        // asked for. The reply carries the whole ticket in base64, including hashes other than the
        // one requested.
        m_server.Get(
            R"(/tickets/([0-9a-f]+))", [this](const httplib::Request &request, httplib::Response &response) {
                const QString hash = QString::fromStdString(request.matches[1].str());
                // Until issue() is called the ticket is default-constructed. The "no ticket
                // issued" row of staplerRefusals counts on this branch: stapler turns the 404 into
                // its "Record not found" message.
                if (!m_ticket.covers(hash)) {
                    response.status = 404;
                    response.set_content(R"({"message":"not found"})", "application/json");
                    return;
                }
                const QJsonObject body{
                    {QStringLiteral("ticket"), QString::fromLatin1(m_ticket.toBytes().toBase64())}};
                response.set_content(QJsonDocument(body).toJson().toStdString(), "application/json");
            });
        // Any free port on the loopback address will do, so parallel test runs don't fight over a
        // fixed one.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until the server is stopped, so it needs a thread of its own
        // while the test goes on to run the tools.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        writeFile(stateFolder + QStringLiteral("/service.json"),
            QJsonDocument(QJsonObject{{QStringLiteral("port"), m_port}, {QStringLiteral("pid"), 0}})
                .toJson());
        m_stateFolder = stateFolder;
    }
    ~TicketServer()
    {
        // stop() makes listen_after_bind() return, which lets join() finish. The join can't be
        // left out, because destroying a std::thread that is still joinable ends the program.
        // Removing service.json afterwards is what tells later tool runs that no service can be
        // asked.
        m_server.stop();
        m_thread.join();
        QFile::remove(m_stateFolder + QStringLiteral("/service.json"));
    }
    // Replaces the whole ticket, so hashes from an earlier call are no longer covered. Call it
    // before starting a tool that asks the server, since the route handler reads the ticket on
    // another thread.
    void issue(const QStringList &hashes)
    {
        m_ticket = Signature::Ticket{QStringLiteral("0000-test"), QDateTime::currentDateTimeUtc(), hashes};
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    Signature::Ticket m_ticket;
    QString m_stateFolder;
    int m_port = 0;
};

} // namespace

// The tests mix two ways in: they run the simulator's tools as separate processes, and they call
// the library behind them directly to check the outcome. They run one after another in one process
// and share the state folder under m_root, so a test that leaves a scenario file, a service record
// or an attached volume there would influence the next one.
class SimSigningTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each data row as well as before each plain test, so every row
    // starts with an empty work folder.
    void init();

    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, and the test then runs once for each row. Renaming one of a pair means renaming the
    // other.
    void machOFixturesClassifiedByFile_data();
    void machOFixturesClassifiedByFile();
    void machOMagicIsNotFooled_data();
    void machOMagicIsNotFooled();

    void signInsideOutThenVerify();
    void codesignRefusals_data();
    void codesignRefusals();
    void deepAndForceSigning();
    void codesignIdentityMatching_data();
    void codesignIdentityMatching();
    void signsBundleWithScriptExecutable();
    void codesignRefusesDetritus_data();
    void codesignRefusesDetritus();
    void codesignScenarioFailures_data();
    void codesignScenarioFailures();
    void tamperingBreaksTheSeal_data();
    void tamperingBreaksTheSeal();

    void judgeAppliesTheNotaryRules_data();
    void judgeAppliesTheNotaryRules();
    void judgeReportsBrokenBundleSeal();
    void judgePackagesAndImages();
    void containersWithSignedContents_data();
    void containersWithSignedContents();

    void spctlVerdicts_data();
    void spctlVerdicts();
    void spctlTrustsTheTicketOfAnAttachedImage_data();
    void spctlTrustsTheTicketOfAnAttachedImage();
    void pkgutilExpandsThePackage();
    void productsignSignsACopy();
    void productsignRefusesOtherIdentities_data();
    void productsignRefusesOtherIdentities();
    void staplerRefusals_data();
    void staplerRefusals();
    void staplerStoresTheTicketWhereSpctlFindsIt_data();
    void staplerStoresTheTicketWhereSpctlFindsIt();

    void samplesWithAwkwardNames_data();
    void samplesWithAwkwardNames();

private:
    // Returns an empty string if the sample can't be built, after printing the reason.
    QString sample(SampleBuilder::Kind kind, const QString &name = QString());
    // Returns an empty string if one of the signing steps fails, so callers can check the result
    // with isEmpty().
    QString signedApp(const QString &name = QStringLiteral("My App"));
    ToolRun tool(const QString &name, const QStringList &arguments) const;
    ToolRun codesign(const QStringList &extra, const QString &path) const;
    static SigningOptions options(const QString &identity = ApplicationIdentity);

    // Lives for the whole run and stands in for the system's root folder: it holds the state
    // folder, and disk images are attached below its Volumes folder.
    QTemporaryDir m_root;
    // Holds what a single test builds. Several tests judge this whole folder, so unsigned code
    // left in it would make their verdict a rejection.
    std::unique_ptr<QTemporaryDir> m_work;
};

void SimSigningTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir().mkpath(m_root.path() + QStringLiteral("/state"));
    // Set in this process so that both sides agree: the library calls made here read the variables
    // directly, and the tools inherit them as child processes. They have to be in place before the
    // first test touches the scenario file or starts a tool.
    qputenv("KESTRANE_SYSTEM_ROOT", m_root.path().toUtf8());
    qputenv("KESTRANE_SIM_STATE", (m_root.path() + QStringLiteral("/state")).toUtf8());
}

void SimSigningTest::init()
{
    // Assigning the new object destroys the previous one, and with it the folder and files of the
    // test before.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

QString SimSigningTest::sample(SampleBuilder::Kind kind, const QString &name)
{
    // The builder returns either a path or an error. The error is only printed here, so the test
    // itself fails at the first step that uses the empty path.
    const auto path = SampleBuilder::build(kind, m_work->path(), name);
    if (!path)
        qWarning() << path.error();
    return path ? path.value() : QString();
}

SigningOptions SimSigningTest::options(const QString &identity)
{
    // Meets each notary rule of judgeAppliesTheNotaryRules for the default identity: hardened
    // runtime, secure timestamp and a digest stronger than SHA-1. These are the same choices that
    // codesign() passes as flags, so code signed either way can be judged alike.
    SigningOptions result;
    result.identity = keychainIdentity(identity);
    result.runtime = true;
    result.timestamp = true;
    result.digestAlgorithms = {QStringLiteral("sha1"), QStringLiteral("sha256")};
    return result;
}

ToolRun SimSigningTest::tool(const QString &name, const QStringList &arguments) const
{
    return runProgram(simulatorProgram(name), arguments);
}

ToolRun SimSigningTest::codesign(const QStringList &extra, const QString &path) const
{
    // The extra arguments go in front of the fixed ones and the path comes last, so an option with
    // a value, such as --entitlements and its file, must be passed as two neighbouring entries.
    // The identity is fixed here; tests that need another one, or fewer options, call tool()
    // themselves.
    return tool(QStringLiteral("codesign"),
        extra
            + QStringList{QStringLiteral("-o"), QStringLiteral("runtime"), QStringLiteral("--timestamp"),
                QStringLiteral("--verbose=4"), QStringLiteral("-s"), ApplicationIdentity,
                QStringLiteral("--digest-algorithm=sha1,sha256"), path});
}

// Signs the application sample inside-out with the codesign tool, the way Kestrane does.
QString SimSigningTest::signedApp(const QString &name)
{
    // The members come first and the application last, because the application's seal records the
    // signatures of its nested code. Signing it earlier is refused, as the "nested code unsigned"
    // row of codesignRefusals shows.
    const QString app = sample(SampleBuilder::Kind::Application, name);
    // replace() changes a string in place, so it works on a copy and leaves the "%1" in the shared
    // list for the next caller. For the name "My App" the first member becomes
    // "Contents/Library/LoginItems/My App Launcher.app".
    for (const QString &member : AppMembers) {
        const ToolRun run =
            codesign({}, app + QLatin1Char('/') + QString(member).replace(QStringLiteral("%1"), name));
        if (run.status != 0) {
            qWarning() << run.err;
            return QString();
        }
    }
    return codesign({}, app).status == 0 ? app : QString();
}

void SimSigningTest::machOFixturesClassifiedByFile_data()
{
    // The expected texts are fragments that must occur in the description, not complete answers,
    // because the file program puts further words around them, for example when it describes the
    // slices of a universal binary.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sign");
    QTest::addColumn<QStringList>("expected");
    const QString x86 = QStringLiteral("x86_64");
    const QString arm = QStringLiteral("arm64");
    QTest::newRow("thin x86_64 executable") << MachO::buildThin(x86, MachO::FileType::Executable) << false
                                            << QStringList{QStringLiteral("Mach-O 64-bit x86_64 executable")};
    QTest::newRow("thin arm64 executable") << MachO::buildThin(arm, MachO::FileType::Executable) << false
                                           << QStringList{QStringLiteral("Mach-O 64-bit arm64 executable")};
    QTest::newRow("dynamic library") << MachO::buildThin(arm, MachO::FileType::DynamicLibrary) << false
                                     << QStringList{
                                            QStringLiteral("arm64 dynamically linked shared library")};
    QTest::newRow("loadable bundle") << MachO::buildThin(x86, MachO::FileType::Bundle) << false
                                     << QStringList{QStringLiteral("Mach-O 64-bit x86_64 bundle")};
    // A universal binary is described by a summary and then by each slice, so the count and the
    // two architectures are looked for separately.
    const QStringList universal{QStringLiteral("Mach-O universal binary with 2 architectures"),
        QStringLiteral("x86_64 executable"), QStringLiteral("arm64 executable")};
    QTest::newRow("universal") << MachO::buildUniversal({x86, arm}, MachO::FileType::Executable) << false
                               << universal;
    // The signed rows expect the same description as the unsigned ones: adding a signature must
    // leave a file that still reads as the same kind of Mach-O.
    QTest::newRow("universal, signed")
        << MachO::buildUniversal({x86, arm}, MachO::FileType::Executable) << true << universal;
    QTest::newRow("thin, signed") << MachO::buildThin(x86, MachO::FileType::Executable) << true
                                  << QStringList{QStringLiteral("Mach-O 64-bit x86_64 executable")};
}

void SimSigningTest::machOFixturesClassifiedByFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sign);
    QFETCH(QStringList, expected);
    const QString path = m_work->path() + QStringLiteral("/binary");
    QVERIFY(writeFile(path, bytes));
    // Signs the file in place, so the description and the parse below see the signed bytes, while
    // the variable "bytes" still holds the unsigned ones.
    if (sign)
        QVERIFY(CodeSigner(options()).sign(path).ok());
    const QString description = fileDescription(path);
    for (const QString &part : expected)
        QVERIFY2(description.contains(part), qPrintable(description));
    const auto layout = MachO::parse(readFile(path));
    QVERIFY(layout.ok());
    // The first four bytes are the big-endian magic of a universal binary. Signing must keep that
    // form, so the parser's answer for the file on disk is compared with the magic of the unsigned
    // input.
    QCOMPARE(layout->universal, bytes.startsWith("\xca\xfe\xba\xbe"));
}

void SimSigningTest::machOMagicIsNotFooled_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("parses");
    // Java class files begin with the same four bytes as universal binaries. Read as a slice
    // count, the next four give 0x34, or 52 slices, whose 20-byte records would need 8 + 52 * 20 =
    // 1048 bytes. This input has 72, so the parser must turn it down.
    QTest::newRow("java class file") << QByteArray::fromHex("cafebabe00000034") + QByteArray(64, '\0')
                                     << false;
    // Announces two slices, which needs 8 + 2 * 20 = 48 bytes of header, but just 20 bytes are
    // there.
    QTest::newRow("universal header cut short")
        << QByteArray::fromHex("cafebabe00000002") + QByteArray(12, '\0') << false;
    // The header is complete at 8 + 20 = 28 bytes, yet its one record puts the slice at offset
    // 0x4000 with a length of 0x4000. The file ends long before that, so the bounds have to be
    // checked against its size.
    QTest::newRow("slice beyond the file")
        << QByteArray::fromHex("cafebabe00000001010000070000000300004000000040000000000e") << false;
    QTest::newRow("shell script") << QByteArray("#!/bin/sh\necho hi\n") << false;
    // 32 bytes are exactly one 64-bit Mach-O header. This row marks the lower limit: the header
    // alone is enough for parse() to succeed.
    QTest::newRow("thin header only")
        << MachO::buildThin(QStringLiteral("arm64"), MachO::FileType::Executable).left(32) << true;
}

void SimSigningTest::machOMagicIsNotFooled()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, parses);
    QCOMPARE(MachO::parse(bytes).ok(), parses);
}

void SimSigningTest::signInsideOutThenVerify()
{
    // A name with non-ASCII letters and a space runs through paths, arguments and messages. The
    // identifier expected below shows how it is folded: "Ünïcode App" becomes "unicode-app".
    const QString name = QStringLiteral("Ünïcode App");
    const QString app = sample(SampleBuilder::Kind::Application, name);
    const QString entitlements = m_work->path() + QStringLiteral("/Entitlements.plist");
    QVERIFY(writeFile(entitlements, PlainEntitlements));
    for (const QString &member : AppMembers) {
        const ToolRun run = codesign({QStringLiteral("--entitlements"), entitlements},
            app + QLatin1Char('/') + QString(member).replace(QStringLiteral("%1"), name));
        QVERIFY2(run.status == 0, run.err.constData());
    }
    const ToolRun main = codesign({QStringLiteral("--entitlements"), entitlements}, app);
    QCOMPARE(main.status, 0);
    // codesign reports success on the error stream, and the whole line is compared. It shows the
    // kind of item, the architectures in slice order and the identifier.
    QCOMPARE(QString::fromUtf8(main.err).trimmed(),
        app
            + QStringLiteral(": signed app bundle with Mach-O universal (x86_64 arm64) "
                             "[org.kestrane.sample.unicode-app]"));

    // The seal is checked through the library first, which can name the failures, and then through
    // the tool, so both have to agree on the same bundle.
    const Signature::Verification verification = Signature::verify(app);
    QVERIFY2(verification.valid, qPrintable(verification.failures.join(QLatin1Char('\n'))));
    QCOMPARE(
        tool(QStringLiteral("codesign"), {QStringLiteral("--verify"), QStringLiteral("--deep"), app}).status,
        0);

    const Signature::CodeSignature signature = Signature::read(app);
    QCOMPARE(signature.architectures(), (QStringList{QStringLiteral("x86_64"), QStringLiteral("arm64")}));
    // Each architecture has code of its own and so a code directory hash of its own. A ticket that
    // listed just one of them would leave the other uncovered.
    QVERIFY(signature.slices[0].cdhash != signature.slices[1].cdhash);
    // The slice returned by main() represents the whole item: its hash is the one that
    // staplingHash() must return at the end of this test.
    const Signature::SliceSignature &first = *signature.main();
    QCOMPARE(first.authority, ApplicationIdentity);
    QCOMPARE(first.teamIdentifier, Team);
    QVERIFY(first.hasRuntime());
    QVERIFY(first.hasSecureTimestamp());
    QVERIFY(!first.onlyWeakDigest());
    QCOMPARE(first.entitlements, PlainEntitlements);
    QVERIFY(QFileInfo::exists(app + QStringLiteral("/Contents/_CodeSignature/CodeResources")));
    QVERIFY(QFileInfo::exists(app
        + QStringLiteral(
            "/Contents/Frameworks/SampleKit.framework/Versions/A/_CodeSignature/CodeResources")));

    // The whole work folder is judged, including the entitlements file next to the application.
    // That file is not code and must not lead to an issue.
    const Signature::Judgement judgement = Signature::judgeTree(m_work->path(), {Team});
    QVERIFY(judgement.accepted());
    // Every Mach-O slice of the application: 2 + 2 (helper) + 1 (launcher) + 1 (tool) + 1 + 2.
    QCOMPARE(judgement.ticketContents.size(), 9);
    QVERIFY(judgement.cdhashes().contains(first.cdhash));
    QCOMPARE(Signature::staplingHash(app).value(), first.cdhash);
}

void SimSigningTest::codesignRefusals_data()
{
    // The first two flags pick the starting state. Both true means a fully signed application, the
    // first alone means signed members in an unsigned application, and neither means nothing is
    // signed.
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("signMembersFirst");
    QTest::addColumn<bool>("signTwice");
    QTest::addColumn<QString>("expected");
    QTest::newRow("identity not in the keychain")
        << QStringLiteral("Developer ID Application: Nobody") << true << false
        << QStringLiteral("Developer ID Application: Nobody: no identity found");
    // "APP" stands for the path of the application, which is known only when the test runs. The
    // text stops after "Contents/" because the test compares just the start of the message, so the
    // row doesn't depend on which nested item is reported first.
    QTest::newRow("nested code unsigned, no --deep")
        << ApplicationIdentity << false << false
        << QStringLiteral("APP: code object is not signed at all\nIn subcomponent: APP/Contents/");
    QTest::newRow("already signed, no --force")
        << ApplicationIdentity << true << true << QStringLiteral("APP: is already signed");
}

void SimSigningTest::codesignRefusals()
{
    QFETCH(QString, identity);
    QFETCH(bool, signMembersFirst);
    QFETCH(bool, signTwice);
    QFETCH(QString, expected);
    // For the "already signed" row signedApp() supplies the first signature, and the run further
    // down is the second one.
    const QString app = signMembersFirst && signTwice
        ? signedApp()
        : sample(SampleBuilder::Kind::Application, QStringLiteral("My App"));
    QVERIFY(!app.isEmpty());
    // With the members signed, unsigned nested code can't be the cause of the refusal. What
    // remains is the identity that isn't in the keychain.
    if (signMembersFirst && !signTwice) {
        for (const QString &member : AppMembers)
            QCOMPARE(codesign({},
                         app + QLatin1Char('/')
                             + QString(member).replace(QStringLiteral("%1"), QStringLiteral("My App")))
                         .status,
                0);
    }
    // A refusal has to leave the application as it was, so its paths and contents are hashed
    // before the run and compared after it.
    const QByteArray before = treeDigest(app);
    const ToolRun run = tool(QStringLiteral("codesign"),
        {QStringLiteral("-o"), QStringLiteral("runtime"), QStringLiteral("--timestamp"), QStringLiteral("-s"),
            identity, app});
    QCOMPARE(run.status, 1);
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.startsWith(QString(expected).replace(QStringLiteral("APP"), app)), qPrintable(err));
    QCOMPARE(treeDigest(app), before);
}

// A row with an empty scenario uses the simulator's standard keychain. The scenario defined here
// replaces it with two Application identities, the name of one being the beginning of the other's.
void SimSigningTest::codesignIdentityMatching_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("refusal"); // empty: signs
    const QByteArray twoApplications = R"json({"keychain": {"identities": [
        {"commonName": "Developer ID Application: Jane Doe (AB12CD34EF)", "sha1": "4F3A9C1D2B7E8A6F5C0D1E2F3A4B5C6D7E8F9A0B", "team": "AB12CD34EF"},
        {"commonName": "Developer ID Application: Jane Doe (AB12CD34EF) Old", "sha1": "1111111111111111111111111111111111111111", "team": "AB12CD34EF"}]}})json";
    QTest::newRow("full name") << QByteArray() << ApplicationIdentity << QString();
    // Identities can be given by their SHA-1 as well as by name, and the letter case of the hex
    // digits must not matter.
    QTest::newRow("SHA-1 in lower case")
        << QByteArray() << QStringLiteral("4f3a9c1d2b7e8a6f5c0d1e2f3a4b5c6d7e8f9a0b") << QString();
    QTest::newRow("unique prefix") << QByteArray() << QStringLiteral("Developer ID Application") << QString();
    // This prefix fits the Installer identity too, but that one can't sign code and so isn't
    // counted. One candidate remains, and the row signs.
    QTest::newRow("prefix shared with the Installer identity")
        << QByteArray() << QStringLiteral("Developer ID") << QString();
    // The text occurs within the names but not at their start, so it must not match.
    QTest::newRow("substring that is no prefix")
        << QByteArray() << QStringLiteral("Jane Doe") << QStringLiteral("Jane Doe: no identity found");
    QTest::newRow("Installer identity")
        << QByteArray() << InstallerIdentity << InstallerIdentity + QStringLiteral(": no identity found");
    // Both identities begin with this text, so the tool has to name both instead of picking one.
    // arg() fills the two "%1" places with the same name, and the expected text ends before the
    // keychain's path.
    QTest::newRow("ambiguous prefix")
        << twoApplications << QStringLiteral("Developer ID Application: Jane")
        << QStringLiteral("Developer ID Application: Jane: ambiguous (matches \"%1\" and \"%1 Old\" in ")
               .arg(ApplicationIdentity);
    // A complete match wins over a mere prefix. Without that rule, this identity could not be
    // chosen by name as long as the longer one existed.
    QTest::newRow("full name that prefixes another") << twoApplications << ApplicationIdentity << QString();
}

void SimSigningTest::codesignIdentityMatching()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, identity);
    QFETCH(QString, refusal);
    const QString binary = m_work->path() + QStringLiteral("/tool");
    QVERIFY(writeFile(binary, MachO::buildThin(QStringLiteral("x86_64"), MachO::FileType::Executable)));
    // The scenario file lives in the state folder shared by the whole run, so one left behind by
    // an earlier test is cleared before the row sets its own or goes without.
    QFile::remove(SimEnvironment::scenarioPath());
    if (!scenario.isEmpty())
        QVERIFY(writeFile(SimEnvironment::scenarioPath(), scenario));
    const ToolRun run = tool(QStringLiteral("codesign"), {QStringLiteral("-s"), identity, binary});
    // Removed before the checks and not after them, because a failing QCOMPARE returns from the
    // function at once and would leave the scenario in force for later tests.
    QFile::remove(SimEnvironment::scenarioPath());
    QCOMPARE(run.status, refusal.isEmpty() ? 0 : 1);
    // An empty refusal matches any text, so for rows that sign, the exit status and the signature
    // read back from the file are what decides.
    QVERIFY2(QString::fromUtf8(run.err).startsWith(refusal), run.err.constData());
    QCOMPARE(Signature::read(binary).isSigned, refusal.isEmpty());
}

void SimSigningTest::signsBundleWithScriptExecutable()
{
    const QString app = sample(SampleBuilder::Kind::Application, QStringLiteral("Scripted"));
    QVERIFY(!app.isEmpty());
    const QString executable = app + QStringLiteral("/Contents/MacOS/Scripted");
    // Puts a shell script in place of the Mach-O main executable, to show that a bundle without
    // machine code at its centre can be signed, judged and stapled.
    QFile::remove(executable);
    QVERIFY(writeFile(executable, "#!/bin/sh\necho scripted\n"));
    // The removed file took its execute bit with it, and the new one is created without it, so the
    // bit has to be set again.
    QVERIFY(QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner));

    // --deep is needed because the helpers, tool and libraries inside the sample are still
    // unsigned.
    const ToolRun run = codesign({QStringLiteral("--deep")}, app);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.err.contains("signed app bundle with generic ["), run.err.constData());
    QCOMPARE(tool(QStringLiteral("codesign"), {QStringLiteral("--verify"), app}).status, 0);
    QVERIFY(Signature::staplingHash(app).ok());
    QVERIFY(Signature::judgeTree(m_work->path(), {Team}).accepted());

    // The script must be sealed like machine code. Changing its text has to break the signature
    // for codesign and for the notary's judgement alike.
    QVERIFY(writeFile(executable, "#!/bin/sh\necho changed\n"));
    const ToolRun broken = tool(QStringLiteral("codesign"), {QStringLiteral("--verify"), app});
    QCOMPARE(broken.status, 1);
    QVERIFY2(broken.err.contains("invalid signature"), broken.err.constData());
    QVERIFY(!Signature::judgeTree(m_work->path(), {Team}).accepted());
}

void SimSigningTest::codesignRefusesDetritus_data()
{
    // The rows place an attribute on a resource, on the bundle folder and on the main executable,
    // so the search must cover the item itself as well as what lies inside it.
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("where"); // inside the application, or "" for the item itself
    QTest::newRow("resource fork inside")
        << QStringLiteral("com.apple.ResourceFork") << QStringLiteral("Contents/Resources/Credits.rtf");
    QTest::newRow("Finder info on the bundle") << QStringLiteral("com.apple.FinderInfo") << QString();
    QTest::newRow("quarantine on the executable")
        << QStringLiteral("com.apple.quarantine") << QStringLiteral("Contents/MacOS/My App");
}

void SimSigningTest::codesignRefusesDetritus()
{
    QFETCH(QString, attribute);
    QFETCH(QString, where);
    const QString app = sample(SampleBuilder::Kind::Application, QStringLiteral("My App"));
    QVERIFY(!app.isEmpty());
    const QString target = where.isEmpty() ? app : app + QLatin1Char('/') + where;
    QVERIFY(QFileInfo::exists(target));
    // The value is arbitrary: the refusal depends on the attribute being there, not on what it
    // holds.
    const ToolRun written =
        tool(QStringLiteral("xattr"), {QStringLiteral("-w"), attribute, QStringLiteral("value"), target});
    QCOMPARE(written.status, 0);
    const QByteArray before = treeDigest(app);
    const ToolRun refused = codesign({QStringLiteral("--deep")}, app);
    QCOMPARE(refused.status, 1);
    QCOMPARE(QString::fromUtf8(refused.err),
        app + QStringLiteral(": resource fork, Finder information, or similar detritus not allowed\n"));
    QCOMPARE(treeDigest(app), before);

    // Clears the attributes through the whole bundle, with -s so that links themselves are handled
    // and not their targets. That the same signing command then succeeds shows that the attribute
    // was the sole obstacle.
    QCOMPARE(
        tool(QStringLiteral("xattr"), {QStringLiteral("-r"), QStringLiteral("-c"), QStringLiteral("-s"), app})
            .status,
        0);
    QCOMPARE(codesign({QStringLiteral("--deep")}, app).status, 0);
}

void SimSigningTest::deepAndForceSigning()
{
    const QString app = sample(SampleBuilder::Kind::Application, QStringLiteral("My App"));
    QCOMPARE(codesign({QStringLiteral("--deep")}, app).status, 0);
    QVERIFY(Signature::verify(app, true).valid);
    QVERIFY(Signature::judgeTree(m_work->path(), {Team}).accepted());

    // This variable hides the member function tool() for the rest of the test. codesign() is not
    // affected.
    const QString tool = app + QStringLiteral("/Contents/Helpers/sample-tool");
    // Without --force a signed item is refused, as codesignRefusals shows. codesign() passes the
    // same options as in the --deep run above, and that keeps the new signature equal to the
    // sealed one.
    const ToolRun forced = codesign({QStringLiteral("--force")}, tool);
    QCOMPARE(forced.status, 0);
    QVERIFY(forced.err.contains(": replacing existing signature"));
    // The forced signature is the same code directory, so the seal of the app still holds.
    QVERIFY(Signature::verify(app).valid);
}

void SimSigningTest::codesignScenarioFailures_data()
{
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<int>("failingMember"); // index into AppMembers
    // Index 2 of AppMembers is the sample-tool, which the pattern picks out by its path, wherever
    // it comes in the order of calls.
    QTest::newRow("path pattern") << QByteArray(
        R"({"tool":"codesign","pathPattern":"*/sample-tool","status":5,"stderr":"boom"})")
                                  << 2;
    // Calls are counted from 1, so the fourth one falls on index 3 of AppMembers, the dynamic
    // library.
    QTest::newRow("fourth call") << QByteArray(R"({"tool":"codesign","call":4,"status":5,"stderr":"boom"})")
                                 << 3;
}

void SimSigningTest::codesignScenarioFailures()
{
    QFETCH(QByteArray, rule);
    QFETCH(int, failingMember);
    const QString app = sample(SampleBuilder::Kind::Application, QStringLiteral("My App"));
    const QString scenario = SimEnvironment::scenarioPath();
    QVERIFY(writeFile(scenario, R"({"toolFailures":[)" + rule + "]}"));
    // A rule with "call" depends on how many times the tool has run, so counts from earlier tests
    // must be dropped. Otherwise the fourth run of this loop would not be the fourth one counted.
    SimEnvironment::clearCounters();
    for (qsizetype i = 0; i < AppMembers.size(); ++i) {
        const QString member = app + QLatin1Char('/')
            + QString(AppMembers[i]).replace(QStringLiteral("%1"), QStringLiteral("My App"));
        const ToolRun run = codesign({}, member);
        // Just the chosen member may fail, with the status from the rule, and it must stay
        // unsigned. The members after it are signed as usual, so a rule hits the one run it
        // describes and doesn't stop the tool for good.
        QCOMPARE(run.status, i == failingMember ? 5 : 0);
        QCOMPARE(Signature::read(member).isSigned, i != failingMember);
        if (i == failingMember)
            QCOMPARE(run.err, QByteArray("boom\n"));
    }
    // The state folder outlives this test, so the rule has to go before other tests run codesign.
    QVERIFY(QFile::remove(scenario));
}

void SimSigningTest::tamperingBreaksTheSeal_data()
{
    // "change" names a step in the chain of branches in the test, and an empty "expected" means
    // that the signature has to survive it. As in codesignRefusals, "APP" is replaced by the
    // application's path.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");
    QTest::newRow("resource modified")
        << QStringLiteral("modify") << QStringLiteral("file modified: APP/Contents/Resources/Credits.rtf");
    QTest::newRow("file added") << QStringLiteral("add")
                                << QStringLiteral("file added: APP/Contents/Resources/extra.txt");
    QTest::newRow("file removed") << QStringLiteral("remove")
                                  << QStringLiteral("file missing: APP/Contents/Resources/Credits.rtf");
    QTest::newRow("executable patched") << QStringLiteral(
        "patch") << QStringLiteral("APP: invalid signature (code or signature have been modified)");
    QTest::newRow("Info.plist edited") << QStringLiteral("info") << QStringLiteral("APP: invalid Info.plist");
    QTest::newRow("nested code re-signed differently")
        << QStringLiteral("resign") << QStringLiteral("file modified: APP/Contents/Helpers/sample-tool");
    QTest::newRow("nested bundle tampered") << QStringLiteral(
        "nested") << QStringLiteral("In subcomponent: APP/Contents/Helpers/My App Helper.app");
    QTest::newRow("ticket stapled") << QStringLiteral("staple") << QString();
}

void SimSigningTest::tamperingBreaksTheSeal()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    const QString app = signedApp();
    QVERIFY(!app.isEmpty());
    const QString resources = app + QStringLiteral("/Contents/Resources/");
    if (change == QLatin1String("modify")) {
        QVERIFY(writeFile(resources + QStringLiteral("Credits.rtf"), "changed"));
    } else if (change == QLatin1String("add")) {
        QVERIFY(writeFile(resources + QStringLiteral("extra.txt"), "new"));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(resources + QStringLiteral("Credits.rtf")));
    } else if (change == QLatin1String("patch")) {
        const QString executable = app + QStringLiteral("/Contents/MacOS/My App");
        QByteArray bytes = readFile(executable);
        // Parsing yields where the first slice begins in the universal file, since the offset
        // within a slice has to be added to the slice's own position.
        const qint64 code = MachO::parse(bytes)->slices.first().offset + 0x3ff0; // the first slice's code
        // Flips a single bit and keeps the file's length, so what must notice the change is the
        // hash of the code and not a check of sizes.
        bytes[code] = char(bytes[code] ^ 0x01);
        QVERIFY(writeFile(executable, bytes));
    } else if (change == QLatin1String("info")) {
        const QString info = app + QStringLiteral("/Contents/Info.plist");
        QVERIFY(writeFile(info, readFile(info).replace("1.0", "2.0")));
    } else if (change == QLatin1String("resign")) {
        // Signs the tool without the runtime, timestamp and digest options that signedApp() used.
        // The tool's own signature is valid, but it is no longer the one sealed in the
        // application, so the outer check must fail. deepAndForceSigning shows the opposite case
        // with equal options.
        QCOMPARE(tool(QStringLiteral("codesign"),
                     {QStringLiteral("--force"), QStringLiteral("-s"), ApplicationIdentity,
                         app + QStringLiteral("/Contents/Helpers/sample-tool")})
                     .status,
            0);
    } else if (change == QLatin1String("nested")) {
        // The changed file belongs to the helper's seal and not to the application's. The failure
        // must still come up when the outer application is checked without --deep, and it must
        // name the helper.
        QVERIFY(writeFile(
            app + QStringLiteral("/Contents/Helpers/My App Helper.app/Contents/Resources/AppIcon.icns"),
            "x"));
    } else if (change == QLatin1String("staple")) {
        // A ticket is written into the bundle after signing, so the seal has to leave it out. The
        // ticket here is default-constructed, since codesign doesn't depend on what it covers.
        QVERIFY(Signature::writeTicket(app, Signature::Ticket{}.toBytes()));
    }
    // Without -s, the option -v asks codesign to verify.
    const ToolRun run = tool(QStringLiteral("codesign"), {QStringLiteral("-v"), app});
    if (expected.isEmpty()) {
        QCOMPARE(run.status, 0);
        return;
    }
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(QString(expected).replace(QStringLiteral("APP"), app)),
        run.err.constData());
    // Whatever codesign finds broken must be turned down by the notary rules as well, so the two
    // can't drift apart.
    QVERIFY(!Signature::judgeTree(m_work->path(), {Team}).accepted());
}

void SimSigningTest::judgeAppliesTheNotaryRules_data()
{
    // The file type travels as an int and is turned back into the enum in the test. An empty
    // identity means that the binary isn't signed at all, and "-" means an ad hoc signature.
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<QByteArray>("entitlements");
    QTest::addColumn<QStringList>("digests");
    QTest::addColumn<QStringList>("messages");
    const int executable = int(MachO::FileType::Executable);
    const int library = int(MachO::FileType::DynamicLibrary);
    const QStringList strong{QStringLiteral("sha1"), QStringLiteral("sha256")};
    QTest::newRow("all rules met") << executable << ApplicationIdentity << true << true << QByteArray()
                                   << strong << QStringList();
    QTest::newRow("unsigned") << executable << QString() << true << true << QByteArray() << strong
                              << QStringList{QStringLiteral("The binary is not signed.")};
    QTest::newRow("no hardened runtime")
        << executable << ApplicationIdentity << false << true << QByteArray() << strong
        << QStringList{QStringLiteral("The executable does not have the hardened runtime enabled.")};
    // The hardened runtime is demanded of executables, not of libraries, so the settings that fail
    // in the row above pass here.
    QTest::newRow("library without runtime is fine")
        << library << ApplicationIdentity << false << true << QByteArray() << strong << QStringList();
    QTest::newRow("no timestamp") << executable << ApplicationIdentity << true << false << QByteArray()
                                  << strong
                                  << QStringList{QStringLiteral(
                                         "The signature does not include a secure timestamp.")};
    QTest::newRow("get-task-allow")
        << executable << ApplicationIdentity << true << true << DebugEntitlements << strong
        << QStringList{
               QStringLiteral("The executable requests the com.apple.security.get-task-allow entitlement.")};
    QTest::newRow("sha1 alone") << executable << ApplicationIdentity << true << true << QByteArray()
                                << QStringList{QStringLiteral("sha1")}
                                << QStringList{QStringLiteral("The signature algorithm used is too weak.")};
    QTest::newRow("installer identity")
        << executable << InstallerIdentity << true << true << QByteArray() << strong
        << QStringList{QStringLiteral("The binary is not signed with a valid Developer ID certificate.")};
    // One binary can break several rules. The messages are compared as a list, so their order
    // counts too.
    QTest::newRow("ad hoc") << executable << QStringLiteral("-") << true << false << QByteArray() << strong
                            << QStringList{
                                   QStringLiteral(
                                       "The binary is not signed with a valid Developer ID certificate."),
                                   QStringLiteral("The signature does not include a secure timestamp.")};
}

void SimSigningTest::judgeAppliesTheNotaryRules()
{
    QFETCH(int, fileType);
    QFETCH(QString, identity);
    QFETCH(bool, runtime);
    QFETCH(bool, timestamp);
    QFETCH(QByteArray, entitlements);
    QFETCH(QStringList, digests);
    QFETCH(QStringList, messages);
    const QString folder = m_work->path() + QStringLiteral("/upload");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/bin")));
    const QString binary = folder + QStringLiteral("/bin/tool");
    // Two architectures are built so that the test can see that the rules are applied to each
    // slice.
    QVERIFY(writeFile(binary,
        MachO::buildUniversal(
            {QStringLiteral("x86_64"), QStringLiteral("arm64")}, MachO::FileType(fileType))));
    if (!identity.isEmpty()) {
        SigningOptions signing;
        // For "-" the identity stays default-constructed, which gives the ad hoc signature. It
        // must not be looked up, since the keychain look-up expects a match.
        if (identity != QLatin1String("-"))
            signing.identity = keychainIdentity(identity);
        signing.runtime = runtime;
        signing.timestamp = timestamp && identity != QLatin1String("-");
        signing.entitlements = entitlements;
        signing.digestAlgorithms = digests;
        QVERIFY(CodeSigner(signing).sign(binary).ok());
    }
    const Signature::Judgement judgement = Signature::judgeTree(folder, {Team});
    QStringList found;
    for (const Signature::CodeIssue &issue : judgement.issues) {
        // Issue paths are relative to the judged folder, so the temporary folder's name doesn't
        // show up in them.
        QCOMPARE(issue.path, QStringLiteral("bin/tool"));
        QCOMPARE(issue.severity, QStringLiteral("error"));
        QVERIFY(issue.docUrl.startsWith(QLatin1String("https://developer.apple.com/")));
        // Collects the messages of one architecture, and the count below then covers the other. In
        // the "ad hoc" row, two messages per slice make four issues in total.
        if (issue.architecture == QLatin1String("x86_64"))
            found.append(issue.message);
    }
    QCOMPARE(found, messages);
    QCOMPARE(judgement.issues.size(), messages.size() * 2); // the same for each architecture
    QCOMPARE(judgement.accepted(), messages.isEmpty());

    // A signing by another team's identity is judged against the account's team.
    if (messages.isEmpty())
        QVERIFY(!Signature::judgeTree(folder, {QStringLiteral("ZZ99ZZ99ZZ")}).accepted());
}

void SimSigningTest::judgeReportsBrokenBundleSeal()
{
    const QString app = signedApp();
    QVERIFY(writeFile(app + QStringLiteral("/Contents/Resources/Credits.rtf"), "changed"));
    const Signature::Judgement judgement = Signature::judgeTree(m_work->path(), {Team});
    // The seal covers the whole bundle, so its break is reported once and blamed on the main
    // executable. It is not repeated for the executable's two slices or for the nested code, whose
    // own signatures are still good.
    QCOMPARE(judgement.issues.size(), 1);
    QCOMPARE(judgement.issues[0].path, QStringLiteral("My App.app/Contents/MacOS/My App"));
    QCOMPARE(judgement.issues[0].message, QStringLiteral("The signature of the binary is invalid."));
}

void SimSigningTest::judgePackagesAndImages()
{
    const QString package = sample(SampleBuilder::Kind::Package, QStringLiteral("My Installer"));
    QVERIFY(FlatPackage::read(package).ok());
    Signature::Judgement unsignedPackage = Signature::judgeFile(package, {Team}, m_work->path());
    QVERIFY(!unsignedPackage.accepted());
    // An empty path means the submitted package itself. Issues in its payload carry the path
    // within the payload.
    QCOMPARE(unsignedPackage.issues.first().path, QString());
    QCOMPARE(unsignedPackage.issues.first().message, QStringLiteral("The binary is not signed."));
    // The payload is judged too: its application is unsigned.
    QVERIFY(std::any_of(
        unsignedPackage.issues.begin(), unsignedPackage.issues.end(), [](const Signature::CodeIssue &i) {
            return i.path == QLatin1String("My Installer.app/Contents/MacOS/My Installer");
        }));

    const QString signedPackage = m_work->path() + QStringLiteral("/signed.pkg");
    QVERIFY(CodeSigner(options(InstallerIdentity)).signPackage(package, signedPackage).ok());
    const Signature::Judgement signedJudgement = Signature::judgeFile(signedPackage, {Team}, m_work->path());
    // The payload is still unsigned, so the package as a whole isn't accepted. What the signature
    // has to remove is the issue with the empty path.
    QVERIFY(std::none_of(signedJudgement.issues.begin(), signedJudgement.issues.end(),
        [](const Signature::CodeIssue &i) { return i.path.isEmpty(); }));

    // A disk image of a signed application, itself unsigned, is accepted; the ticket covers the image.
    const QString app = signedApp();
    const QString imageFolder = m_work->path() + QStringLiteral("/volume");
    QVERIFY(QDir().mkpath(imageFolder));
    // The application moves to a folder of its own because the work folder also holds the packages
    // from above, which don't belong in the image.
    QVERIFY(QFile::rename(app, imageFolder + QStringLiteral("/My App.app")));
    const QString image = m_work->path() + QStringLiteral("/My_App.dmg");
    QVERIFY(DiskImage::fromFolder(imageFolder, QStringLiteral("My App"))->write(image));
    const Signature::Judgement imageJudgement = Signature::judgeFile(image, {Team}, m_work->path());
    QVERIFY(imageJudgement.accepted());
    // The ticket has to cover both the image and the application inside it, so that either can be
    // stapled or recognised by its own hash.
    QVERIFY(imageJudgement.cdhashes().contains(Signature::staplingHash(image).value()));
    QVERIFY(imageJudgement.cdhashes().contains(
        Signature::staplingHash(imageFolder + QStringLiteral("/My App.app")).value()));
}

void SimSigningTest::containersWithSignedContents_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("signedContents");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pkg, signed code") << QStringLiteral("pkg") << true << true;
    QTest::newRow("pkg, unsigned code") << QStringLiteral("pkg") << false << false;
    QTest::newRow("dmg, signed code") << QStringLiteral("dmg") << true << true;
    QTest::newRow("dmg, unsigned code") << QStringLiteral("dmg") << false << false;
}

// A package or image is submitted as it is, so only one built around signed code can pass.
void SimSigningTest::containersWithSignedContents()
{
    QFETCH(QString, kind);
    QFETCH(bool, signedContents);
    QFETCH(bool, accepted);
    // make-sample is called with the kind, the target folder and the name, and --signed goes in
    // front of them.
    QStringList arguments{kind, m_work->path(), QStringLiteral("Ünïcode Item")};
    if (signedContents)
        arguments.prepend(QStringLiteral("--signed"));
    const ToolRun made = tool(QStringLiteral("make-sample"), arguments);
    QVERIFY2(made.status == 0, made.err.constData());
    QString item = QString::fromUtf8(made.out).trimmed();
    // A package needs an Installer signature of its own, while an image may go unsigned. With the
    // package signed here, the verdict depends on the code inside, just as it does for the image.
    if (kind == QLatin1String("pkg")) {
        const QString signedPackage = m_work->path() + QStringLiteral("/signed.pkg");
        QVERIFY(CodeSigner(options(InstallerIdentity)).signPackage(item, signedPackage).ok());
        item = signedPackage;
    }
    const Signature::Judgement judgement = Signature::judgeFile(item, {Team}, m_work->path());
    QCOMPARE(judgement.accepted(), accepted);

    // --signed is limited to containers. For an application the tool must refuse before it builds
    // anything, so not even the item with the default name may appear.
    const ToolRun refused = tool(
        QStringLiteral("make-sample"), {QStringLiteral("--signed"), QStringLiteral("app"), m_work->path()});
    QCOMPARE(refused.status, 1);
    QVERIFY(!QFileInfo::exists(m_work->path() + QStringLiteral("/Sample App.app")));
}

void SimSigningTest::spctlVerdicts_data()
{
    // The test builds the item from its label, first by the ending "-app" or "-pkg" and then by
    // the full label. "PATH" in the lines stands for the finished item's path, and output after
    // the listed lines is ignored.
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("unsigned app") << QStringLiteral("unsigned-app") << QStringLiteral("exec") << 3
                                  << QStringList{QStringLiteral("PATH: rejected"),
                                         QStringLiteral("source=no usable signature")};
    QTest::newRow("signed app, not notarized")
        << QStringLiteral("signed-app") << QStringLiteral("execute") << 3
        << QStringList{QStringLiteral("PATH: rejected"), QStringLiteral("source=Unnotarized Developer ID"),
               QStringLiteral("origin=") + ApplicationIdentity};
    QTest::newRow("stapled app") << QStringLiteral("stapled-app") << QStringLiteral("execute") << 0
                                 << QStringList{QStringLiteral("PATH: accepted"),
                                        QStringLiteral("source=Notarized Developer ID"),
                                        QStringLiteral("origin=") + ApplicationIdentity};
    // The ticket is there and readable but lists a hash that isn't the application's, so it must
    // count for as little as no ticket.
    QTest::newRow("ticket of other code")
        << QStringLiteral("foreign-ticket-app") << QStringLiteral("execute") << 3
        << QStringList{QStringLiteral("PATH: rejected"), QStringLiteral("source=Unnotarized Developer ID")};
    QTest::newRow("tampered app") << QStringLiteral("tampered-app") << QStringLiteral("exec") << 3
                                  << QStringList{
                                         QStringLiteral("PATH: a sealed resource is missing or invalid")};
    QTest::newRow("unsigned package")
        << QStringLiteral("unsigned-pkg") << QStringLiteral("install") << 3
        << QStringList{QStringLiteral("PATH: rejected"), QStringLiteral("source=no usable signature")};
    QTest::newRow("signed package, not notarized")
        << QStringLiteral("signed-pkg") << QStringLiteral("install") << 3
        << QStringList{QStringLiteral("PATH: rejected"), QStringLiteral("source=Unnotarized Developer ID"),
               QStringLiteral("origin=") + InstallerIdentity};
    // A notarized application is still rejected here, because the type asked for has to suit the
    // item.
    QTest::newRow("app assessed as installer") << QStringLiteral("stapled-app") << QStringLiteral("install")
                                               << 3 << QStringList{QStringLiteral("PATH: rejected")};
    // An unsigned image gets by on its ticket alone. It has no signer, so the row lists no origin
    // line.
    QTest::newRow("stapled unsigned image")
        << QStringLiteral("stapled-dmg") << QStringLiteral("open") << 0
        << QStringList{QStringLiteral("PATH: accepted"), QStringLiteral("source=Notarized Developer ID")};
}

void SimSigningTest::spctlVerdicts()
{
    QFETCH(QString, item);
    QFETCH(QString, type);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    QString path;
    // This label also ends in "-app", so it has to be tested before the branch that signs.
    if (item == QLatin1String("unsigned-app")) {
        path = sample(SampleBuilder::Kind::Application);
    } else if (item.endsWith(QLatin1String("-app"))) {
        path = signedApp();
        Signature::Ticket ticket{
            QStringLiteral("uuid"), QDateTime::currentDateTimeUtc(), {Signature::staplingHash(path).value()}};
        if (item == QLatin1String("foreign-ticket-app"))
            ticket.cdhashes = {QString(40, QLatin1Char('0'))};
        if (item != QLatin1String("signed-app"))
            QVERIFY(Signature::writeTicket(path, ticket.toBytes()));
        // The change is made after stapling, so the ticket still covers the application's hash.
        // The item must be rejected for its broken seal regardless.
        if (item == QLatin1String("tampered-app"))
            QVERIFY(writeFile(path + QStringLiteral("/Contents/Resources/Credits.rtf"), "changed"));
    } else if (item.endsWith(QLatin1String("-pkg"))) {
        path = sample(SampleBuilder::Kind::Package);
        if (item == QLatin1String("signed-pkg")) {
            const QString output = m_work->path() + QStringLiteral("/signed.pkg");
            QVERIFY(CodeSigner(options(InstallerIdentity)).signPackage(path, output).ok());
            path = output;
        }
    } else {
        path = sample(SampleBuilder::Kind::DiskImage);
        // The hash is taken before the ticket is added. The image is accepted afterwards, so
        // storing a ticket in it must not change the hash the ticket is for.
        const Signature::Ticket ticket{
            QStringLiteral("uuid"), QDateTime::currentDateTimeUtc(), {Signature::staplingHash(path).value()}};
        QVERIFY(Signature::writeTicket(path, ticket.toBytes()));
    }
    const ToolRun run = tool(QStringLiteral("spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), type, QStringLiteral("-vv"), path});
    QCOMPARE(run.status, status);
    QVERIFY(run.out.isEmpty());
    const QStringList err = QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value(i) yields an empty string past the end, so output that is too short fails the
    // comparison and doesn't crash the test.
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(err.value(i), QString(lines[i]).replace(QStringLiteral("PATH"), path));
}

void SimSigningTest::spctlTrustsTheTicketOfAnAttachedImage_data()
{
    QTest::addColumn<bool>("coversTheApp");
    QTest::addColumn<int>("status");
    QTest::newRow("the image's ticket covers the application") << true << 0;
    QTest::newRow("the image's ticket covers only the image") << false << 3;
}

// Attaching a stapled image makes its ticket known, as on macOS: the application inside the volume
// is notarized by it (no service runs here, so nothing is looked up online).
void SimSigningTest::spctlTrustsTheTicketOfAnAttachedImage()
{
    QFETCH(bool, coversTheApp);
    QFETCH(int, status);
    const QString app = signedApp();
    QVERIFY(!app.isEmpty());
    const QString image = m_work->path() + QStringLiteral("/My App.dmg");
    QVERIFY(DiskImage::fromItem(app, QStringLiteral("My App"))->write(image));
    // The image's own hash is covered in both rows. The rows differ in whether the application's
    // hash is listed too, which shows that a notarized image doesn't vouch for contents its ticket
    // leaves out.
    QStringList covered{Signature::staplingHash(image).value()};
    if (coversTheApp)
        covered.append(Signature::staplingHash(app).value());
    QVERIFY(Signature::writeTicket(image,
        Signature::Ticket{QStringLiteral("uuid"), QDateTime::currentDateTimeUtc(), covered}.toBytes()));

    const ToolRun attached = tool(QStringLiteral("hdiutil"),
        {QStringLiteral("attach"), QStringLiteral("-readonly"), QStringLiteral("-nobrowse"), image});
    QCOMPARE(attached.status, 0);
    // The volume appears under the test's root folder because KESTRANE_SYSTEM_ROOT points there,
    // and it carries the volume name given to fromItem().
    const QString volume = m_root.path() + QStringLiteral("/Volumes/My App");
    const QString inside = volume + QStringLiteral("/My App.app");
    // Attached -readonly: nothing in the volume can be written.
    // (By the mode bits: the tests may run as root, whom nothing stops.)
    for (const QString &path : {inside, inside + QStringLiteral("/Contents/Info.plist")})
        QVERIFY(
            !(QFileInfo(path).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)));
    const ToolRun assessed = tool(QStringLiteral("spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"),
            QStringLiteral("-vv"), inside});
    QCOMPARE(assessed.status, status);
    // The first line of the answer is the verdict and the second names the source, so the second
    // is picked out here.
    QCOMPARE(QString::fromUtf8(assessed.err).section(QLatin1Char('\n'), 1, 1),
        status == 0 ? QStringLiteral("source=Notarized Developer ID")
                    : QStringLiteral("source=Unnotarized Developer ID"));
    // Both rows attach to the same place, and the check below depends on the image's ticket no
    // longer being known, so the volume has to be gone first.
    QCOMPARE(
        tool(QStringLiteral("hdiutil"), {QStringLiteral("detach"), QStringLiteral("-force"), volume}).status,
        0);

    // The same application, no longer on the attached volume, has no ticket of its own.
    const ToolRun alone = tool(QStringLiteral("spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"),
            QStringLiteral("-vv"), app});
    QCOMPARE(alone.status, 3);
}

// pkgutil --expand-full lays the package out as the real one does, payload expanded.
void SimSigningTest::pkgutilExpandsThePackage()
{
    const QString package = sample(SampleBuilder::Kind::Package, QStringLiteral("Installer"));
    const QString expanded = m_work->path() + QStringLiteral("/expanded");
    const ToolRun run = tool(QStringLiteral("pkgutil"), {QStringLiteral("--expand-full"), package, expanded});
    QCOMPARE(run.status, 0);
    QVERIFY(QFileInfo(expanded + QStringLiteral("/Distribution")).isFile());
    // The component's folder name is looked up, not assumed. The test requires exactly one.
    const QStringList components = QDir(expanded).entryList({QStringLiteral("*.pkg")}, QDir::Dirs);
    QCOMPARE(components.size(), 1);
    const QString component = expanded + QLatin1Char('/') + components.first();
    QVERIFY(QFileInfo(component + QStringLiteral("/PackageInfo")).isFile());
    const QString payload = m_work->path() + QStringLiteral("/payload");
    QVERIFY(FlatPackage::read(package)->extractPayloadTo(payload));
    // The tool's expanded payload is compared with the one the library extracts. treeDigest()
    // would not do here, since it mixes in full paths and the two folders lie in different places.
    QCOMPARE(treeHash(component + QStringLiteral("/Payload")), treeHash(payload));

    // Expanding into a folder that exists must be refused, so that the contents of two packages
    // can't end up mixed.
    const ToolRun again =
        tool(QStringLiteral("pkgutil"), {QStringLiteral("--expand-full"), package, expanded});
    QCOMPARE(again.status, 1);
    QCOMPARE(
        QString::fromUtf8(again.err).trimmed(), QStringLiteral("Error: %1 already exists").arg(expanded));
    // The Distribution file is a handy input that exists but is no package. The failed run must
    // not leave an output folder behind.
    const ToolRun notAPackage = tool(QStringLiteral("pkgutil"),
        {QStringLiteral("--expand-full"), expanded + QStringLiteral("/Distribution"),
            m_work->path() + QStringLiteral("/other")});
    QCOMPARE(notAPackage.status, 1);
    QVERIFY(!QFileInfo::exists(m_work->path() + QStringLiteral("/other")));
}

void SimSigningTest::productsignSignsACopy()
{
    const QString package = sample(SampleBuilder::Kind::Package, QStringLiteral("Ünïcode Installer"));
    const QByteArray original = readFile(package);
    const QString output = m_work->path() + QStringLiteral("/out/Ünïcode Installer.pkg");
    QVERIFY(QDir().mkpath(QFileInfo(output).path()));
    // The identity is given without the team in parentheses, so the tool has to find it by its
    // prefix and record the full name, as checked further down.
    const ToolRun run = tool(QStringLiteral("productsign"),
        {QStringLiteral("--sign"), QStringLiteral("Developer ID Installer: Jane Doe"), package, output});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("Wrote signed product archive to " + output.toUtf8()));
    // productsign writes a new file, and the input must stay the same byte for byte.
    QCOMPARE(readFile(package), original);
    QVERIFY(fileDescription(output).startsWith(QLatin1String("xar archive")));
    const Signature::CodeSignature signature = Signature::read(output);
    QVERIFY(signature.isSigned);
    QCOMPARE(signature.main()->authority, InstallerIdentity);
    QVERIFY(Signature::verify(output).valid);
    const ToolRun assess = tool(QStringLiteral("spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("install"),
            QStringLiteral("-vv"), output});
    // The package is signed but not notarized, so a good verdict can't be expected. It is enough
    // that spctl recognises the signature.
    QVERIFY(!assess.err.contains("=no usable signature"));
    // Signing must not add, drop or change archive entries that a reader of the package would see.
    QCOMPARE(FlatPackage::read(output)->entries(), FlatPackage::read(package)->entries());
}

void SimSigningTest::productsignRefusesOtherIdentities_data()
{
    QTest::addColumn<QString>("identity");
    QTest::newRow("application identity")
        << QStringLiteral("Developer ID Application: Jane Doe (AB12CD34EF)");
    // This one has the right prefix for a package but isn't in the keychain, whereas the row above
    // names an identity that exists but serves for code. Both must end in the same message and
    // without an output file.
    QTest::newRow("unknown identity") << QStringLiteral("Developer ID Installer: Nobody");
}

void SimSigningTest::productsignRefusesOtherIdentities()
{
    QFETCH(QString, identity);
    const QString package = sample(SampleBuilder::Kind::Package);
    const QString output = m_work->path() + QStringLiteral("/out.pkg");
    const ToolRun run =
        tool(QStringLiteral("productsign"), {QStringLiteral("--sign"), identity, package, output});
    QCOMPARE(run.status, 1);
    QCOMPARE(QString::fromUtf8(run.err).trimmed(),
        QStringLiteral("productsign: error: Could not find appropriate signing identity for \u201c%1\u201d.")
            .arg(identity));
    QVERIFY(!QFileInfo::exists(output));
}

void SimSigningTest::staplerRefusals_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("plain folder") << QStringLiteral("folder") << 73
                                  << QStringLiteral("Stapler is incapable of working with Folder files.");
    // An empty message means that just the exit status and the failure line on standard output are
    // checked.
    QTest::newRow("bare executable") << QStringLiteral("executable") << 73 << QString();
    QTest::newRow("no ticket issued")
        << QStringLiteral("app") << 65
        << QStringLiteral("CloudKit query for My App.app (2/HASH) failed due to \"Record not found\".");
}

void SimSigningTest::staplerRefusals()
{
    QFETCH(QString, item);
    QFETCH(int, status);
    QFETCH(QString, message);
    // The server runs but has issued nothing, so the "app" row gets a real "not found" answer.
    // Without a server the look-up would fail for a different reason.
    TicketServer server(m_root.path() + QStringLiteral("/state"));
    QString path = m_work->path() + QStringLiteral("/plain");
    QString hash;
    if (item == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        path = signedApp();
        hash = Signature::staplingHash(path).value();
        // The hash was taken from the application before the path is narrowed to the executable
        // inside it. The file is signed, so the refusal must come from its being a bare
        // executable.
        if (item == QLatin1String("executable"))
            path += QStringLiteral("/Contents/MacOS/My App");
    }
    // Handles the three rows alike: for the bare executable treeDigest() hashes the file's bytes,
    // and for the other two the folder tree.
    const QByteArray before = treeDigest(path);
    const ToolRun run =
        tool(QStringLiteral("stapler"), {QStringLiteral("staple"), QStringLiteral("-v"), path});
    QCOMPARE(run.status, status);
    QVERIFY(run.out.contains(
        QStringLiteral("The staple and validate action failed! Error %1.").arg(status).toUtf8()));
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(QString(message).replace(QStringLiteral("HASH"), hash).toUtf8()),
            run.err.constData());
    QCOMPARE(treeDigest(path), before);
}

void SimSigningTest::staplerStoresTheTicketWhereSpctlFindsIt_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("type");
    QTest::newRow("application") << int(SampleBuilder::Kind::Application) << QStringLiteral("execute");
    QTest::newRow("disk image") << int(SampleBuilder::Kind::DiskImage) << QStringLiteral("open");
    QTest::newRow("signed package") << int(SampleBuilder::Kind::Package) << QStringLiteral("install");
}

void SimSigningTest::staplerStoresTheTicketWhereSpctlFindsIt()
{
    QFETCH(int, kind);
    QFETCH(QString, type);
    QString path;
    if (SampleBuilder::Kind(kind) == SampleBuilder::Kind::Application) {
        path = signedApp();
    } else if (SampleBuilder::Kind(kind) == SampleBuilder::Kind::Package) {
        const QString unsignedPackage = sample(SampleBuilder::Kind::Package);
        path = m_work->path() + QStringLiteral("/Signed Installer.pkg");
        QVERIFY(CodeSigner(options(InstallerIdentity)).signPackage(unsignedPackage, path).ok());
    } else {
        path = sample(SampleBuilder::Kind::DiskImage);
    }
    // Taken before stapling, so that the later covers() check proves that the stored ticket
    // belongs to the item as it was signed.
    const QString hash = Signature::staplingHash(path).value();
    {
        // The server exists just within this block. Its destructor removes service.json at the
        // end, so the checks after the block run offline.
        TicketServer server(m_root.path() + QStringLiteral("/state"));
        server.issue({hash});
        const ToolRun run =
            tool(QStringLiteral("stapler"), {QStringLiteral("staple"), QStringLiteral("-v"), path});
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.out,
            QStringLiteral("Processing: %1\nProcessing: %1\nThe staple and validate action worked!\n")
                .arg(path)
                .toUtf8());
        // While the service can be asked, only the ticket it issued validates.
        const QByteArray issued = Signature::readTicket(path);
        // The forged ticket covers the right hash and differs in its request UUID alone. validate
        // can find it out only by comparing it with the service's ticket, so this shows that
        // coverage is not enough while the service can be reached.
        Signature::Ticket forged = *Signature::Ticket::fromBytes(issued);
        forged.requestUUID = QStringLiteral("00000000-0000-4000-8000-000000000000");
        QVERIFY(Signature::writeTicket(path, forged.toBytes()));
        const ToolRun refused = tool(QStringLiteral("stapler"), {QStringLiteral("validate"), path});
        QCOMPARE(refused.status, 65);
        QVERIFY2(refused.err.contains(" was not issued for it."), refused.err.constData());
        // Puts the genuine ticket back, since the offline checks below rely on it.
        QVERIFY(Signature::writeTicket(path, issued));
        QCOMPARE(tool(QStringLiteral("stapler"), {QStringLiteral("validate"), path}).status, 0);
    }
    // With the service gone, the stapled ticket alone makes the item notarized.
    if (SampleBuilder::Kind(kind) == SampleBuilder::Kind::Application)
        QVERIFY(QFileInfo(path + QStringLiteral("/Contents/CodeResources")).isFile());
    // Inside an application the ticket is kept in Contents/CodeResources, apart from the seal in
    // _CodeSignature. Reading it back through readTicket() works for the three kinds without
    // knowing where each one stores it.
    QVERIFY(Signature::Ticket::fromBytes(Signature::readTicket(path))->covers(hash));
    // The sample image is unsigned and so has no signature to verify. For the application and the
    // package, stapling must have left the signature valid.
    QVERIFY(Signature::verify(path).valid || !Signature::read(path).isSigned);
    const ToolRun assess = tool(QStringLiteral("spctl"),
        {QStringLiteral("--assess"), QStringLiteral("--type"), type, QStringLiteral("-vv"), path});
    QCOMPARE(assess.status, 0);
    QVERIFY(assess.err.contains(": accepted\nsource=Notarized Developer ID\n"));
    QCOMPARE(tool(QStringLiteral("stapler"), {QStringLiteral("validate"), path}).status, 0);
}

void SimSigningTest::samplesWithAwkwardNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    // The path of the main executable inside the item. It isn't always derived from the name: the
    // script application's is called "applet", and the framework's lies under Versions/A.
    QTest::addColumn<QString>("executable");
    QTest::newRow("app with spaces") << int(SampleBuilder::Kind::Application) << QStringLiteral("My App")
                                     << QStringLiteral("Contents/MacOS/My App");
    QTest::newRow("app, non-ASCII") << int(SampleBuilder::Kind::Application) << QStringLiteral("Ünïcode App")
                                    << QStringLiteral("Contents/MacOS/Ünïcode App");
    QTest::newRow("script app") << int(SampleBuilder::Kind::ScriptApplication) << QStringLiteral("Mÿ Script")
                                << QStringLiteral("Contents/MacOS/applet");
    QTest::newRow("plug-in") << int(SampleBuilder::Kind::Plugin) << QStringLiteral("Ünïcode Plugin")
                             << QStringLiteral("Contents/MacOS/Ünïcode Plugin");
    QTest::newRow("framework") << int(SampleBuilder::Kind::Framework) << QStringLiteral("Kït")
                               << QStringLiteral("Versions/A/Kït");
}

void SimSigningTest::samplesWithAwkwardNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, executable);
    // The list is indexed with the enum's number, so its order has to follow SampleBuilder::Kind.
    // Adding a row for a further kind means extending the list as well, or the index runs past its
    // end.
    const QString kindName = QStringList{QStringLiteral("app"), QStringLiteral("script-app"),
        QStringLiteral("plugin"), QStringLiteral("framework")}[kind];
    const ToolRun made = tool(QStringLiteral("make-sample"), {kindName, m_work->path(), name});
    QCOMPARE(made.status, 0);
    const QString path = QString::fromUtf8(made.out).trimmed();
    QVERIFY(QFileInfo(path + QLatin1Char('/') + executable).isExecutable());
    QVERIFY(fileDescription(path + QLatin1Char('/') + executable).contains(QLatin1String(" x86_64")));
    if (SampleBuilder::Kind(kind) == SampleBuilder::Kind::ScriptApplication)
        QVERIFY(QFileInfo(path + QStringLiteral("/Contents/Resources/Scripts/main.scpt")).isFile());
    // symLinkTarget() gives an absolute path even for a relative link, so the comparison holds
    // whichever way the link was written.
    if (SampleBuilder::Kind(kind) == SampleBuilder::Kind::Framework)
        QCOMPARE(QFileInfo(path + QStringLiteral("/Versions/Current")).symLinkTarget(),
            path + QStringLiteral("/Versions/A"));
    // --deep lets one call serve the four kinds, whether or not they contain nested code.
    QCOMPARE(codesign({QStringLiteral("--deep")}, path).status, 0);
    QVERIFY(Signature::judgeTree(m_work->path(), {Team}).accepted());
    // Building over an existing item is refused and leaves it alone.
    const QByteArray before = treeDigest(path);
    QCOMPARE(tool(QStringLiteral("make-sample"), {kindName, m_work->path(), name}).status, 1);
    QCOMPARE(treeDigest(path), before);
}

// Provides a main() without a GUI, so the tests need no display. The include after it brings in
// the generated meta-object code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(SimSigningTest)
#include "tst_sim_signing.moc"
