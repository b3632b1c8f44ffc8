// Sign Only against an installed simulator root: the sample application and a folder of tools
// signed and verified by the simulator's own codesign, Sign Again, links inside the item, failures
// injected through the scenario, the extra entitlements file and its panel, the refusals before a
// run, a cancel in the member loop and hostile item names and places. The user's item is checked
// unchanged in every case.
#include "AccessDenial.h"
#include "JobTestDoubles.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/Entitlements.h"
#include "job/ScriptErrors.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"
#include "job/WorkingFolder.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Lets a FailureTitle be stored in a QVariant, which a test data column needs. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FailureTitle)

namespace {

// Two minutes of real time for a whole signing run, and below it one minute for a single tool
// started by run(). Both are ceilings and are used up only by something that hangs.
constexpr int RunTimeoutMs = 120000;
constexpr int ProcessTimeoutMs = 60000;
const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");

struct ToolRun {
    // Stays -1 when the tool could not be started or did not end in time, so a comparison with 0
    // fails in those cases too.
    int status = -1;
    QString output;
    QString error;
};

QString logText(const JobContext &job)
{
    return TestJobs::statusTextView(job)->toPlainText();
}

// Makes missing parent folders and replaces a file that is already there. A short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// "cp -a" keeps links as links and preserves modes and times. The destination must not exist yet:
// if it were a folder, cp would put the copy inside it instead of giving it that name.
bool copyTree(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

QStringList entries(const QString &folder)
{
    // QDir::System adds what the other filters leave out, such as FIFOs and broken links, so a
    // before-and-after comparison notices those as well.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

// Opens the FIFO's writing end once a reader comes, so a reader that blocked in open() goes on
// (and reads nothing) instead of hanging the test; release() lets a writer still waiting go.
class FifoUnblocker final {
public:
    explicit FifoUnblocker(const QString &path)
        : m_path(QFile::encodeName(path))
        , m_writer([this] {
            // Opening a FIFO for writing blocks until somebody opens it for reading. That is why
            // it happens in a thread. Closing it without writing gives the reader an end of file
            // at once.
            const int descriptor = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
            if (descriptor >= 0)
                ::close(descriptor);
        })
    {
    }
    ~FifoUnblocker()
    {
        // Acts as the reader the thread may still be waiting for. O_NONBLOCK makes this open
        // return at once, even when there is no writer.
        const int descriptor = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The reading end stays open until the thread has ended. Closed earlier, it could be gone
        // before the thread had reached its own open(), which would then block for good and the
        // join with it.
        m_writer.join();
        if (descriptor >= 0)
            ::close(descriptor);
    }
    FifoUnblocker(const FifoUnblocker &) = delete;
    FifoUnblocker &operator=(const FifoUnblocker &) = delete;

private:
    // Must be declared before m_writer: members are initialised in this order, and the thread
    // reads the path as soon as it starts.
    QByteArray m_path;
    std::thread m_writer;
};

} // namespace

// The installed root and its service last for the whole class, while the work folder, settings,
// context, job, window and command are made anew for each test. Most tests make a sample in the
// work folder, sign it, and compare tree hashes, folder names, log text and the command's answer.
class TestSignOnlySimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signsTheSampleApplicationInsideOut();
    void signAgainTrashesTheFirstSignedFolder();
    void signsAFolderOfToolsButNeverTheFolder();
    void linksAreNeverSigned();
    void failures_data();
    void failures();
    void extraEntitlementsWithoutReadPermission();
    void extraEntitlementsInBinaryFormWin();
    void extraEntitlementsPanelDecidesTheBox();
    void refusalsBeforeTheRun_data();
    void refusalsBeforeTheRun();
    void refusedPlaces_data();
    void refusedPlaces();
    void cancelDuringTheMemberLoop();
    void hostileNames_data();
    void hostileNames();

private:
    ToolRun run(const QString &tool, const QStringList &args) const;
    QString makeSample(const QString &kind, const QString &name) const;
    QString makeFullSample(const QString &name) const;
    bool loadScenario(const QByteArray &json);
    // Signs item as a script would, dialogs suppressed unless showingDialogs; waits for the end.
    void signScripted(const QString &item, bool showingDialogs = false);
    void waitUntilIdle();
    QString parent() const { return m_work->path(); }

    // Declared first and so destroyed last: the service working in this root is gone before the
    // folder is removed.
    QTemporaryDir m_rootDir;
    QString m_root;
    std::unique_ptr<SimulatorService> m_service;
    std::unique_ptr<QTemporaryDir> m_work;
    // From here on each object is built on one declared above it: the context takes the settings'
    // store and the job takes the context. Whoever frees them has to go the other way round, as
    // cleanup() does.
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<JobContext> m_job;
    std::unique_ptr<FakeJobWindow> m_window;
    std::shared_ptr<FakeScriptCommand> m_command;
};

void TestSignOnlySimulator::initTestCase()
{
    m_root = m_rootDir.filePath(QStringLiteral("root"));
    QString error;
    QVERIFY2(installSimulator(m_root, &error), qPrintable(error));
    useSimulatorRoot(m_root);
    m_service = std::make_unique<SimulatorService>(m_root);
    // The user's Trash lies below this folder, and signAgainTrashesTheFirstSignedFolder() looks
    // for the discarded run there.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

void TestSignOnlySimulator::init()
{
    // The service outlives the single test, so a scenario loaded by the one before, such as a
    // failing codesign, would otherwise still be in force.
    QVERIFY(m_service->control({QStringLiteral("reset")}));
    m_work = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context);
    m_window = std::make_unique<FakeJobWindow>();
    // Nobody is there to press a button, so the window double has to answer the job's sheets by
    // itself.
    m_window->answerAtOnce = true;
    TestJobs::setWindow(*m_job, m_window.get());
    // The list is filled by hand. Without a Developer ID identity in it a run is refused before it
    // starts, as refusalsBeforeTheRun() shows.
    m_job->values().setList(ListRole::identitiesPopupItems, {identity});
    m_command = std::make_shared<FakeScriptCommand>();
}

void TestSignOnlySimulator::cleanup()
{
    // The job may be missing if init() failed early. Where there is one, its background tasks must
    // end before the objects they may be using are freed below.
    if (m_job)
        QTRY_COMPARE_WITH_TIMEOUT(m_job->runningBackgroundTasks(), 0, RunTimeoutMs);
    // The job goes first, because it was given the window and the context, and the context was
    // given the settings.
    m_job.reset();
    m_window.reset();
    m_context.reset();
    m_defaults.reset();
    m_work.reset();
}

// The tool's path is taken inside the simulator root, so "/usr/bin/codesign" runs the simulator's
// copy and not a program of the machine.
ToolRun TestSignOnlySimulator::run(const QString &tool, const QStringList &args) const
{
    QProcess process;
    process.start(m_root + tool, args);
    ToolRun result;
    // Covers a tool that never started as well as one that runs too long. The result then keeps
    // its status of -1 and empty texts, and QProcess kills a tool still running when it is
    // destroyed.
    if (!process.waitForFinished(ProcessTimeoutMs))
        return result;
    result.status = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.error = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString TestSignOnlySimulator::makeSample(const QString &kind, const QString &name) const
{
    // The tool prints the path of what it made, and trimming removes the line end. If it fails
    // without output, the path is empty.
    return run(QStringLiteral("/sim/bin/make-sample"), {kind, parent(), name}).output.trimmed();
}

// The sample application with a second framework version and a nested script application.
QString TestSignOnlySimulator::makeFullSample(const QString &name) const
{
    const QString app = makeSample(QStringLiteral("app"), name);
    const QString versions = app + QStringLiteral("/Contents/Frameworks/SampleKit.framework/Versions");
    // Gives the framework a second version, B, with the same contents as A. Each version is a
    // piece of code that must be signed by itself.
    copyTree(versions + QStringLiteral("/A"), versions + QStringLiteral("/B"));
    const QString script = makeSample(QStringLiteral("script-app"), QStringLiteral("Runner"));
    // Moves the script application from the work folder into the sample. Nothing else is left
    // beside the sample, so the later check of the work folder's entries still holds.
    QProcess::execute(QStringLiteral("mv"), {script, app + QStringLiteral("/Contents/Helpers/Runner.app")});
    return app;
}

bool TestSignOnlySimulator::loadScenario(const QByteArray &json)
{
    return m_service->loadScenario(json);
}

void TestSignOnlySimulator::waitUntilIdle()
{
    // The job may stop being busy while a background task is still finishing, so both conditions
    // are awaited together.
    QTRY_VERIFY_WITH_TIMEOUT(!m_job->isBusy() && m_job->runningBackgroundTasks() == 0, RunTimeoutMs);
}

void TestSignOnlySimulator::signScripted(const QString &item, bool showingDialogs)
{
    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(!showingDialogs);
    TestJobs::scriptedSignOnly(*m_job, QUrl::fromLocalFile(item));
    // Waits for the job, not for an answer of the command, so the helper also comes back when
    // nothing was answered. The tests check the command's error or result themselves.
    waitUntilIdle();
}

void TestSignOnlySimulator::signsTheSampleApplicationInsideOut()
{
    const QString app = makeFullSample(QStringLiteral("My App"));
    const QByteArray before = treeHash(app);
    // Accounts for the "Submission Log.txt" expected in the signed folder below.
    m_defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
    m_job->values().setBox(Box::allowJITCheckbox, true);
    // This test goes the way of a user, through the open panel and the final sheet, whereas most
    // others start the run as a script does.
    m_window->panelAnswer = {QUrl::fromLocalFile(app)};
    m_window->buttonAtOnce = 1; // "Show"

    TestJobs::doSignOnly(*m_job);
    waitUntilIdle();

    const QString folder = parent() + QStringLiteral("/My App - Signed");
    const QString signedApp = folder + QStringLiteral("/My App.app");
    // The item has moved from its place into the signed folder, so that folder is all that
    // remains.
    QCOMPARE(QDir(parent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("My App - Signed")});
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("Entitlements.plist"), QStringLiteral("My App - Unmodified Original"),
            QStringLiteral("My App.app"), QStringLiteral("Submission Log.txt")}));
    QCOMPARE(treeHash(folder + QStringLiteral("/My App - Unmodified Original/My App.app")), before);

    QCOMPARE(m_window->panels.size(), 1);
    QCOMPARE(m_window->panels.first().allowedFileTypes, QStringList{QStringLiteral("app")});
    // An application is itself a folder, so a panel that offered only files could not choose one.
    QVERIFY(m_window->panels.first().canChooseDirectories);
    QCOMPARE(m_window->sheets.last().title, QStringLiteral("Signing Successful"));
    QCOMPARE(m_window->sheets.last().text, QStringLiteral("Signing of 'My App.app' has been completed."));
    // The result of pressing "Show": the signed application is revealed, not the folder around it.
    QCOMPARE(m_window->revealed, QStringList{signedApp});
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
    QCOMPARE(m_job->lastAction(), JobContext::signOnlyAction);
    // The item field shows where the item is now, not where it was.
    QCOMPARE(m_job->values().text(TextRole::appletNameField), signedApp);

    // Inside-out: a nested piece signed after its container would break the container's seal.
    const ToolRun verify = run(
        QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), QStringLiteral("-v"), signedApp});
    QVERIFY2(verify.status == 0, qPrintable(verify.error));
    // This saved file is the yardstick for the loop below: the entitlements embedded in each piece
    // must equal it.
    const Result<PropertyList> used = PropertyList::readFile(folder + QStringLiteral("/Entitlements.plist"));
    QVERIFY(used);
    QCOMPARE(used->value(QStringLiteral("com.apple.security.cs.allow-jit")), PropertyList(true));
    // The empty first entry stands for the application itself, since each entry is appended to the
    // application's path.
    const QStringList pieces{QString(), QStringLiteral("/Contents/Helpers/sample-tool"),
        QStringLiteral("/Contents/Helpers/My App Helper.app"), QStringLiteral("/Contents/Helpers/Runner.app"),
        QStringLiteral("/Contents/Library/LoginItems/My App Launcher.app"),
        QStringLiteral("/Contents/Frameworks/SampleKit.framework/Versions/A"),
        QStringLiteral("/Contents/Frameworks/SampleKit.framework/Versions/B"),
        QStringLiteral("/Contents/Frameworks/libsample.dylib")};
    for (const QString &piece : pieces) {
        const ToolRun shown =
            run(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-dvv"), signedApp + piece});
        QVERIFY2(shown.status == 0, qPrintable(piece + shown.error));
        // Notarization demands the hardened runtime and a secure timestamp on each piece of code,
        // so both are looked for in the nested pieces too. codesign prints this description to
        // standard error.
        QVERIFY2(shown.error.contains(QStringLiteral("(runtime)")), qPrintable(piece));
        QVERIFY2(shown.error.contains(QStringLiteral("Timestamp=")), qPrintable(piece));
        // ":-" sends the entitlements to standard output as a bare property list, without the
        // binary header in front, so the output can be parsed directly.
        const ToolRun entitlements = run(QStringLiteral("/usr/bin/codesign"),
            {QStringLiteral("-d"), QStringLiteral("--entitlements"), QStringLiteral(":-"),
                signedApp + piece});
        const Result<PropertyList> embedded = PropertyList::fromData(entitlements.output.toUtf8());
        QVERIFY2(embedded && *embedded == *used, qPrintable(piece));
    }
    // The nested script application's script was locked before it was signed.
    QCOMPARE(QFileInfo(signedApp
                 + QStringLiteral("/Contents/Helpers/Runner.app/Contents/Resources/Scripts/main.scpt"))
                 .permissions()
            & 0x7077, // the "user" bits say what we may do, not the mode
        QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QVERIFY(logText(*m_job).contains(QStringLiteral("Code-signing succeeded.")));
}

void TestSignOnlySimulator::signAgainTrashesTheFirstSignedFolder()
{
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Again"));
    const QByteArray before = treeHash(app);
    signScripted(app);
    // The first run moved the item away. Sign Again therefore has to work from the copy in the
    // first run's "Unmodified Original" folder.
    QVERIFY(!QFileInfo::exists(app));
    const QString marker = parent() + QStringLiteral("/Again - Signed/first-run");
    // Tells the two runs' folders apart, since both have the same name: the marker must be missing
    // from the new folder and present in the one in the Trash.
    QVERIFY(writeFile(marker, "first"));

    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(true);
    TestJobs::doSignAgain(*m_job);
    waitUntilIdle();
    QVERIFY(!QFileInfo::exists(marker));
    // The original must have passed through both runs unchanged, although the folder that held it
    // was thrown away in between.
    QCOMPARE(
        treeHash(parent() + QStringLiteral("/Again - Signed/Again - Unmodified Original/Again.app")), before);
    const QString trashed = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Trash/files/Again - Signed/first-run");
    QVERIFY(QFileInfo::exists(trashed));
    QVERIFY(!QFileInfo::exists(app));

    // Neither the item nor the earlier run's copy: "File Not Found", no run.
    m_job->setOriginalAppletURL(QUrl::fromLocalFile(parent() + QStringLiteral("/Gone.app")));
    TestJobs::doSignAgain(*m_job);
    QCOMPARE(m_window->sheets.last().title, QStringLiteral("File Not Found"));
    QCOMPARE(m_window->sheets.last().text,
        QStringLiteral("The file:\n\n\u2018%1/Gone.app\u2019\n\nhas been moved or deleted.").arg(parent()));
    QCOMPARE(m_job->lastAction(), JobContext::noAction);
}

void TestSignOnlySimulator::signsAFolderOfToolsButNeverTheFolder()
{
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Donor"));
    const QString tools = parent() + QStringLiteral("/Tools");
    QDir().mkpath(tools);
    // The tools are taken out of a sample application, so the folder holds real code without any
    // bundle around it.
    copyTree(app + QStringLiteral("/Contents/Helpers/sample-tool"), tools + QStringLiteral("/sample-tool"));
    copyTree(app + QStringLiteral("/Contents/Frameworks/libsample.dylib"),
        tools + QStringLiteral("/libsample.dylib"));
    // A file that is not code, which must neither be signed nor make the run fail.
    QVERIFY(writeFile(tools + QStringLiteral("/notes.txt"), "notes"));
    const QByteArray before = treeHash(tools);
    m_job->values().setBox(Box::dontSignEnclosuresCheckbox, true);

    signScripted(tools);
    const QString signedTools = parent() + QStringLiteral("/Tools - Signed/Tools");
    // The script gets the address of the signed folder, in its new place, as its result.
    QCOMPARE(
        m_command->result, std::optional<QVariant>(QVariant::fromValue(QUrl::fromLocalFile(signedTools))));
    for (const QString &piece : {QStringLiteral("/sample-tool"), QStringLiteral("/libsample.dylib")})
        QCOMPARE(run(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), signedTools + piece})
                     .status,
            0);
    // codesign has nothing to describe here: the folder is only a container, so its tools carry
    // signatures and it does not.
    QVERIFY(run(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-dvv"), signedTools}).status != 0);
    QVERIFY(!logText(*m_job).contains(QStringLiteral("Signing main file")));
    QCOMPARE(
        treeHash(parent() + QStringLiteral("/Tools - Signed/Tools - Unmodified Original/Tools")), before);
}

// Signing a link's path would sign its target: the user's original, a file anywhere on the disk,
// or a piece of the copy a second time under the link's name.
void TestSignOnlySimulator::linksAreNeverSigned()
{
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Links"));
    const QString library = QStringLiteral("/Contents/Frameworks/libsample.dylib");
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("libother.dylib"));
    QVERIFY(QFile::copy(app + library, outside));
    const QString frameworks = app + QStringLiteral("/Contents/Frameworks/");
    // An absolute link to the user's own library. Copying the application does not change the
    // link's text, so in the copy it still points out to the original's place.
    QVERIFY(QFile::link(app + library, frameworks + QStringLiteral("libalias.dylib")));
    // An absolute link to a file that has nothing to do with the application. Signing through it
    // would alter that file, which the hash of outside would show.
    QVERIFY(QFile::link(outside, frameworks + QStringLiteral("libelsewhere.dylib")));
    // A relative link, which in the copy leads to the copied library. That library is signed
    // anyway as a piece of its own.
    QVERIFY(QFile::link(QStringLiteral("libsample.dylib"), frameworks + QStringLiteral("librelative.dylib")));
    const QByteArray before = treeHash(app);
    const QByteArray outsideBefore = treeHash(outside);

    signScripted(app);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    const QString signedApp = parent() + QStringLiteral("/Links - Signed/Links.app");
    QCOMPARE(
        treeHash(parent() + QStringLiteral("/Links - Signed/Links - Unmodified Original/Links.app")), before);
    QCOMPARE(treeHash(outside), outsideBefore);
    // The links must survive as links: the relative one now resolves inside the signed copy, and
    // the other still points to the outside file.
    QCOMPARE(QFileInfo(signedApp + QStringLiteral("/Contents/Frameworks/librelative.dylib")).symLinkTarget(),
        signedApp + library);
    QCOMPARE(QFileInfo(signedApp + QStringLiteral("/Contents/Frameworks/libelsewhere.dylib")).symLinkTarget(),
        outside);
    // The library was signed once, under its own name.
    const ToolRun shown =
        run(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-dvv"), signedApp + library});
    // Without an explicit identifier codesign derives one from the file's name. A library signed
    // through the link would therefore call itself "librelative".
    QVERIFY2(shown.error.contains(QStringLiteral("Identifier=libsample")), qPrintable(shown.error));
    QVERIFY2(!shown.error.contains(QStringLiteral("librelative")), qPrintable(shown.error));
    QCOMPARE(logText(*m_job).count(QStringLiteral("Signing '...") + library + QStringLiteral("'")), 1);
    // The two links that lead out of the copy are named in the log, so the user learns why they
    // were left alone. The relative link gets no such line, as its target is signed.
    for (const QString &link : {QStringLiteral("libalias.dylib"), QStringLiteral("libelsewhere.dylib")})
        QVERIFY2(logText(*m_job).contains(
                     QStringLiteral("Not signing '.../Contents/Frameworks/%1': it is a link to '").arg(link)),
            qPrintable(logText(*m_job)));
    QVERIFY(
        !logText(*m_job).contains(QStringLiteral("Not signing '.../Contents/Frameworks/librelative.dylib'")));
    QCOMPARE(run(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), signedApp}).status, 0);
}

void TestSignOnlySimulator::failures_data()
{
    QTest::addColumn<QByteArray>("scenario");
    // contents, or "missing" / "folder" / "fifo" / "link to /dev/zero" / "too large"
    QTest::addColumn<QString>("extraFile");
    QTest::addColumn<FailureTitle>("title");
    QTest::addColumn<QString>("logLine"); // the start of the red line; %1 is the item's folder
    // Whether the run got as far as making its folder. Only then is there a "Five - Working" to be
    // renamed to "Five - Failed"; a failure in the entitlements comes before that.
    QTest::addColumn<bool>("renamedFailed");

    // Follows the tool's own text. With standard error the line reads "Error 1 in xattr: No space.
    // A possible cause is ...", and for a silent tool "Error 2 in xattr. . A possible cause is
    // ...".
    const QString xattrTail = QStringLiteral(". A possible cause is that one or more files with extended "
                                             "attributes also have their permissions set to read-only.");
    QTest::newRow("xattr with standard error")
        << QByteArray(R"({"toolFailures":[{"tool":"xattr","status":1,"stderr":"No space"}]})") << QString()
        << FailureTitles::errorClearingAttributes << QStringLiteral("Error 1 in xattr: No space") + xattrTail
        << true;
    QTest::newRow("xattr silent") << QByteArray(
        R"({"toolFailures":[{"tool":"xattr","status":2,"stderr":""}]})")
                                  << QString() << FailureTitles::errorClearingAttributes
                                  << QStringLiteral("Error 2 in xattr. ") + xattrTail << true;
    // The first two codesign calls succeed and the third fails, so the error must name a path
    // inside the application. failures() checks for this row that no fourth member was begun.
    QTest::newRow("third of five members")
        << QByteArray(R"({"toolFailures":[{"tool":"codesign","call":3,"status":1,"stderr":"boom"}]})")
        << QString() << FailureTitles::errorSigningCode
        << QStringLiteral("Error 1 signing '%1/Five - Working/Five.app/") << true;
    // A failed `file` run is the member stage's failure, not a later complaint about unsigned code.
    QTest::newRow("file failing") << QByteArray(
        R"({"toolFailures":[{"tool":"file","status":1,"stderr":"file: cannot open"}]})")
                                  << QString() << FailureTitles::errorSigningCode
                                  << QStringLiteral("Error 1 in file for '%1/Five - Working/Five.app/")
                                  << true;
    // The pattern matches only a path that ends in "/Five.app". The members lie deeper, so they
    // are all signed before the application itself fails.
    QTest::newRow("the item itself") << QByteArray(
        R"({"toolFailures":[{"tool":"codesign","pathPattern":"*/Five.app","status":1,"stderr":"no"}]})")
                                     << QString() << FailureTitles::errorSigningCode
                                     << QStringLiteral("Error 1 in codesign: no") << true;
    QTest::newRow("extra entitlements missing")
        << QByteArray("{}") << QStringLiteral("missing") << FailureTitles::cannotReadExtraEntitlements
        << QStringLiteral("The designated extra entitlements file at 'file://") << false;
    QTest::newRow("extra entitlements unreadable")
        << QByteArray("{}") << QStringLiteral("folder") << FailureTitles::cannotReadExtraEntitlements
        << QStringLiteral("Failed to read extra entitlements file at 'file://") << false;
    // Neither may block or read without end: each fails at once, before a folder is made.
    const QString notRegular = QStringLiteral(
        "Failed to read extra entitlements file at 'file://%1/extra.plist': It is not a regular file");
    QTest::newRow("extra entitlements a FIFO")
        << QByteArray("{}") << QStringLiteral("fifo") << FailureTitles::cannotReadExtraEntitlements
        << notRegular << false;
    QTest::newRow("extra entitlements a link to /dev/zero")
        << QByteArray("{}") << QStringLiteral("link to /dev/zero")
        << FailureTitles::cannotReadExtraEntitlements << notRegular << false;
    // arg() applies to the second literal alone, because the call binds before the plus. There %1
    // and %2 become the two sizes, while the %1 in the first literal is left for the item's
    // folder.
    QTest::newRow("extra entitlements too large")
        << QByteArray("{}") << QStringLiteral("too large") << FailureTitles::cannotReadExtraEntitlements
        << QStringLiteral("Failed to read extra entitlements file at 'file://%1/extra.plist': It has ")
            + QStringLiteral("%1 bytes; an entitlements file may have at most %2.")
                  .arg(Entitlements::maxExtraFileSize + 1)
                  .arg(Entitlements::maxExtraFileSize)
        << false;
    // A sound property list of the wrong kind. It and the garbled file below are reported as a bad
    // property list file, in other words than a file that cannot be read at all.
    QTest::newRow("extra entitlements not a dictionary")
        << QByteArray("{}")
        << QStringLiteral("<plist version=\"1.0\"><array><string>a</string></array></plist>")
        << FailureTitles::cannotReadExtraEntitlements
        << QStringLiteral("Failed to read extra entitlements property list file at 'file://") << false;
    QTest::newRow("extra entitlements garbled")
        << QByteArray("{}") << QStringLiteral("{ unterminated") << FailureTitles::cannotReadExtraEntitlements
        << QStringLiteral("Failed to read extra entitlements property list file at 'file://") << false;
}

void TestSignOnlySimulator::failures()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, extraFile);
    QFETCH(FailureTitle, title);
    QFETCH(QString, logLine);
    QFETCH(bool, renamedFailed);

    // Five members: the helper, the launcher, the tool, the framework version and the library.
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Five"));
    const QByteArray before = treeHash(app);
    QVERIFY(loadScenario(scenario));
    const QString extraPath = parent() + QStringLiteral("/extra.plist");
    // Filled only in the FIFO row. It is built in place with emplace() because the class can be
    // neither copied nor moved.
    std::optional<FifoUnblocker> unblocker;
    if (extraFile == QLatin1String("folder")) {
        QDir().mkpath(extraPath);
    } else if (extraFile == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(extraPath).constData(), 0600), 0);
        unblocker.emplace(extraPath);
    } else if (extraFile == QLatin1String("link to /dev/zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), extraPath));
    } else if (extraFile == QLatin1String("too large")) {
        QVERIFY(writeFile(extraPath, "<plist version=\"1.0\"><dict/></plist>"));
        // The file begins as a valid property list and is stretched to one byte over the limit,
        // the smallest size that must be refused.
        QVERIFY(QFile::resize(extraPath, Entitlements::maxExtraFileSize + 1));
    } else if (!extraFile.isEmpty() && extraFile != QLatin1String("missing")) {
        QVERIFY(writeFile(extraPath, extraFile.toUtf8()));
    }
    // In the "missing" row the address is set although no file was made. An empty extraFile means
    // that the run has no extra entitlements at all.
    if (!extraFile.isEmpty())
        m_job->setExtraEntitlementsURL(QUrl::fromLocalFile(extraPath));
    signScripted(app);
    // Ends the helper thread before the checks, whether or not the run ever opened the FIFO.
    unblocker.reset();

    QCOMPARE(m_command->errorNumber, std::optional(title.errorNumber));
    QVERIFY2(m_command->errorString.value_or(QString()).startsWith(title.title() + QLatin1Char(':')),
        qPrintable(m_command->errorString.value_or(QString())));
    // Uses replace() because most rows have no %1, and arg() would print a warning for a text
    // without a place marker.
    QVERIFY2(logText(*m_job).contains(QString(logLine).replace(QStringLiteral("%1"), parent())),
        qPrintable(logText(*m_job)));
    // A failed run works on a copy, so the item must still be in its place with the same contents.
    QCOMPARE(treeHash(app), before);
    QCOMPARE(QFileInfo::exists(parent() + QStringLiteral("/Five - Failed")), renamedFailed);
    // A failure before the run's folder exists makes none.
    QVERIFY(!QFileInfo::exists(parent() + QStringLiteral("/Five - Working")));
    // One log line is written as each member is begun. Three lines for a failure at the third call
    // prove that the remaining two members were not touched.
    if (QTest::currentDataTag() == QLatin1String("third of five members"))
        QCOMPARE(logText(*m_job).count(QStringLiteral("Signing '...")), 3);
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
}

void TestSignOnlySimulator::extraEntitlementsInBinaryFormWin()
{
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Binary"));
    PropertyList extra = PropertyList::dictionary();
    // Set against the ticked box below: the box asks for true and the file says false. The saved
    // list must hold the file's value.
    extra.insert(QStringLiteral("com.apple.security.cs.allow-jit"), PropertyList(false));
    extra.insert(QStringLiteral("com.apple.security.application-groups"),
        PropertyList(QList<PropertyList>{PropertyList(QStringLiteral("group.a"))}));
    const QString path = parent() + QStringLiteral("/extra.plist");
    QVERIFY(writeFile(path, extra.toBinary()));
    m_job->setExtraEntitlementsURL(QUrl::fromLocalFile(path));
    m_job->values().setBox(Box::allowJITCheckbox, true);
    // A box whose key the file does not mention. It must come through as true, which shows that
    // the file is merged with the boxes and does not replace them.
    m_job->values().setBox(Box::eventsCheckbox, true);

    signScripted(app);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    const Result<PropertyList> saved =
        PropertyList::readFile(parent() + QStringLiteral("/Binary - Signed/Entitlements.plist"));
    QVERIFY(saved);
    QCOMPARE(saved->value(QStringLiteral("com.apple.security.cs.allow-jit")), PropertyList(false));
    QCOMPARE(saved->value(QStringLiteral("com.apple.security.automation.apple-events")), PropertyList(true));
    QCOMPARE(saved->value(QStringLiteral("com.apple.security.application-groups")),
        extra.value(QStringLiteral("com.apple.security.application-groups")));
}

// Root reads past mode bits; the denial holds for this thread, so the file is read here.
void TestSignOnlySimulator::extraEntitlementsWithoutReadPermission()
{
    const QString path = parent() + QStringLiteral("/extra.plist");
    QVERIFY(writeFile(path, "<plist version=\"1.0\"><dict/></plist>"));
    const AccessDenial denial(path);
    // If the denial could not be set up, the file would simply be readable, and the failure
    // expected below would be missing for the wrong reason.
    QVERIFY2(denial.isActive(), qPrintable(denial.error()));
    // A value that cannot come from reading the file. Finding it again at the end proves that a
    // failure leaves the caller's entitlements untouched.
    PropertyList entitlements(QStringLiteral("unchanged"));
    const StageFailure failure = Entitlements::assembleEntitlements(
        PropertyList::dictionary(), QUrl::fromLocalFile(path), entitlements);
    QVERIFY(failure);
    QCOMPARE(failure->title, FailureTitles::cannotReadExtraEntitlements);
    QCOMPARE(failure->logText,
        QStringLiteral(
            "Permission to read the designated extra entitlements file at 'file://%1' has not been "
            "granted.")
            .arg(path));
    QCOMPARE(entitlements, PropertyList(QStringLiteral("unchanged")));
}

// The open panel alone decides the box: a chosen file ticks it and signs with it; a cancelled
// panel unticks it and the file is forgotten.
void TestSignOnlySimulator::extraEntitlementsPanelDecidesTheBox()
{
    PropertyList extra = PropertyList::dictionary();
    extra.insert(QStringLiteral("com.apple.security.application-groups"),
        PropertyList(QList<PropertyList>{PropertyList(QStringLiteral("group.panel"))}));
    const QString path = parent() + QStringLiteral("/groups.plist");
    QVERIFY(writeFile(path, extra.toXml()));
    const QString entitlementsFile = parent() + QStringLiteral("/Panel - Signed/Entitlements.plist");
    const QString groupsKey = QStringLiteral("com.apple.security.application-groups");

    // The first half of the test: the panel gives back a file, which must tick the box, be
    // remembered, and show up in the entitlements of the next run.
    m_window->panelAnswer = {QUrl::fromLocalFile(path)};
    TestJobs::doExtraEntitlements(*m_job);
    QCOMPARE(m_window->panels.size(), 1);
    QCOMPARE(m_window->panels.first().message, QStringLiteral("Choose an entitlements property list file"));
    QCOMPARE(m_window->panels.first().allowedFileTypes, QStringList{QStringLiteral("plist")});
    QVERIFY(m_window->panels.first().canChooseFiles && !m_window->panels.first().canChooseDirectories);
    QVERIFY(m_job->values().box(Box::extraEntitlementsButton));
    QCOMPARE(m_job->extraEntitlementsURL(), QUrl::fromLocalFile(path));
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
    QVERIFY(!m_job->isBusy());

    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Panel"));
    signScripted(app);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    QCOMPARE(PropertyList::readFile(entitlementsFile)->value(groupsKey), extra.value(groupsKey));

    // An empty answer stands for a cancelled panel. The box is ticked at this point, so the check
    // below sees it being unticked.
    m_window->panelAnswer = {};
    TestJobs::doExtraEntitlements(*m_job);
    QVERIFY(!m_job->values().box(Box::extraEntitlementsButton));
    QVERIFY(m_job->extraEntitlementsURL().isEmpty());
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
    // The second run gets a command of its own, so the error checked below can only come from that
    // run.
    m_command = std::make_shared<FakeScriptCommand>();
    m_job->setCurrentCommand(m_command);
    m_job->setSuppressDialogs(true);
    TestJobs::doSignAgain(*m_job);
    waitUntilIdle();
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    // The run has replaced the signed folder, so this is a new file under the same path. The group
    // is gone from it because the address was forgotten along with the tick.
    QVERIFY(!PropertyList::readFile(entitlementsFile)->contains(groupsKey));
}

void TestSignOnlySimulator::refusalsBeforeTheRun_data()
{
    QTest::addColumn<bool>("noIdentities");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("errorText"); // the script's error text
    QTest::addColumn<QString>("status"); // the job's status afterwards

    QTest::newRow("no identities") << true << FailureTitles::noIdentitiesFound.errorNumber
                                   << QStringLiteral("No Identities Found: No Developer ID codesigning "
                                                     "identities have been found.")
                                   << JobContext::readyStatus;
    // The empty status in this row means "the same as before the run", and the test puts in the
    // status it noted at the start.
    QTest::newRow("the window keeps the focus")
        << false << ScriptErrors::unknownFailureTitle << ScriptErrors::interfaceBlockedText() << QString();
}

void TestSignOnlySimulator::refusalsBeforeTheRun()
{
    QFETCH(bool, noIdentities);
    QFETCH(int, errorNumber);
    QFETCH(QString, errorText);
    QFETCH(QString, status);
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Refused"));
    // The list is not empty but holds only a notice, so the run has to recognise that its entry is
    // no identity.
    if (noIdentities)
        m_job->values().setList(
            ListRole::identitiesPopupItems, {QStringLiteral("No Developer ID identities found")});
    else
        m_window->refusesToEndEditing = true;
    const QString statusBefore = m_job->statusString();

    signScripted(app);
    QCOMPARE(m_command->errorNumber, std::optional(errorNumber));
    // A refusal must reach the script exactly once: without an answer it would wait for ever.
    QCOMPARE(m_command->answers, 1);
    QVERIFY2(m_command->errorString.value_or(QString()).startsWith(errorText),
        qPrintable(m_command->errorString.value_or(QString())));
    QCOMPARE(m_window->beeps, 1);
    QCOMPARE(m_job->statusString(), status.isEmpty() ? statusBefore : status);
    QVERIFY(!m_job->isBusy());
    // Only the sample is there, so the refusal came before a folder was made or the item was
    // moved.
    QCOMPARE(entries(parent()), QStringList{QStringLiteral("Refused.app")});
}

// Places whose copy would take a folder of the system with it or land inside the item itself:
// refused before anything is made (the rule's other places: tst_workingfolder).
void TestSignOnlySimulator::refusedPlaces_data()
{
    QTest::addColumn<QString>("item"); // "LINK UP": a link in the work folder to the work folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("the home folder") << QStringLiteral(
        "HOME") << QStringLiteral("is the root of the file system, the home folder or a system folder");
    QTest::newRow("a link to the folder holding it")
        << QStringLiteral("LINK UP") << QStringLiteral("would lie inside");
}

void TestSignOnlySimulator::refusedPlaces()
{
    QFETCH(QString, item);
    QFETCH(QString, reason);
    // The row holds just a keyword, which is replaced here by the real home folder of whoever runs
    // the test.
    if (item == QLatin1String("HOME"))
        item = QDir::homePath();
    if (item == QLatin1String("LINK UP")) {
        item = parent() + QStringLiteral("/Up");
        // The link lies in the very folder it points to. A working folder made beside the link
        // would thus lie inside the tree to be copied, and the copy would take in itself.
        QVERIFY(QFile::link(parent(), item));
    }
    // Taken after the link has been made, so the link counts as part of the state that the refused
    // run must leave as it was.
    const QStringList around = entries(QFileInfo(item).path());
    signScripted(item);
    QCOMPARE(m_command->errorNumber, std::optional(FailureTitles::cannotCreateWorkingFolder.errorNumber));
    QVERIFY2(m_command->errorString.value_or(QString()).contains(reason),
        qPrintable(m_command->errorString.value_or(QString())));
    QCOMPARE(entries(QFileInfo(item).path()), around);
    QCOMPARE(m_job->statusString(), JobContext::readyStatus);
}

void TestSignOnlySimulator::cancelDuringTheMemberLoop()
{
    const QString app = makeSample(QStringLiteral("app"), QStringLiteral("Slow"));
    const QByteArray before = treeHash(app);
    // Slows codesign down, so the first member is still being signed when the cancel arrives.
    QVERIFY(loadScenario(R"({"toolDelays":{"codesign":30}})"));
    m_job->setSuppressDialogs(true);
    // signScripted() would wait for the end of the run and leave no moment for the cancel, so the
    // run is started directly.
    TestJobs::scriptedSignOnly(*m_job, QUrl::fromLocalFile(app));
    QTRY_COMPARE_WITH_TIMEOUT(logText(*m_job).count(QStringLiteral("Signing '...")), 1, RunTimeoutMs);
    TestJobs::doCancel(*m_job);
    waitUntilIdle();
    // Still one line after the end: the cancel stopped the loop before a second member was begun.
    QCOMPARE(logText(*m_job).count(QStringLiteral("Signing '...")), 1);
    QVERIFY(QFileInfo::exists(parent() + QStringLiteral("/Slow - Failed")));
    // The codesign that was cut short by the cancel must not be reported as a tool that failed.
    QVERIFY(!logText(*m_job).contains(QStringLiteral("Error 1")));
    QCOMPARE(treeHash(app), before);

    // An empty scenario lifts the delay. The second run shows that the job can be used again after
    // a cancel and that the "Slow - Failed" folder beside the item is no obstacle.
    QVERIFY(loadScenario("{}"));
    signScripted(app);
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    QVERIFY(QFileInfo::exists(parent() + QStringLiteral("/Slow - Signed/Slow.app")));
}

void TestSignOnlySimulator::hostileNames_data()
{
    QTest::addColumn<QString>("name"); // without ".app"
    QTest::addColumn<QString>("failure"); // part of the script's error text; empty: signed
    // Bytes count, not letters: each "é" is two.
    const QString accents(100, QChar(0x00E9));
    QTest::newRow("spaces") << QStringLiteral("My  Great App") << QString();
    QTest::newRow("quotes") << QStringLiteral("It's \"quoted\"") << QString();
    // Taken by itself, a name like this would look like options to a command-line tool.
    QTest::newRow("leading dash") << QStringLiteral("-rf") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcødé Äpp") << QString();
    QTest::newRow("wildcards") << QStringLiteral("What? *Now*") << QString();
    // "%1" and "%2" are also the place markers of QString::arg(). A name put into a text before a
    // further arg() would have them filled in.
    QTest::newRow("percent") << QStringLiteral("100% %1 %2") << QString();
    // "NAME - Unmodified Original" takes the whole 255 bytes.
    QTest::newRow("longest name kept whole") << accents + QString(31, QLatin1Char('n')) << QString();
    // "NAME - Working" would fit, "NAME - Unmodified Original" would not: refused before the run.
    QTest::newRow("too long for the original's folder")
        << accents + QString(40, QLatin1Char('n'))
        << QStringLiteral("- Unmodified Original': its name would be longer than the 255 bytes");
    // "NAME.app" is 255 bytes: "NAME - Working" cannot exist beside it.
    QTest::newRow("255-byte name")
        << accents + QString(51, QLatin1Char('n'))
        << QStringLiteral("its name would be longer than the 255 bytes a name may have on this disk");
}

void TestSignOnlySimulator::hostileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, failure);
    // The sample's own helpers are named after it: a long name is given to the application after.
    const bool isLong = name.toUtf8().size() > 200;
    QString app = makeSample(QStringLiteral("app"), isLong ? QStringLiteral("Long") : name);
    if (isLong) {
        const QString renamed = parent() + QLatin1Char('/') + name + QStringLiteral(".app");
        QVERIFY(QDir().rename(app, renamed));
        app = renamed;
    }
    // Makes sure that there is an application under this name, so a refusal further down cannot be
    // due to a missing item.
    QVERIFY2(QFileInfo(app).isDir(), qPrintable(app));
    const QByteArray before = treeHash(app);
    signScripted(app);

    if (!failure.isEmpty()) {
        QCOMPARE(m_command->errorNumber, std::optional(FailureTitles::cannotCreateWorkingFolder.errorNumber));
        const QString error = m_command->errorString.value_or(QString());
        QVERIFY2(error.startsWith(FailureTitles::cannotCreateWorkingFolder.title() + QLatin1Char(':')),
            qPrintable(error));
        QVERIFY2(error.contains(failure), qPrintable(error));
        QVERIFY2(logText(*m_job).contains(failure), qPrintable(logText(*m_job)));
        // The refusal came before the run made anything, so the application is alone in its
        // folder.
        QCOMPARE(QDir(parent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(app).fileName()});
        QCOMPARE(treeHash(app), before);
        QCOMPARE(m_job->statusString(), JobContext::readyStatus);
        return;
    }
    QVERIFY2(!m_command->errorNumber, qPrintable(logText(*m_job)));
    // The paths are joined with plus signs and not with arg(), so a name that itself contains "%1"
    // goes into them unchanged.
    const QString folder = parent() + QLatin1Char('/') + name + QStringLiteral(" - Signed");
    const QString signedApp = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    QCOMPARE(run(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), signedApp}).status, 0);
    QCOMPARE(treeHash(folder + QLatin1Char('/') + name + QStringLiteral(" - Unmodified Original/") + name
                 + QStringLiteral(".app")),
        before);
    // After success the item is no longer in its old place. Its unchanged copy is the one just
    // compared in the "Unmodified Original" folder.
    QVERIFY(!QFileInfo::exists(app));
}

QTEST_GUILESS_MAIN(TestSignOnlySimulator)
#include "tst_signonly_simulator.moc"
