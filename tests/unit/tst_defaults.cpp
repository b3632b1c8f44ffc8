/*
 * Tests the Defaults store against real files in a temporary folder that is new for each test.
 * Most tests change a value through one store and then check it through a second store on the same
 * path, or in the raw bytes, to tell what reached the file from what is only in memory. Others
 * play the part of another program: they write the file directly, damage it or edit it in place,
 * and check what a store that is already open makes of it. Two tests use threads to check access
 * at the same time.
 */
#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

// An empty result stands for an unreadable file as well as an empty one.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates and rewrites the file in place, so an existing file keeps its inode, unlike a file
// renamed over it. The folder must already exist.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Matches the warning about a damaged file without fixing the path in it, which changes with each
// temporary folder.
const QRegularExpression damagedReport(QStringLiteral("is damaged .*It was kept as .*\\.damaged"));

} // namespace

// Qt Test runs the private slots as tests, with init() before each one and before each row of a
// _data function.
class TestDefaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void standardFileIsInTheConfigFolder();
    void registeredValuesAnswerUnsetKeys();
    void typesSurviveARestart();
    void typedReads_data();
    void typedReads();
    void unsupportedValuesAreRefused();
    void changesAreWrittenAtomically();
    void failedWriteKeepsTheStore();
    void damagedFileIsKeptAsideAndReported_data();
    void damagedFileIsKeptAsideAndReported();
    void earlierDamagedCopiesAreNotOverwritten();
    void changeByAnotherWriterIsSeen();
    void changeThatKeepsTheStampIsNotLost();
    void unknownValuesInTheFileAreKept();
    void concurrentReadersAndWriters();

private:
    QString filePath() const
    {
        // The settings folder is not created by init(), so a first setValue() also shows that the
        // store makes its own folder. Tests that write the file themselves have to call mkpath
        // first.
        return m_dir->filePath(QStringLiteral("settings/org.kestrane.Kestrane.plist"));
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDefaults::init()
{
    // Replacing the pointer deletes the previous test's folder with its files, so no test sees
    // another's settings.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDefaults::standardFileIsInTheConfigFolder()
{
    QCOMPARE(Defaults::standardFilePath(),
        qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"))
            + QStringLiteral("/org.kestrane.Kestrane.plist"));
    QCOMPARE(Defaults::standard().filePath(), Defaults::standardFilePath());
}

void TestDefaults::registeredValuesAnswerUnsetKeys()
{
    Defaults defaults(filePath());
    defaults.registerDefaults({{QStringLiteral("delay"), 30.0}, {QStringLiteral("deep"), false}});
    // Only "deep" is registered again; "delay" must keep its 30.0, so a registration merges by key
    // and does not replace the whole set.
    defaults.registerDefaults({{QStringLiteral("deep"), true}}); // a later registration replaces
    QCOMPARE(defaults.value(QStringLiteral("delay")), QVariant(30.0));
    QVERIFY(defaults.boolValue(QStringLiteral("deep")));
    // value() falls back to registered values, while contains() and keys() tell only of stored
    // ones.
    QVERIFY(!defaults.contains(QStringLiteral("delay")));
    QVERIFY(!defaults.value(QStringLiteral("never")).isValid());
    QVERIFY(defaults.keys().isEmpty());
    QVERIFY(!QFile::exists(filePath())); // registering writes nothing

    QVERIFY(defaults.setValue(QStringLiteral("delay"), 45.0));
    QVERIFY(defaults.contains(QStringLiteral("delay")));
    QCOMPARE(defaults.realValue(QStringLiteral("delay")), 45.0);
    QVERIFY(defaults.remove(QStringLiteral("delay")));
    QVERIFY(!defaults.contains(QStringLiteral("delay")));
    // Removing the stored 45.0 uncovers the registered 30.0 again.
    QCOMPARE(defaults.realValue(QStringLiteral("delay")), 30.0);
}

void TestDefaults::typesSurviveARestart()
{
    {
        // The inner scope ends this store before the file is opened again, so the values below can
        // only come from the file.
        Defaults defaults(filePath());
        QVERIFY(defaults.setValue(QStringLiteral("flag"), true));
        QVERIFY(defaults.setValue(QStringLiteral("size"), qint64(12)));
        QVERIFY(defaults.setValue(QStringLiteral("small"), 7)); // an int is stored as an integer
        // A real without a fraction is the risky case: written as a plain 20 it would come back as
        // an integer.
        QVERIFY(defaults.setValue(QStringLiteral("whole"), 20.0));
        QVERIFY(defaults.setValue(QStringLiteral("name"), QStringLiteral("Jane Appleseed")));
        QVERIFY(defaults.setValue(QStringLiteral("empty"), QString()));
    }
    const Defaults reopened(filePath());
    // The keys come back in the order they were set, not sorted by name.
    QCOMPARE(reopened.keys(),
        (QStringList{QStringLiteral("flag"), QStringLiteral("size"), QStringLiteral("small"),
            QStringLiteral("whole"), QStringLiteral("name"), QStringLiteral("empty")}));
    QCOMPARE(reopened.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    QCOMPARE(reopened.value(QStringLiteral("size")).typeId(), QMetaType::LongLong);
    QCOMPARE(reopened.value(QStringLiteral("small")).typeId(), QMetaType::LongLong);
    QCOMPARE(reopened.value(QStringLiteral("whole")).typeId(), QMetaType::Double);
    QCOMPARE(reopened.value(QStringLiteral("name")), QVariant(QStringLiteral("Jane Appleseed")));
    QCOMPARE(reopened.value(QStringLiteral("empty")).typeId(), QMetaType::QString);
    // An empty string is a stored value, not the same as an unset key.
    QVERIFY(reopened.contains(QStringLiteral("empty")));

    // The file is a typed XML property list that other tools read the same way.
    const QByteArray xml = contentsOf(filePath());
    QVERIFY(xml.startsWith("<?xml"));
    QVERIFY(xml.contains("<true/>"));
    QVERIFY(xml.contains("<integer>12</integer>"));
    // Either spelling of the real will do; what counts is the element's type.
    QVERIFY(xml.contains("<real>20</real>") || xml.contains("<real>20.0"));
}

void TestDefaults::typedReads_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<qint64>("asInteger");
    QTest::addColumn<double>("asReal");
    QTest::addColumn<QString>("asString");
    QTest::newRow("true") << QVariant(true) << true << qint64(1) << 1.0 << QStringLiteral("1");
    QTest::newRow("integer") << QVariant(qint64(-3)) << true << qint64(-3) << -3.0 << QStringLiteral("-3");
    QTest::newRow("zero") << QVariant(qint64(0)) << false << qint64(0) << 0.0 << QStringLiteral("0");
    // Reading a real as an integer cuts the fraction off: rounding would turn 2.75 into 3, not 2.
    QTest::newRow("real truncates") << QVariant(2.75) << true << qint64(2) << 2.75 << QStringLiteral("2.75");
    // 1e300 is far outside qint64, where a plain cast is undefined behaviour, so the largest value
    // is expected instead.
    QTest::newRow("huge real saturates")
        << QVariant(1e300) << true << std::numeric_limits<qint64>::max() << 1e300 << QStringLiteral("1e+300");
    // A word can be true as a bool and still be 0 as a number, since it holds no digits.
    QTest::newRow("YES") << QVariant(QStringLiteral("YES")) << true << qint64(0) << 0.0
                         << QStringLiteral("YES");
    QTest::newRow("no") << QVariant(QStringLiteral("no")) << false << qint64(0) << 0.0
                        << QStringLiteral("no");
    // The blanks are skipped and the leading zero does not mean octal, which would give 34. The
    // string read returns the text untouched, blanks included.
    QTest::newRow("number text") << QVariant(QStringLiteral(" 042 ")) << true << qint64(42) << 42.0
                                 << QStringLiteral(" 042 ");
    QTest::newRow("real text") << QVariant(QStringLiteral("12.5")) << true << qint64(12) << 12.5
                               << QStringLiteral("12.5");
    // Setting an invalid QVariant must succeed, and each typed read then gives its type's zero or
    // empty value.
    QTest::newRow("unset") << QVariant() << false << qint64(0) << 0.0 << QString();
}

void TestDefaults::typedReads()
{
    QFETCH(QVariant, stored);
    Defaults defaults(filePath());
    QVERIFY(defaults.setValue(QStringLiteral("key"), stored));
    // QTEST compares with the column of that name in the current row.
    QTEST(defaults.boolValue(QStringLiteral("key")), "asBool");
    QTEST(defaults.integerValue(QStringLiteral("key")), "asInteger");
    QTEST(defaults.realValue(QStringLiteral("key")), "asReal");
    QTEST(defaults.stringValue(QStringLiteral("key")), "asString");
}

void TestDefaults::unsupportedValuesAreRefused()
{
    Defaults defaults(filePath());
    QVERIFY(defaults.setValue(QStringLiteral("kept"), true));
    // The Result is kept so that the error can be checked to name the refused key.
    const Result<void> list = defaults.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a")});
    QVERIFY(!list);
    QVERIFY(list.error().contains(QStringLiteral("list")));
    // 1 << 63 is 9223372036854775808, one more than qint64 can hold, so it must be refused and not
    // wrapped to a negative number.
    QVERIFY(!defaults.setValue(QStringLiteral("huge"), quint64(1) << 63));
    QCOMPARE(defaults.keys(), QStringList{QStringLiteral("kept")});
    // A fresh store reads the file, which shows that the refused values did not get there either.
    QCOMPARE(Defaults(filePath()).keys(), QStringList{QStringLiteral("kept")});
}

// Every change replaces the file as a whole (a new file renamed over the old one), so a reader
// in another process never meets a half-written file.
void TestDefaults::changesAreWrittenAtomically()
{
    Defaults writer(filePath());
    // The file has to exist before the reader starts, or its first empty read would count as a
    // failure.
    QVERIFY(writer.setValue(QStringLiteral("counter"), 0));
    std::atomic<bool> done = false;
    std::atomic<int> unreadable = 0;
    std::thread reader([&] {
        while (!done) {
            const QByteArray bytes = contentsOf(filePath());
            // A file cut off partway either is empty or fails to parse, so both are counted.
            if (bytes.isEmpty() || !PropertyList::fromData(bytes).ok())
                ++unreadable;
        }
    });
    constexpr int writes = 300;
    // The text grows by 10 characters a round, up to 3000, so each version has another length and
    // a mix of two would hardly parse.
    for (int i = 1; i <= writes; ++i)
        QVERIFY(writer.setValue(QStringLiteral("counter"), QString(i * 10, u'x')));
    // The reader loops until this flag is set, so it must come before join().
    done = true;
    reader.join();
    QCOMPARE(unreadable.load(), 0);
    // Hidden files are listed too: after 301 writes no temporary file may be left beside the real
    // one.
    QCOMPARE(QDir(QFileInfo(filePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList{QStringLiteral("org.kestrane.Kestrane.plist")});
}

void TestDefaults::failedWriteKeepsTheStore()
{
    // The folder of the file is taken by a plain file, so nothing can be written there.
    const QString blocked = m_dir->filePath(QStringLiteral("blocked"));
    QVERIFY(writeBytes(blocked, "not a folder"));
    Defaults defaults(blocked + QStringLiteral("/org.kestrane.Kestrane.plist"));
    defaults.registerDefaults({{QStringLiteral("flag"), false}});
    const Result<void> written = defaults.setValue(QStringLiteral("flag"), true);
    QVERIFY(!written);
    QVERIFY(!written.error().isEmpty());
    // The value in memory must not run ahead of the file: after the failed write the registered
    // false answers again, and the key counts as unset.
    QVERIFY(!defaults.boolValue(QStringLiteral("flag")));
    QVERIFY(!defaults.contains(QStringLiteral("flag")));
}

void TestDefaults::damagedFileIsKeptAsideAndReported_data()
{
    QTest::addColumn<QByteArray>("damaged");
    // The damage is made by cutting valid output, so the start still looks like a property list
    // and only full parsing finds the fault.
    QTest::newRow("truncated XML") << PropertyList(true).toXml().left(60);
    QTest::newRow("truncated binary") << PropertyList::dictionary().toBinary().chopped(3);
    // This one parses well, but a store needs a dictionary at the top.
    QTest::newRow("not a dictionary") << PropertyList(QStringLiteral("text")).toXml();
    QTest::newRow("random bytes") << QByteArray("\x01\x02\xff{{{", 7);
    // An existing file of no bytes counts as damaged, unlike a missing file, which is just an
    // empty store.
    QTest::newRow("empty file") << QByteArray();
}

void TestDefaults::damagedFileIsKeptAsideAndReported()
{
    QFETCH(QByteArray, damaged);
    QVERIFY(QDir().mkpath(QFileInfo(filePath()).absolutePath()));
    QVERIFY(writeBytes(filePath(), damaged));

    Defaults defaults(filePath());
    defaults.registerDefaults({{QStringLiteral("delay"), 30.0}});
    // The expected warning is announced after the store is built and before its first read. The
    // test fails if the warning does not come after this point, so it also shows that the file is
    // read only when a value is asked for.
    QTest::ignoreMessage(QtWarningMsg, damagedReport);
    QCOMPARE(defaults.realValue(QStringLiteral("delay")), 30.0);
    QVERIFY(defaults.keys().isEmpty());
    QCOMPARE(contentsOf(filePath() + QStringLiteral(".damaged")), damaged);
    // The damaged file is moved, not copied, which leaves the path free for the next write.
    QVERIFY(!QFile::exists(filePath()));

    // The store goes on; the damaged copy stays as it was.
    QVERIFY(defaults.setValue(QStringLiteral("delay"), 60.0));
    QCOMPARE(Defaults(filePath()).realValue(QStringLiteral("delay")), 60.0);
    QCOMPARE(contentsOf(filePath() + QStringLiteral(".damaged")), damaged);
}

void TestDefaults::earlierDamagedCopiesAreNotOverwritten()
{
    // With ".damaged" already taken by an earlier copy, the next one must go to ".2.damaged" and
    // both must keep their bytes.
    QVERIFY(QDir().mkpath(QFileInfo(filePath()).absolutePath()));
    QVERIFY(writeBytes(filePath() + QStringLiteral(".damaged"), "first"));
    QVERIFY(writeBytes(filePath(), "second {"));
    const Defaults defaults(filePath());
    QTest::ignoreMessage(QtWarningMsg, damagedReport);
    QVERIFY(defaults.keys().isEmpty());
    QCOMPARE(contentsOf(filePath() + QStringLiteral(".damaged")), QByteArray("first"));
    QCOMPARE(contentsOf(filePath() + QStringLiteral(".2.damaged")), QByteArray("second {"));
}

void TestDefaults::changeByAnotherWriterIsSeen()
{
    Defaults running(filePath());
    running.registerDefaults({{QStringLiteral("size"), qint64(12)}});
    // This read happens while there is no file yet, so the store must notice later that one has
    // appeared.
    QCOMPARE(running.integerValue(QStringLiteral("size")), 12);

    Defaults other(filePath());
    QVERIFY(other.setValue(QStringLiteral("size"), qint64(14)));
    // No call tells the running store of the change; the read itself has to check the file.
    QCOMPARE(running.integerValue(QStringLiteral("size")), 14);

    // Same size, written at once: a new file is still told apart from the old one.
    QVERIFY(other.setValue(QStringLiteral("size"), qint64(16)));
    QCOMPARE(running.integerValue(QStringLiteral("size")), 16);

    // A change made to the file in place (a size that differs: the clock may not have moved).
    PropertyList edited = PropertyList::dictionary();
    edited.insert(QStringLiteral("size"), PropertyList(qint64(180)));
    QVERIFY(writeBytes(filePath(), edited.toXml()));
    QCOMPARE(running.integerValue(QStringLiteral("size")), 180);

    // With the key gone from the file, the running store must drop its 180 and answer with the
    // registered 12.
    QVERIFY(other.remove(QStringLiteral("size")));
    QCOMPARE(running.integerValue(QStringLiteral("size")), 12);
    // The running store's next change builds on what the file holds now.
    QVERIFY(other.setValue(QStringLiteral("fromOther"), true));
    QVERIFY(running.setValue(QStringLiteral("fromRunning"), true));
    // Had the running store written only what it held in memory, "fromOther" would be missing
    // here.
    QCOMPARE(Defaults(filePath()).keys(),
        (QStringList{QStringLiteral("fromOther"), QStringLiteral("fromRunning")}));
}

// Another writer's version can carry the same inode, size and time as the one last read (an
// inode reused within one tick of a coarse clock); here an in-place edit with its time put back
// stands in for it. The next change must build on the file, not on the copy in memory.
void TestDefaults::changeThatKeepsTheStampIsNotLost()
{
    Defaults running(filePath());
    QVERIFY(running.setValue(QStringLiteral("name"), QStringLiteral("old")));
    const QByteArray path = QFile::encodeName(filePath());
    struct stat before { };
    QVERIFY(::stat(path.constData(), &before) == 0);

    // "old" and "new" have the same length, so the file keeps its size, and writeBytes() keeps its
    // inode.
    PropertyList edited = PropertyList::dictionary();
    edited.insert(QStringLiteral("name"), PropertyList(QStringLiteral("new")));
    QVERIFY(writeBytes(filePath(), edited.toXml()));
    // The times are put back to the nanosecond, in the order utimensat() expects: access first,
    // then modification.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
    struct stat after { };
    QVERIFY(::stat(path.constData(), &after) == 0);
    // These two checks guard the test's own premise: if the inode or size differed, the store
    // could notice the edit the easy way and the test would prove nothing.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_size, before.st_size);

    // Another key is set on purpose: writing out the copy in memory would put "old" back under
    // "name".
    QVERIFY(running.setValue(QStringLiteral("flag"), true));
    const Defaults reopened(filePath());
    QCOMPARE(reopened.stringValue(QStringLiteral("name")), QStringLiteral("new"));
    // The running store must also have taken the other writer's value into memory while saving its
    // own.
    QCOMPARE(running.stringValue(QStringLiteral("name")), QStringLiteral("new"));
    QVERIFY(reopened.boolValue(QStringLiteral("flag")));
}

// Values the store does not write itself (data, dates, lists) come from other tools; a change of
// another key must not lose them.
void TestDefaults::unknownValuesInTheFileAreKept()
{
    PropertyList file = PropertyList::dictionary();
    file.insert(QStringLiteral("blob"), PropertyList(QByteArray("\x01\x02", 2)));
    file.insert(QStringLiteral("list"), PropertyList({PropertyList(1), PropertyList(QStringLiteral("two"))}));
    QVERIFY(QDir().mkpath(QFileInfo(filePath()).absolutePath()));
    // Written as binary, so the store also has to read that format and not just its own XML.
    QVERIFY(file.writeFile(filePath(), PropertyList::Format::Binary));

    Defaults defaults(filePath());
    // Data can be read through value(), even though the store does not write such values itself.
    QCOMPARE(defaults.value(QStringLiteral("blob")), QVariant(QByteArray("\x01\x02", 2)));
    QVERIFY(defaults.setValue(QStringLiteral("flag"), true));
    const Result<PropertyList> written = PropertyList::readFile(filePath());
    QVERIFY(written.ok());
    // The values are compared after parsing, not as bytes, so the store may choose the format it
    // writes.
    QVERIFY(written->value(QStringLiteral("list")) == file.value(QStringLiteral("list")));
    QVERIFY(written->value(QStringLiteral("blob")) == file.value(QStringLiteral("blob")));
}

void TestDefaults::concurrentReadersAndWriters()
{
    Defaults defaults(filePath());
    defaults.registerDefaults({{QStringLiteral("shared"), qint64(-1)}});
    constexpr int threads = 4;
    constexpr int rounds = 40;
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below.
        workers.emplace_back([&, t] {
            const QString own = QStringLiteral("key%1").arg(t);
            for (int i = 0; i < rounds; ++i) {
                // No other thread writes this key, so the read must give back exactly what was
                // just set. Failures are counted and checked on the main thread, since QVERIFY in
                // here would only return from the lambda.
                if (!defaults.setValue(own, qint64(i)) || defaults.integerValue(own) != i)
                    ++failures;
                // This key is never stored, so its registered -1 must hold through all the writes
                // around it.
                if (defaults.integerValue(QStringLiteral("shared")) != -1)
                    ++failures;
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(failures.load(), 0);
    const Defaults reopened(filePath());
    // Each key must hold 39, the value of its last round. A save built on an old copy of the file
    // would have undone another thread's key.
    for (int t = 0; t < threads; ++t)
        QCOMPARE(reopened.integerValue(QStringLiteral("key%1").arg(t)), qint64(rounds - 1));
}

// The GUI-less main makes a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDefaults)
#include "tst_defaults.moc"
