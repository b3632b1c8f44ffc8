/*
 * Runs the command-line settings tool as a separate process and checks its exit code, its two
 * output streams and the property list it leaves behind. Every run gets a temporary folder as its
 * configuration home, so the tests work on a settings file of their own. What the tool wrote is
 * read back directly through PropertyList, since the printed text alone cannot show the stored
 * type. One test also keeps a Defaults object open on the same file to check that the tool and a
 * running program see each other's changes.
 */
#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one run of the tool left behind. The initial -1 stands for a run that did not start, did
// not finish in time or crashed, so it matches neither the 0 nor the 1 that the tests expect.
struct Run {
    int exitCode = -1;
    QString output;
    QString error;
};

} // namespace

class TestKestraneDefaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void writeKeepsTheType_data();
    void writeKeepsTheType();
    void readListsEverySetting();
    void deleteRemovesTheKey();
    void keysListsEveryKey();
    void unsetKeyReadsAsItsDefault_data();
    void unsetKeyReadsAsItsDefault();
    void errors_data();
    void errors();
    void runningStoreSeesTheChange();
    void damagedFileIsKeptAside();

private:
    Run run(const QStringList &arguments) const;
    // Has to name the file the tool itself uses below XDG_CONFIG_HOME, because the tests open,
    // damage and look for it directly.
    QString filePath() const { return m_dir->filePath(QStringLiteral("org.kestrane.Kestrane.plist")); }
    // A file that is missing or unreadable gives an empty PropertyList, so a comparison with an
    // expected value then fails instead of stopping here.
    PropertyList fileContents() const
    {
        const Result<PropertyList> read = PropertyList::readFile(filePath());
        return read.ok() ? read.value() : PropertyList();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each data row too, so every row starts without a settings file. Replacing the
// pointer deletes the folder of the row before.
void TestKestraneDefaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Starts the tool, waits for it to end and collects its output. Runs within one test share the
// folder, so a later run sees what an earlier one wrote.
Run TestKestraneDefaults::run(const QStringList &arguments) const
{
    QProcess process;
    // Begins with the whole environment of the test and replaces one variable, so the tool still
    // finds whatever else it needs to start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRANE_DEFAULTS_PROGRAM), arguments);
    constexpr int generousMSecs = 60000;
    // Also false when the program could not be started. The default Run with exit code -1 is
    // returned then.
    if (!process.waitForFinished(generousMSecs))
        return {};
    // An exit code means something only after a normal exit, so a crash is reported as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError())};
}

void TestKestraneDefaults::writeKeepsTheType_data()
{
    QTest::addColumn<QStringList>("value");
    // The typed value expected in the file. "-string 12" would print the same as "-int 12", so
    // only this column tells the two apart.
    QTest::addColumn<PropertyList>("stored");
    QTest::addColumn<QString>("printed");
    QTest::newRow("-bool true") << QStringList{QStringLiteral("-bool"), QStringLiteral("true")}
                                << PropertyList(true) << QStringLiteral("1\n");
    QTest::newRow("-bool NO") << QStringList{QStringLiteral("-bool"), QStringLiteral("NO")}
                              << PropertyList(false) << QStringLiteral("0\n");
    QTest::newRow("-bool yes") << QStringList{QStringLiteral("-bool"), QStringLiteral("yes")}
                               << PropertyList(true) << QStringLiteral("1\n");
    QTest::newRow("-bool 0") << QStringList{QStringLiteral("-bool"), QStringLiteral("0")}
                             << PropertyList(false) << QStringLiteral("0\n");
    QTest::newRow("-int") << QStringList{QStringLiteral("-int"), QStringLiteral("-14")}
                          << PropertyList(qint64(-14)) << QStringLiteral("-14\n");
    QTest::newRow("-float") << QStringList{QStringLiteral("-float"), QStringLiteral("45.5")}
                            << PropertyList(45.5) << QStringLiteral("45.5\n");
    // Printed without a fraction but stored as a real number: the type must not change because the
    // value happens to be whole.
    QTest::newRow("-float whole") << QStringList{QStringLiteral("-float"), QStringLiteral("20")}
                                  << PropertyList(20.0) << QStringLiteral("20\n");
    QTest::newRow("-string") << QStringList{QStringLiteral("-string"), QStringLiteral("12")}
                             << PropertyList(QStringLiteral("12")) << QStringLiteral("12\n");
    // Characters outside ASCII and the markup characters of XML must survive both the file and the
    // printed output.
    QTest::newRow("no flag is a string")
        << QStringList{QStringLiteral("Grüße <&>")} << PropertyList(QStringLiteral("Grüße <&>"))
        << QStringLiteral("Grüße <&>\n");
    // A single argument after the key is the value even when it begins with a dash. With another
    // argument behind it, it is taken as a type flag, as the "-date" row of errors_data() shows.
    QTest::newRow("no flag, leading dash")
        << QStringList{QStringLiteral("-5")} << PropertyList(QStringLiteral("-5")) << QStringLiteral("-5\n");
    // An empty string is a value like others: it is stored, and reading it prints just the line
    // end.
    QTest::newRow("empty string") << QStringList{QStringLiteral("-string"), QString()}
                                  << PropertyList(QString()) << QStringLiteral("\n");
}

void TestKestraneDefaults::writeKeepsTheType()
{
    QFETCH(QStringList, value);
    QFETCH(PropertyList, stored);
    const Run written = run(QStringList{QStringLiteral("write"), QStringLiteral("key")} + value);
    QCOMPARE(written.exitCode, 0);
    QCOMPARE(written.error, QString());
    // Checked in the file before the tool reads it, so a mistake made the same way in writing and
    // reading cannot go unnoticed.
    QVERIFY(fileContents().value(QStringLiteral("key")) == stored);
    const Run read = run({QStringLiteral("read"), QStringLiteral("key")});
    QCOMPARE(read.exitCode, 0);
    QTEST(read.output, "printed");
}

void TestKestraneDefaults::readListsEverySetting()
{
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("pollingDelay"), QStringLiteral("-float"),
                     QStringLiteral("60")})
                 .exitCode,
        0);
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("prefCodesignDeep"), QStringLiteral("-bool"),
                     QStringLiteral("yes")})
                 .exitCode,
        0);
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("appleIDValue"), QStringLiteral("dev@example.com")})
                 .exitCode,
        0);
    // Writes a key that already exists. The new value must replace the old one and keep its place
    // at the top of the list.
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("pollingDelay"), QStringLiteral("-float"),
                     QStringLiteral("90")})
                 .exitCode,
        0);
    const Run read = run({QStringLiteral("read")});
    QCOMPARE(read.exitCode, 0);
    // The settings appear in the order they were first written, not by name. The real number 90
    // prints without a fraction, true prints as 1, and the address is put in quotes.
    QCOMPARE(read.output,
        QStringLiteral("{\n    pollingDelay = 90;\n    prefCodesignDeep = 1;\n    appleIDValue = "
                       "\"dev@example.com\";\n}\n"));
}

void TestKestraneDefaults::deleteRemovesTheKey()
{
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("a"), QStringLiteral("1")}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("b"), QStringLiteral("2")}).exitCode, 0);
    const Run deleted = run({QStringLiteral("delete"), QStringLiteral("a")});
    QCOMPARE(deleted.exitCode, 0);
    // Only the named key goes; the other stays in the file.
    QCOMPARE(fileContents().keys(), QStringList{QStringLiteral("b")});
    // Deleting a key that is no longer set is an error with exit code 1, and the message names the
    // domain and the key.
    const Run again = run({QStringLiteral("delete"), QStringLiteral("a")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.error.contains(
        QStringLiteral("The domain/default pair of (org.kestrane.Kestrane, a) does not exist")));
}

void TestKestraneDefaults::keysListsEveryKey()
{
    const Run keys = run({QStringLiteral("keys")});
    QCOMPARE(keys.exitCode, 0);
    QCOMPARE(keys.error, QString());
    QStringList lines = keys.output.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Takes the heading off the list, so the count below covers settings only. simplified()
    // reduces the padding between columns to single spaces, which keeps the check free of column
    // widths.
    QVERIFY(lines.takeFirst().simplified().startsWith(QStringLiteral("KEY TYPE DEFAULT MEANING")));
    // the application settings, the other document defaults, the notary service's four,
    // notarytool's profile and the two addresses, and the five of the waits and checks around a
    // submission
    QCOMPARE(lines.size(), 13 + 18 + 4 + 1 + 2 + 5);

    // Maps the first word of each line, the key, to the line with its padding reduced.
    QHash<QString, QString> byKey;
    for (const QString &line : std::as_const(lines))
        byKey.insert(line.section(u' ', 0, 0), line.simplified());
    // key, type and default, then a meaning
    for (const char *expected : {"pollingDelay real 30 ", "logFontSize integer 12 ",
             "allowAppleEvents boolean 1 ", "allowCamera boolean 0 ", "appleIDValue string \"\" ",
             "prefRetryLimitFor239Failure integer 1000 ", "notaryService string \"automatic\" ",
             "notaryAPIBaseURL string \"\" "}) {
        // The expected text ends in a space, so a default of 30 is not matched by 300. The part
        // before the first space is the key to look up.
        const QString prefix = QString::fromLatin1(expected);
        const QString line = byKey.value(prefix.section(u' ', 0, 0));
        // More than ten characters must follow the default, which makes sure that a meaning is
        // printed as well. An unknown key gives an empty line and fails here.
        QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size() + 10, qPrintable(line));
    }

    // The manual page and the user guide list every key too.
    const QString sources = qEnvironmentVariable("KESTRANE_SOURCE_DIR");
    // The paths are built from KESTRANE_SOURCE_DIR, so the test has to be run with that variable
    // set to the source folder; otherwise opening the documents fails.
    for (const QString &document :
        {QStringLiteral("/share/man/kestrane-defaults.1.in"), QStringLiteral("/docs/user-guide.md")}) {
        QFile file(sources + document);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QString text = QString::fromUtf8(file.readAll());
        // Takes the keys from the tool's own output, so a newly added setting fails here until
        // both documents mention it.
        for (auto key = byKey.keyBegin(); key != byKey.keyEnd(); ++key)
            QVERIFY2(text.contains(*key), qPrintable(document + u' ' + *key));
    }
}

// One key for each kind of default: a number, a box that is on, a box that is off, and an empty
// text, which prints as a blank line.
void TestKestraneDefaults::unsetKeyReadsAsItsDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("printed");
    QTest::newRow("registered real") << QStringLiteral("pollingDelay") << QStringLiteral("30\n");
    QTest::newRow("registered true") << QStringLiteral("prefCodesignForce") << QStringLiteral("1\n");
    QTest::newRow("document box") << QStringLiteral("allowJITCode") << QStringLiteral("0\n");
    QTest::newRow("document text") << QStringLiteral("appPassValue") << QStringLiteral("\n");
}

// On a fresh account every key the application reads prints what it uses, and says it is the default.
void TestKestraneDefaults::unsetKeyReadsAsItsDefault()
{
    QFETCH(QString, key);
    const Run read = run({QStringLiteral("read"), key});
    QCOMPARE(read.exitCode, 0);
    QTEST(read.output, "printed");
    // The remark goes to the error stream, so a script that captures the standard output gets just
    // the value.
    QCOMPARE(read.error, QStringLiteral("%1 is not set: this is its default\n").arg(key));
    // Reading must not create the settings file.
    QVERIFY(!QFile::exists(filePath()));
}

void TestKestraneDefaults::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Unlike the keys in unsetKeyReadsAsItsDefault_data(), this one has no known default to fall
    // back on, so reading it is an error.
    QTest::newRow("missing key")
        << QStringList{QStringLiteral("read"), QStringLiteral("nothing")}
        << QStringLiteral("The domain/default pair of (org.kestrane.Kestrane, nothing) does not exist");
    // Reading without a key lists what is stored. With nothing stored this is an error, not an
    // empty list.
    QTest::newRow("empty domain") << QStringList{QStringLiteral("read")}
                                  << QStringLiteral("Domain org.kestrane.Kestrane does not exist: nothing is "
                                                    "set yet, so every key has its default");
    QTest::newRow("unknown type flag") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-date"), QStringLiteral("2020")}
                                       << QStringLiteral("Unknown type flag -date");
    QTest::newRow("bad bool") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-bool"), QStringLiteral("maybe")}
                              << QStringLiteral("Value for -bool must be");
    // A fraction is refused, not cut down to 12.
    QTest::newRow("bad int") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-int"), QStringLiteral("12.5")}
                             << QStringLiteral("Value for -int must be an integer");
    // Twenty digits exceed the largest signed 64-bit integer, about 9.2 * 10^18. The value must be
    // refused, not clamped or wrapped.
    QTest::newRow("int too large") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-int"), QStringLiteral("99999999999999999999")}
                                   << QStringLiteral("Value for -int must be an integer");
    QTest::newRow("bad float") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-float"), QStringLiteral("fast")}
                               << QStringLiteral("Value for -float must be a finite number");
    // "nan" is text that common number parsers accept, so it needs a refusal apart from the one
    // for "fast".
    QTest::newRow("float not a number") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-float"), QStringLiteral("nan")}
                                        << QStringLiteral("Value for -float must be a finite number");
    // A flag with nothing behind it has its own message, while the next row, with nothing at all
    // after the key, gets the usage text.
    QTest::newRow("flag without value") << QStringList{QStringLiteral("write"), QStringLiteral("k"),
        QStringLiteral("-int")} << QStringLiteral("A value is missing after -int");
    QTest::newRow("write without value")
        << QStringList{QStringLiteral("write"), QStringLiteral("k")} << QStringLiteral("Usage:");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("import"), QStringLiteral("x")}
                                     << QStringLiteral("Usage:");
    QTest::newRow("no command") << QStringList{} << QStringLiteral("Usage:");
}

void TestKestraneDefaults::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 1);
    // Looks for a part of the message only, since rows such as "Usage:" give just its beginning.
    QVERIFY2(result.error.contains(message), qPrintable(result.error));
    QVERIFY(!QFile::exists(filePath())); // a refused command writes nothing
}

void TestKestraneDefaults::runningStoreSeesTheChange()
{
    // Stands for a running application: this object stays open while separate processes change the
    // file below it.
    Defaults running(filePath());
    // A registered default is a fallback for reading. It is not stored, which the last check of
    // this test depends on.
    running.registerDefaults({{QStringLiteral("logFontSize"), qint64(12)}});
    QCOMPARE(running.integerValue(QStringLiteral("logFontSize")), 12);
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("logFontSize"), QStringLiteral("-int"),
                     QStringLiteral("16")})
                 .exitCode,
        0);
    // The running object is not told to reload; it has to notice the change in the file by itself.
    QCOMPARE(running.integerValue(QStringLiteral("logFontSize")), 16);
    // The integer must arrive as a 64-bit integer, not as text or a real number.
    QCOMPARE(running.value(QStringLiteral("logFontSize")).typeId(), QMetaType::LongLong);

    // And the command sees what the running store wrote, keeping it.
    QVERIFY(running.setValue(QStringLiteral("detailedLogToFile"), false));
    QCOMPARE(
        run({QStringLiteral("read"), QStringLiteral("detailedLogToFile")}).output, QStringLiteral("0\n"));
    QCOMPARE(run({QStringLiteral("delete"), QStringLiteral("logFontSize")}).exitCode, 0);
    // With the stored 16 deleted, the registered default of 12 shows again.
    QCOMPARE(running.integerValue(QStringLiteral("logFontSize")), 12);
    // Lists stored keys only: logFontSize is absent although it still has a default, and the value
    // written by the running object has survived the tool's delete.
    QCOMPARE(running.keys(), QStringList{QStringLiteral("detailedLogToFile")});
}

void TestKestraneDefaults::damagedFileIsKeptAside()
{
    QFile damaged(filePath());
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // A property list cut off inside a key, so it cannot be parsed.
    damaged.write("<?xml version=\"1.0\"?><plist><dict><key>cut");
    damaged.close();
    const Run written =
        run({QStringLiteral("write"), QStringLiteral("k"), QStringLiteral("-bool"), QStringLiteral("true")});
    // The damage does not stop the command: the write succeeds and the warning goes to the error
    // stream.
    QCOMPARE(written.exitCode, 0);
    QVERIFY2(written.error.contains(QStringLiteral("is damaged")), qPrintable(written.error));
    // The unreadable content is kept under another name, and the settings file is then written
    // afresh with the new key.
    QVERIFY(QFile::exists(filePath() + QStringLiteral(".damaged")));
    QVERIFY(fileContents().value(QStringLiteral("k")) == PropertyList(true));
}

// The tests need no windows, so a core application is enough and they run without a display.
QTEST_GUILESS_MAIN(TestKestraneDefaults)
#include "tst_kestranedefaults.moc"
