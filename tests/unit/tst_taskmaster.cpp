/*
 * Runs real child processes, for the greater part small shell scripts, through TavoTaskMaster and
 * runCommandSimple, and compares the status and bytes that come back. Tests of cancelling start a
 * run on a second thread and call the same runner from the test thread; files in a shared
 * temporary folder tell one side how far the other has got. Owner names tie runs to the cancels
 * meant for them, so they matter wherever two runs share a runner. After each test or data row,
 * cleanup() checks that no child process remains.
 */
#include "TemporarySystemRoot.h"
#include "tasks/SimpleCommand.h"
#include "tasks/TavoTaskMaster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <limits>
#include <optional>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using OptionalText = std::optional<QString>;

namespace {
// An upper limit for waits that poll, not a delay: a passing test goes on as soon as its condition
// holds.
constexpr int generousWaitMs = 20000;
const QString shell = QStringLiteral("/bin/sh");

// Runs a shell script directly (sh is not a system path, so it is never looked up under a root);
// extra values become $1, $2, ...
TavoTaskResponse runScript(TavoTaskMaster &runner, const QString &script, const QStringList &values = {},
    const QString &owner = QStringLiteral("job"), const std::atomic<bool> *cancelled = nullptr)
{
    // The word after the script becomes `$0`, which is why the extra values start at `$1`. Without
    // it the first value would be taken as the script's name.
    return runner.runTool(
        shell, QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + values, owner, cancelled);
}

// The runner and the cancel flag are not copied, so both must outlive the run. The destructor of a
// future from std::async waits for its thread, so a future declared after them is finished before
// they go. The strings are copied into the lambda.
std::future<TavoTaskResponse> runScriptInBackground(TavoTaskMaster &runner, const QString &script,
    const QStringList &values, const QString &owner, const std::atomic<bool> *cancelled = nullptr)
{
    return std::async(std::launch::async, [&runner, script, values, owner, cancelled] {
        return runScript(runner, script, values, owner, cancelled);
    });
}

// Calls terminateTaskFor until it first finds a running child, and never again after that (a
// further call could find the runner idle, or mark the owner).
bool terminateOnceRunning(TavoTaskMaster &runner, const QString &owner)
{
    // Also works for an owner whose own run is not the one in progress: the runner then marks that
    // owner and answers true as well, which cancelledOwnerSkipsNextRun relies on.
    const QDeadlineTimer deadline(generousWaitMs);
    while (!runner.terminateTaskFor(owner)) {
        if (deadline.hasExpired())
            return false;
        QTest::qSleep(5);
    }
    return true;
}

bool isReady(const std::future<TavoTaskResponse> &future)
{
    // A wait of zero length asks for the state without blocking, so the QTRY macros can call this
    // again and again.
    return future.wait_for(0s) == std::future_status::ready;
}

// What "seq FROM TO | head -c LIMIT" prints.
QByteArray sequence(int from, int to, qsizetype limit = std::numeric_limits<qsizetype>::max())
{
    // For example, sequence(1, 3) is "1\n2\n3\n", and with a limit of 4 it is "1\n2\n". The limit
    // may cut a number in half, just as head does.
    QByteArray bytes;
    for (int i = from; i <= to; ++i)
        bytes += QByteArray::number(i) + '\n';
    return bytes.left(limit);
}

bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The file has to be closed before it is run: Linux refuses to execute a file that is open for
    // writing, and buffered text might not be in it yet.
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// A script that runs until the flag file appears; then prints "finished".
// Prints "ran" and creates the file $1: a run that starts a child leaves the file behind.
const QString touchMarker = QStringLiteral("printf ran; touch \"$1\"");
// Looks for the file every 20 ms, so the test decides when the child ends by creating it.
const QString waitForFlag = QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.02; done; printf finished");
// A child that ignores SIGTERM (an ignored signal stays ignored across exec); it creates the file
// $1 once the trap is set. The variants keep or close the output pipes meanwhile.
const QString ignoresTermHoldingPipes = QStringLiteral("trap '' TERM; touch \"$1\"; exec sleep 30");
// Here the runner meets end of file on both pipes while the child is still running, so a kill must
// also work once there is nothing left to read. The redirection comes before the touch, so the
// pipes are closed when the file appears.
const QString ignoresTermPipesClosed =
    QStringLiteral("trap '' TERM; exec >/dev/null 2>&1; touch \"$1\"; exec sleep 30");
// Given to runners whose child ignores SIGTERM, so that the tests do not wait long for the SIGKILL
// that follows.
constexpr std::chrono::milliseconds shortGrace{100};

// An empty handler is needed rather than SIG_IGN: an ignored signal does not interrupt system
// calls, and the default action of SIGALRM would end the test program.
void noSignalAction(int)
{
}
} // namespace

// Lets QTest carry the optional text in a data column. It has to stand at global scope, outside
// the unnamed namespace, and before the first addColumn that uses the type.
Q_DECLARE_METATYPE(OptionalText)

class TestTaskMaster : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void statusAndStreams_data();
    void statusAndStreams();
    void responsesKeepTheirBytes();
    void fileLogString();
    void decoding_data();
    void decoding();
    void launchFailure_data();
    void launchFailure();
    void systemPathLaunchedUnderRoot();
    void altoolPrefix_data();
    void altoolPrefix();
    void megabyteOnEachStream_data();
    void megabyteOnEachStream();
    void noOtherDescriptorsInherited();
    void interruptedBySignals();

    void standardInputIsNull();
    void standardInputGiven_data();
    void standardInputGiven();
    void standardInputTooLargeIsRefused();

    void idleTerminateIsFalse();
    void terminateOwnChild();
    void terminateEscalatesToKill_data();
    void terminateEscalatesToKill();
    void cancelFlag_data();
    void cancelFlag();
    void cancelFlagNeverLost();
    void shutDownEndsAndRefuses();
    void cancelledOwnerSkipsNextRun_data();
    void cancelledOwnerSkipsNextRun();
    void runsOnOneRunnerAreSerialised();
    void grandchildHoldingPipesDoesNotHang_data();
    void grandchildHoldingPipesDoesNotHang();
    void altoolLateOutputInPieces();

    void simpleCommand_data();
    void simpleCommand();
    void simpleCommandUsesNoShell();
    void simpleCommandMissingTool();

private:
    // A path in the test folder with nothing at it yet.
    QString freshPath(const QString &name)
    {
        // The folder is shared by all tests and rows, so a file left by an earlier row is removed
        // first. Otherwise a wait for the file to appear would end at once, before the new child
        // had done anything.
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        return path;
    }
    QTemporaryDir m_dir;
};

// Every run must have collected its child: none may be left behind as a zombie.
void TestTaskMaster::cleanup()
{
    // waitpid gives -1 with ECHILD when there is no child at all. It would give 0 for a child
    // still running and a process id for one that had ended uncollected, so both of these fail the
    // check.
    errno = 0;
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
}

// The status is the exit code, or the bare signal number if a signal ended the child: the row that
// kills itself expects 9, the value of SIGKILL, along with the output written before that.
void TestTaskMaster::statusAndStreams_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("success") << "printf 'hello\\n'" << qint64(0) << QByteArray("hello\n") << QByteArray();
    QTest::newRow("exit status") << "exit 3" << qint64(3) << QByteArray() << QByteArray();
    QTest::newRow("both streams") << "printf out; printf err >&2; exit 4" << qint64(4) << QByteArray("out")
                                  << QByteArray("err");
    QTest::newRow("ended by a signal")
        << "printf partial; kill -KILL $$" << qint64(SIGKILL) << QByteArray("partial") << QByteArray();
    QTest::newRow("one byte of output") << "printf 1" << qint64(0) << QByteArray("1") << QByteArray();
    QTest::newRow("one byte of error")
        << "printf 2 >&2; exit 1" << qint64(1) << QByteArray() << QByteArray("2");
}

void TestTaskMaster::statusAndStreams()
{
    QFETCH(QString, script);
    TavoTaskMaster runner;
    const TavoTaskResponse response = runScript(runner, script);
    QTEST(response.status, "status");
    QTEST(response.outputData, "output");
    QTEST(response.errorData, "error");
    QCOMPARE(response.path, shell);
    QCOMPARE(response.args, (QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")}));
}

// The first response is checked after the second run, so it must hold its own bytes and not a view
// of a buffer that the runner uses again.
void TestTaskMaster::responsesKeepTheirBytes()
{
    TavoTaskMaster runner;
    const TavoTaskResponse first = runScript(runner, QStringLiteral("printf one; printf uno >&2"));
    const TavoTaskResponse second = runScript(runner, QStringLiteral("printf two; printf dos >&2"));
    QCOMPARE(first.outputData, QByteArray("one"));
    QCOMPARE(first.errorData, QByteArray("uno"));
    QCOMPARE(second.outputData, QByteArray("two"));
}

// The arguments are joined with single spaces and not quoted, so the script runs straight into the
// "sh" after it. A stream without bytes is written as "(null)".
void TestTaskMaster::fileLogString()
{
    TavoTaskMaster runner;
    QCOMPARE(runScript(runner, QStringLiteral("exit 3")).fileLogString(),
        QStringLiteral("Result for /bin/sh -c exit 3 sh\nTermination status: 3\n"
                       "StandardOut: (null)\nStandardError: (null)"));
    QCOMPARE(runScript(runner, QStringLiteral("printf 'a b'")).fileLogString(),
        QStringLiteral("Result for /bin/sh -c printf 'a b' sh\nTermination status: 0\n"
                       "StandardOut: a b\nStandardError: (null)"));
}

// No bytes give no text at all, which differs from an empty string. Bytes that are not valid UTF-8
// do not make decoding fail: U+FFFD stands in their place and the text around them is kept.
void TestTaskMaster::decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<OptionalText>("text");

    QTest::newRow("none") << QByteArray() << OptionalText();
    QTest::newRow("ascii") << QByteArray("plain") << OptionalText(QStringLiteral("plain"));
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << OptionalText(QStringLiteral("caf\u00e9"));
    // The literal is split because a hex escape takes in as many hex digits as follow: in one
    // piece, "\xffab" would be read as a single escape.
    QTest::newRow("not utf-8") << QByteArray("\xff"
                                             "ab\xe9")
                               << OptionalText(QStringLiteral("\ufffdab\ufffd"));
    QTest::newRow("truncated sequence") << QByteArray("ok\xc3") << OptionalText(QStringLiteral("ok\ufffd"));
}

void TestTaskMaster::decoding()
{
    QFETCH(QByteArray, bytes);
    TavoTaskResponse response;
    response.outputData = bytes;
    response.errorData = bytes;
    QTEST(response.outputString(), "text");
    QTEST(response.errorString(), "text");
}

void TestTaskMaster::launchFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    // Written without an execute permission, so launching it fails with "Permission denied"
    // although the contents are a valid script.
    const QString plainFile = m_dir.filePath(QStringLiteral("not-executable"));
    QFile file(plainFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho never\n");
    file.close();

    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("missing")) << "No such file or directory";
    QTest::newRow("not executable") << plainFile << "Permission denied";
    QTest::newRow("a folder") << m_dir.path() << "Permission denied";
}

// A launch that fails still comes back as an ordinary response: a status of its own, no output,
// and an error text that names both the reason and the path.
void TestTaskMaster::launchFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    TavoTaskMaster runner;
    const TavoTaskResponse response = runner.runTool(path, {QStringLiteral("-x")}, QStringLiteral("job"));
    QCOMPARE(response.status, TavoTaskResponse::launchFailedStatus);
    QVERIFY(!response.outputString());
    const QString error = response.errorString().value_or(QString());
    QVERIFY2(error.contains(reason) && error.contains(path), qPrintable(error));
    QCOMPARE(response.path, path);
}

void TestTaskMaster::systemPathLaunchedUnderRoot()
{
    TemporarySystemRoot root;
    // The script prints `$0`, the path it was really launched by. That lies under the temporary
    // root, while the response goes on naming the path the caller asked for.
    QVERIFY(root.addTool(QStringLiteral("/usr/sbin/spctl"), "printf '%s' \"$0\"\n"));
    TavoTaskMaster runner;

    const TavoTaskResponse found =
        runner.runTool(QStringLiteral("/usr/sbin/spctl"), {}, QStringLiteral("job"));
    QCOMPARE(found.status, 0);
    QCOMPARE(found.outputString(), OptionalText(root.pathOf(QStringLiteral("/usr/sbin/spctl"))));
    QCOMPARE(found.path, QStringLiteral("/usr/sbin/spctl"));

    // Nothing was added at this path under the root, so the launch fails; the response still names
    // the path without the root.
    const TavoTaskResponse missing =
        runner.runTool(QStringLiteral("/usr/bin/stapler"), {}, QStringLiteral("job"));
    QCOMPARE(missing.status, TavoTaskResponse::launchFailedStatus);
    QCOMPARE(missing.path, QStringLiteral("/usr/bin/stapler"));
}

void TestTaskMaster::altoolPrefix_data()
{
    QTest::addColumn<bool>("throughXcrun");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("received");

    QTest::newRow("xcrun") << true << QStringList{QStringLiteral("altool"), QStringLiteral("-h")}
                           << QByteArray("[altool][-h]");
    QTest::newRow("altool itself") << false << QStringList{QStringLiteral("-h")} << QByteArray("[-h]");
}

// Through xcrun the runner puts "altool" in front of the arguments, so "-h" arrives as
// "[altool][-h]", and response.args holds the longer list. An altool launched directly gets "-h"
// alone.
void TestTaskMaster::altoolPrefix()
{
    QFETCH(bool, throughXcrun);
    // `for a` without a list goes through the script's own arguments, and the brackets show where
    // one ends and the next begins.
    const QByteArray echoArgs = "for a; do printf '[%s]' \"$a\"; done\n";
    TemporarySystemRoot root;
    QVERIFY(root.addTool(QStringLiteral("/usr/bin/xcrun"), echoArgs));
    // Transporter's altool is not in a system location: launched as it is.
    const QString ownAltool = m_dir.filePath(QStringLiteral("altool"));
    QVERIFY(writeScript(ownAltool, echoArgs));

    const QString path = throughXcrun ? QStringLiteral("/usr/bin/xcrun") : ownAltool;
    TavoTaskMaster runner;
    const TavoTaskResponse response = runner.runAltoolAt(path, {QStringLiteral("-h")}, QStringLiteral("0"));
    QCOMPARE(response.status, 0);
    QTEST(response.outputData, "received");
    QTEST(response.args, "args");
    QCOMPARE(response.path, path);
}

void TestTaskMaster::megabyteOnEachStream_data()
{
    QTest::addColumn<QString>("script");

    // Whichever stream comes first fills its pipe long before the child ends.
    QTest::newRow("output first") << "seq 1 200000 | head -c 1048576; seq 2 200001 | head -c 1048576 >&2";
    QTest::newRow("error first") << "seq 2 200001 | head -c 1048576 >&2; seq 1 200000 | head -c 1048576";
}

// A runner that read one stream to its end before turning to the other would hang here: the child
// would block on the full pipe nobody reads and so never close the one being read.
void TestTaskMaster::megabyteOnEachStream()
{
    QFETCH(QString, script);
    // Numbers 1 to 200000 take 1,288,895 bytes with their line ends, and 2 to 200001 take
    // 1,288,900, so head has more than enough to cut both streams at exactly 1,048,576.
    constexpr qsizetype megabyte = 1024 * 1024;
    TavoTaskMaster runner;
    const TavoTaskResponse response = runScript(runner, script);
    QCOMPARE(response.status, 0);
    QCOMPARE(response.outputData.size(), megabyte);
    QCOMPARE(response.errorData.size(), megabyte);
    QVERIFY(response.outputData == sequence(1, 200000, megabyte));
    QVERIFY(response.errorData == sequence(2, 200001, megabyte));
}

void TestTaskMaster::noOtherDescriptorsInherited()
{
    const int stray = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    QVERIFY(stray >= 0);
    TavoTaskMaster runner;
    // An inherited descriptor keeps its number, so the child looks for the same number among its
    // own open files in /proc.
    const TavoTaskResponse response = runScript(runner,
        QStringLiteral("if [ -e /proc/$$/fd/$1 ]; then printf leaked; else printf clean; fi"),
        {QString::number(stray)});
    ::close(stray);
    QCOMPARE(response.outputData, QByteArray("clean"));
}

// poll, read and the waits are interrupted again and again (the child also runs on after closing
// both pipes); nothing may be lost or cut short.
void TestTaskMaster::interruptedBySignals()
{
    // The flags stay zero, so SA_RESTART is not set and an interrupted call returns with EINTR
    // instead of being resumed by the system.
    struct sigaction action = {};
    action.sa_handler = noSignalAction;
    struct sigaction previous = {};
    QCOMPARE(::sigaction(SIGALRM, &action, &previous), 0);
    const itimerval every500us{{0, 500}, {0, 500}};
    QCOMPARE(::setitimer(ITIMER_REAL, &every500us, nullptr), 0);

    TavoTaskMaster runner;
    // The steps reach the runner in different places: a long read, a pause with the pipes open, a
    // late write to standard error, then 0.2 seconds in which both pipes are closed and just the
    // child's exit is left to wait for.
    const TavoTaskResponse response = runScript(runner,
        QStringLiteral("seq 1 50000; sleep 0.1; printf end >&2; exec >/dev/null 2>&1; sleep 0.2; exit 5"));

    // The timer is stopped before the old handler returns, since a late SIGALRM with the default
    // action would end the program. Both are done before the comparisons, because a failing one
    // leaves the function at once.
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    QCOMPARE(response.status, 5);
    QVERIFY(response.outputData == sequence(1, 50000));
    QCOMPARE(response.errorData, QByteArray("end"));
}

// With our own standard input a pipe that holds a line and stays open, a child that inherited it
// would read that line (or wait for more); it must see end of file at once.
void TestTaskMaster::standardInputIsNull()
{
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    QCOMPARE(::write(fds[1], "ours\n", 5), ssize_t(5));
    const int savedInput = ::dup(STDIN_FILENO);
    QVERIFY(savedInput >= 0);
    QVERIFY(::dup2(fds[0], STDIN_FILENO) == STDIN_FILENO);
    // A failing check returns early, so a guard puts the real standard input back; later tests
    // would otherwise go on with this pipe.
    const auto restore = qScopeGuard([&] {
        ::dup2(savedInput, STDIN_FILENO);
        ::close(savedInput);
        ::close(fds[0]);
        ::close(fds[1]);
    });

    TavoTaskMaster runner;
    const TavoTaskResponse response = runScript(
        runner, QStringLiteral("if read line; then printf 'read %s' \"$line\"; else printf eof; fi"));
    QCOMPARE(response.outputData, QByteArray("eof"));
    QCOMPARE(response.status, 0);
}

// The bytes given are read whole, then end of file: a tool that reads its password from standard
// input gets it and never waits for more.
void TestTaskMaster::standardInputGiven_data()
{
    // The script prints "|eof" after cat has ended, so seeing it proves that end of file arrived.
    // The last row is exactly the largest size allowed; one byte more is refused in
    // standardInputTooLargeIsRefused.
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("line") << QByteArray("secret\n");
    QTest::newRow("no line end") << QByteArray("secret");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("largest") << QByteArray(ChildProcess::largestInput, 'x');
}

void TestTaskMaster::standardInputGiven()
{
    QFETCH(QByteArray, input);
    TavoTaskMaster runner;
    const TavoTaskResponse response = runner.runToolWithInput(shell,
        {QStringLiteral("-c"), QStringLiteral("cat; printf '|eof'"), QStringLiteral("sh")}, input,
        QStringLiteral("job"));
    QCOMPARE(response.status, 0);
    QCOMPARE(response.outputData, input + QByteArray("|eof"));
}

// Too much input counts as a failed launch. The script would print "ran", so the empty output
// shows that it did not run.
void TestTaskMaster::standardInputTooLargeIsRefused()
{
    TavoTaskMaster runner;
    const TavoTaskResponse response = runner.runToolWithInput(shell,
        {QStringLiteral("-c"), QStringLiteral("printf ran"), QStringLiteral("sh")},
        QByteArray(ChildProcess::largestInput + 1, 'x'), QStringLiteral("job"));
    QCOMPARE(response.status, TavoTaskResponse::launchFailedStatus);
    QVERIFY(response.outputData.isEmpty());
}

// With no child running, before the first run or after one has ended, terminating answers false
// and leaves no mark, so the owner's next run is not skipped.
void TestTaskMaster::idleTerminateIsFalse()
{
    TavoTaskMaster runner;
    QVERIFY(!runner.terminateTaskFor(QStringLiteral("A")));
    QCOMPARE(runScript(runner, QStringLiteral("printf ran"), {}, QStringLiteral("A")).outputData,
        QByteArray("ran"));
    QVERIFY(!runner.terminateTaskFor(QStringLiteral("A")));
    QCOMPARE(runScript(runner, QStringLiteral("printf again"), {}, QStringLiteral("A")).status, 0);
}

void TestTaskMaster::terminateOwnChild()
{
    TavoTaskMaster runner;
    auto run = std::async(std::launch::async, [&runner] {
        // sleep is launched directly and not from a shell, so the signal reaches the process that
        // is waiting and its number, 15, becomes the status.
        return runner.runTool(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, QStringLiteral("A"));
    });
    QVERIFY(terminateOnceRunning(runner, QStringLiteral("A")));
    QTRY_VERIFY_WITH_TIMEOUT(isReady(run), generousWaitMs);
    const TavoTaskResponse response = run.get();
    QCOMPARE(response.status, SIGTERM);
    // Nothing was marked: the owner's next run goes ahead.
    QCOMPARE(runScript(runner, QStringLiteral("exit 0"), {}, QStringLiteral("A")).status, 0);
}

void TestTaskMaster::terminateEscalatesToKill_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("holding its pipes") << ignoresTermHoldingPipes;
    QTest::newRow("pipes closed") << ignoresTermPipesClosed;
}

void TestTaskMaster::terminateEscalatesToKill()
{
    QFETCH(QString, script);
    const QString trapSet = freshPath(QStringLiteral("trap-set"));
    TavoTaskMaster runner(shortGrace);
    auto run = runScriptInBackground(runner, script, {trapSet}, QStringLiteral("A"));
    // The child must have set its trap first. A SIGTERM sent earlier would simply end it, and the
    // status would be SIGTERM instead of SIGKILL.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trapSet), generousWaitMs);
    QVERIFY(runner.terminateTaskFor(QStringLiteral("A")));
    QTRY_VERIFY_WITH_TIMEOUT(isReady(run), generousWaitMs);
    QCOMPARE(run.get().status, SIGKILL);
    // cleanup() checks that the killed child was reaped.
}

void TestTaskMaster::cancelFlag_data()
{
    QTest::addColumn<bool>("setBeforeRun");
    QTest::newRow("set before the run") << true;
    QTest::newRow("set between two runs") << false;
}

// A set flag refuses the run before any child starts, also when terminateTaskFor() found the
// runner idle and so left no mark.
void TestTaskMaster::cancelFlag()
{
    QFETCH(bool, setBeforeRun);
    const QString marker = freshPath(QStringLiteral("marker"));
    std::atomic<bool> cancelled{setBeforeRun};
    TavoTaskMaster runner;
    if (!setBeforeRun) {
        // The flag is passed but not yet set, so this run goes ahead and creates the marker. The
        // marker is removed again so that the refused run can be checked by its absence.
        QCOMPARE(runScript(runner, touchMarker, {marker}, QStringLiteral("A"), &cancelled).status, 0);
        QVERIFY(QFile::remove(marker));
        cancelled = true;
        QVERIFY(!runner.terminateTaskFor(QStringLiteral("A")));
    }
    const TavoTaskResponse refused =
        runScript(runner, touchMarker, {marker}, QStringLiteral("A"), &cancelled);
    QCOMPARE(refused.status, TavoTaskResponse::cancelledStatus);
    QVERIFY(refused.outputData.isEmpty() && refused.errorData.isEmpty());
    QVERIFY2(!QFile::exists(marker), "a refused run must start no child");
    // The flag belongs to the caller: a run without it goes ahead.
    QCOMPARE(runScript(runner, touchMarker, {marker}, QStringLiteral("A")).outputData, QByteArray("ran"));
}

// Set the flag, then terminate, at every moment of a run's start: the run in progress ends and the
// next one is refused. A lost cancel leaves a child sleeping for a minute, and the wait fails.
void TestTaskMaster::cancelFlagNeverLost()
{
    TavoTaskMaster runner;
    for (int round = 0; round < 40; ++round) {
        std::atomic<bool> cancelled{false};
        auto runs = std::async(std::launch::async, [&runner, &cancelled] {
            QList<qint64> statuses;
            // Starts another run after a terminated one, as a job with several steps would. The
            // limit of three ends the loop even if no run is refused.
            do {
                statuses.append(runner
                                    .runTool(QStringLiteral("/bin/sleep"), {QStringLiteral("60")},
                                        QStringLiteral("A"), &cancelled)
                                    .status);
            } while (statuses.last() != TavoTaskResponse::cancelledStatus && statuses.size() < 3);
            return statuses;
        });
        // Moves the cancel along by 100 microseconds a round, from 0 to 3.9 ms, so that it falls
        // before, during and after the start of the child.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
        // The flag has to be set before the call. The other way round, a new run could start
        // between the two and see neither the signal nor the flag.
        cancelled = true;
        runner.terminateTaskFor(QStringLiteral("A"));
        QTRY_VERIFY_WITH_TIMEOUT(runs.wait_for(0s) == std::future_status::ready, generousWaitMs);
        // Two histories are right: the cancel came before the first child, which gives one
        // refusal, or it ended a running child, which gives SIGTERM and then a refusal.
        const QList<qint64> statuses = runs.get();
        const bool endedThenRefused = statuses == QList<qint64>{SIGTERM, TavoTaskResponse::cancelledStatus};
        const bool refusedAtOnce = statuses == QList<qint64>{TavoTaskResponse::cancelledStatus};
        QVERIFY2(endedThenRefused || refusedAtOnce, qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void TestTaskMaster::shutDownEndsAndRefuses()
{
    const QString trapSet = freshPath(QStringLiteral("trap-set"));
    TavoTaskMaster runner(shortGrace);
    auto run = runScriptInBackground(runner, ignoresTermHoldingPipes, {trapSet}, QStringLiteral("A"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trapSet), generousWaitMs);
    runner.shutDown();
    QTRY_VERIFY_WITH_TIMEOUT(isReady(run), generousWaitMs);
    QCOMPARE(run.get().status, SIGKILL);

    const QString marker = freshPath(QStringLiteral("marker"));
    // B has neither run nor been cancelled, so its refusal shows that shutting down applies to the
    // runner and not just to the owner whose child was ended.
    for (const QString &owner : {QStringLiteral("A"), QStringLiteral("B")}) {
        const TavoTaskResponse refused = runScript(runner, touchMarker, {marker}, owner);
        QCOMPARE(refused.status, TavoTaskResponse::cancelledStatus);
    }
    QVERIFY(!QFile::exists(marker));
}

void TestTaskMaster::cancelledOwnerSkipsNextRun_data()
{
    QTest::addColumn<bool>("forgotten");
    QTest::newRow("marked twice") << false;
    QTest::newRow("marks forgotten") << true;
}

// While A's child holds the runner, terminating for B must leave that child alone and mark B
// instead. The mark makes B's next run come back as cancelled without starting a child, and is
// used up by that.
void TestTaskMaster::cancelledOwnerSkipsNextRun()
{
    QFETCH(bool, forgotten);
    const QString flag = freshPath(QStringLiteral("flag"));
    const QString marker = freshPath(QStringLiteral("marker"));
    TavoTaskMaster runner;

    auto otherRun = runScriptInBackground(runner, waitForFlag, {flag}, QStringLiteral("A"));
    // B is marked twice, here and on the next line. The two marks together still cost a single
    // run, as the last run of the test shows.
    QVERIFY(terminateOnceRunning(runner, QStringLiteral("B")));
    QVERIFY(runner.terminateTaskFor(QStringLiteral("B")));
    QVERIFY(touch(flag));
    QTRY_VERIFY_WITH_TIMEOUT(isReady(otherRun), generousWaitMs);
    const TavoTaskResponse untouched = otherRun.get();
    QCOMPARE(untouched.status, 0);
    QCOMPARE(untouched.outputData, QByteArray("finished"));

    // Drops the marks before B runs again, so that a cancel meant for earlier work does not reach
    // later work.
    if (forgotten)
        runner.forgetCancelsFor(QStringLiteral("B"));
    const TavoTaskResponse next = runScript(runner, touchMarker, {marker}, QStringLiteral("B"));
    if (!forgotten) {
        QCOMPARE(next.status, TavoTaskResponse::cancelledStatus);
        QVERIFY(next.outputData.isEmpty() && next.errorData.isEmpty());
        QVERIFY2(!QFile::exists(marker), "a skipped run must start no child");
    }
    const TavoTaskResponse following = runScript(runner, touchMarker, {marker}, QStringLiteral("B"));
    QCOMPARE(following.status, 0);
    QCOMPARE(following.outputData, QByteArray("ran"));
}

void TestTaskMaster::runsOnOneRunnerAreSerialised()
{
    // mkdir is atomic: a second run inside the first one's window finds the folder and says so.
    const QString lock = m_dir.filePath(QStringLiteral("lock"));
    // A run keeps the folder for 50 ms, long enough for an overlapping one to fail at mkdir. That
    // one prints "overlap", which would spoil the "ok ok ok ok " expected from its owner.
    const QString exclusive = QStringLiteral(
        "mkdir \"$1\" 2>/dev/null || { printf overlap; exit 1; }; sleep 0.05; rmdir \"$1\"; printf ok");
    TavoTaskMaster runner;
    const auto runSeveral = [&runner, &lock, &exclusive](const QString &owner) {
        QByteArray outputs;
        for (int i = 0; i < 4; ++i)
            outputs += runScript(runner, exclusive, {lock}, owner).outputData + ' ';
        return outputs;
    };
    auto first = std::async(std::launch::async, runSeveral, QStringLiteral("A"));
    auto second = std::async(std::launch::async, runSeveral, QStringLiteral("B"));
    QCOMPARE(first.get(), QByteArray("ok ok ok ok "));
    QCOMPARE(second.get(), QByteArray("ok ok ok ok "));
}

void TestTaskMaster::grandchildHoldingPipesDoesNotHang_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("output before the exit") << "sh" << QByteArray("early");
    // An altool run with status 0 and no output waits a little longer, but not for ever.
    QTest::newRow("altool without output") << "altool" << QByteArray();
}

// The background sleep inherits both pipes and keeps them open for 120 seconds. A runner that
// waited for end of file would exceed the 20-second limit; it has to return soon after its own
// child exits, with what was written by then.
void TestTaskMaster::grandchildHoldingPipesDoesNotHang()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, output);
    const QString pidFile = freshPath(QStringLiteral("grandchild.pid"));
    TavoTaskMaster runner;
    // `$0` is the name from the data row, so the altool case is produced by an argument alone,
    // with the same shell and script.
    const QString script = QStringLiteral("sleep 120 & echo $! > \"$1\"; printf '%s' \"$2\"");
    auto run = std::async(std::launch::async, [&] {
        return runner.runTool(shell,
            {QStringLiteral("-c"), script, name, pidFile, QString::fromLatin1(output)},
            QStringLiteral("job"));
    });
    // Ends the grandchild whatever happens, so a failing run cannot outlive the test.
    const auto endGrandchild = qScopeGuard([&] {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), generousWaitMs);
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            ::kill(static_cast<pid_t>(file.readAll().trimmed().toInt()), SIGKILL);
        // After run.get() the future is no longer valid and there is nothing to wait for. If the
        // test failed before that, killing the grandchild closes the pipes, which lets a runner
        // stuck on them finish.
        if (run.valid())
            run.wait();
    });
    QTRY_VERIFY_WITH_TIMEOUT(isReady(run), generousWaitMs);
    const TavoTaskResponse response = run.get();
    QCOMPARE(response.status, 0);
    QCOMPARE(response.outputData, output);
}

// altool exits at once and a helper it left behind writes the output in pieces after the usual
// collection is over: every piece is kept, up to the end of file.
void TestTaskMaster::altoolLateOutputInPieces()
{
    TavoTaskMaster runner;
    // The pieces come about 0.2, 0.35 and 0.5 seconds after the start, while the shell itself has
    // long exited with status 0. End of file follows when the background group ends.
    const QString script = QStringLiteral(
        "( sleep 0.2; printf one; sleep 0.15; printf ' two'; sleep 0.15; printf ' three' ) & exit 0");
    const TavoTaskResponse response = runner.runTool(
        shell, {QStringLiteral("-c"), script, QStringLiteral("altool")}, QStringLiteral("job"));
    QCOMPARE(response.status, 0);
    QCOMPARE(response.outputData, QByteArray("one two three"));
}

// The exit status and standard error have no effect on the result: the first row exits with 2 and
// still gives "out". Unlike the response's own decoding, output that is not valid UTF-8 gives no
// text at all.
void TestTaskMaster::simpleCommand_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<OptionalText>("result");

    QTest::newRow("output only") << QByteArray("printf out; printf 'ignore this\\n' >&2; exit 2")
                                 << OptionalText(QStringLiteral("out"));
    QTest::newRow("utf-8") << QByteArray("printf 'caf\\303\\251'")
                           << OptionalText(QStringLiteral("caf\u00e9"));
    QTest::newRow("no output") << QByteArray("true") << OptionalText();
    QTest::newRow("not utf-8") << QByteArray("printf 'ab\\377'") << OptionalText();
    // The megabyte ends inside the number 165669, so the last seven bytes are "8\n16566".
    QTest::newRow("megabyte") << QByteArray("seq 1 200000 | head -c 1048576 | tail -c 7")
                              << OptionalText(QString::fromLatin1(sequence(1, 200000, 1048576).right(7)));
}

// The tool is the one under the system root, whatever PATH holds.
void TestTaskMaster::simpleCommand()
{
    QFETCH(QByteArray, script);
    TemporarySystemRoot root;
    QVERIFY(root.addTool(QStringLiteral("/usr/bin/security"), script));
    QTEST(runCommandSimple(QStringLiteral("/usr/bin/security"), {}), "result");
}

// Arguments reach the tool as they are: nothing in them is read by a shell.
void TestTaskMaster::simpleCommandUsesNoShell()
{
    TemporarySystemRoot root;
    // The bar after each argument shows its end: four arguments must come back as four, with the
    // semicolon, the substitution and the star unchanged.
    QVERIFY(root.addTool(QStringLiteral("/usr/bin/security"), "printf '%s|' \"$@\"\n"));
    const QStringList arguments{QStringLiteral("find-identity"), QStringLiteral("-v; echo injected"),
        QStringLiteral("$(echo substituted)"), QStringLiteral("*")};
    QCOMPARE(runCommandSimple(QStringLiteral("/usr/bin/security"), arguments),
        OptionalText(QStringLiteral("find-identity|-v; echo injected|$(echo substituted)|*|")));
}

// A missing tool gives no output and our own words on standard error, not a shell's.
void TestTaskMaster::simpleCommandMissingTool()
{
    TemporarySystemRoot root;
    QTemporaryFile errors;
    QVERIFY(errors.open());
    // Flushed before the descriptor is switched, so text buffered earlier does not end up in the
    // file, and again before it is switched back, so nothing written by the call is missing from
    // it.
    std::fflush(stderr);
    const int savedError = ::dup(STDERR_FILENO);
    QVERIFY(savedError >= 0);
    ::dup2(errors.handle(), STDERR_FILENO);
    const OptionalText output = runCommandSimple(QStringLiteral("/usr/bin/security"), {QStringLiteral("-v")});
    std::fflush(stderr);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);

    QCOMPARE(output, OptionalText());
    // Opened a second time because the duplicated descriptor shares its position with the first
    // handle, which stands at the end after the write. A new handle reads from the start.
    QFile said(errors.fileName());
    QVERIFY(said.open(QIODevice::ReadOnly));
    // The message names the path under the temporary root, the one really tried, and not the path
    // that was passed in.
    QCOMPARE(QString::fromLocal8Bit(said.readAll()),
        QStringLiteral("The tool at %1 could not be launched: No such file or directory\n")
            .arg(root.pathOf(QStringLiteral("/usr/bin/security"))));
}

QTEST_GUILESS_MAIN(TestTaskMaster)
#include "tst_taskmaster.moc"
