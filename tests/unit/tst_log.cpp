/*
 * Checks the way of a log line from the thread that logs it to a text view, filled in batches by
 * the event loop, and to a file, which takes lines only while it is open. Tests that go through a
 * whole job log with TestJobs, let the event loop run until the view holds the expected number of
 * lines, and then compare text and formats. Batching and the storage of the text are also tested
 * directly on JobLog and AppendOnlyText. The helpers before the class turn view and file back into
 * lines, and lineShape separates the time stamp from the message.
 */
#include "JobTestDoubles.h"
#include "TestJobs.h"
#include "job/AppendOnlyText.h"
#include "job/JobLog.h"

#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// Takes "09:41:07.123: hello" apart and captures "hello". The dot does not match a line break, so
// the pattern fits one line at a time.
const QRegularExpression lineShape(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: (.*)$"));

// The character formats of the log's text, one per logged line.
QList<QTextCharFormat> lineFormats(const QTextDocument &document)
{
    QList<QTextCharFormat> formats;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Each logged line ends in a line break, which leaves an empty block at the end of the
        // document. Skipping it lets callers use the size of the list as the number of lines,
        // provided no message contains a break of its own.
        if (!block.text().isEmpty())
            formats.append(block.begin().fragment().charFormat());
    }
    return formats;
}

// A file that cannot be opened reads as no lines, so the comparison of the line count fails in the
// caller. Skipping empty parts drops the piece after the final line break.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void timestampIsTimeOfDayToTheMillisecond();
    void lineKeepsTheMessageAsItIs_data();
    void lineKeepsTheMessageAsItIs();
    void stylesUseTheFixedWidthFontAtTheLogFontSize();
    void fontSizeChangeAffectsLaterLinesOnly();
    void backgroundLinesReachTheViewInOrder();
    void errorMainAppendsAtOnce();
    void aFloodIsShownInBatchesWithEveryCharacterKept();
    void textKeptInPiecesReadsBackWhole();
    void linesOfManyThreadsNeverInterleaveInTheFile();
    void fileOnlyLinesStayOutOfTheView();
    void nothingReachesDiskWithoutAnOpenFile();

private:
    // Each object builds on the one before it: the context is given the store and the job is given
    // the context.
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
    std::unique_ptr<JobContext> m_job;
    // Only a path inside the temporary directory of m_defaults. No file exists there until a test
    // opens the log.
    QString m_logPath;
};

// Qt Test calls this before each test function and each data row, so a font size stored by one
// test cannot reach the next.
void TestLog::init()
{
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
    m_job = TestJobs::makeJob(*m_context);
    m_logPath = m_defaults->dir.filePath(QStringLiteral("Submission Log.txt"));
}

void TestLog::cleanup()
{
    // The reverse of the order in init, so that nothing outlives what it was built on.
    m_job.reset();
    m_context.reset();
    m_defaults.reset();
}

void TestLog::timestampIsTimeOfDayToTheMillisecond()
{
    QCOMPARE(JobLog::timestamp(QTime(9, 41, 7, 123)), QStringLiteral("09:41:07.123"));
    // Single digits are padded: five minutes become 05 and four milliseconds 004.
    QCOMPARE(JobLog::timestamp(QTime(23, 5, 0, 4)), QStringLiteral("23:05:00.004"));

    // line() reads the clock itself, so its stamp can only be bracketed between two readings taken
    // around the call.
    const QTime before = QTime::currentTime();
    const QString line = JobLog::line(QStringLiteral("hello"));
    const QTime after = QTime::currentTime();
    const QTime stamped = QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz"));
    QVERIFY(stamped.isValid());
    if (before <= after) // not across midnight
        QVERIFY(before <= stamped && stamped <= after);
}

void TestLog::lineKeepsTheMessageAsItIs_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << QStringLiteral("Creating working copy...");
    // The message must not pass through QString::arg as a pattern, or its own %1 and %2 would be
    // taken for places to fill.
    QTest::newRow("placeholders") << QStringLiteral("Error %1 in codesign: %2 100%");
    QTest::newRow("line breaks") << QStringLiteral("first\nsecond\n");
    QTest::newRow("empty") << QString();
}

void TestLog::lineKeepsTheMessageAsItIs()
{
    QFETCH(QString, message);
    const QString line = JobLog::line(message);
    QVERIFY(line.endsWith(QLatin1Char('\n')));
    QCOMPARE(line.mid(12, 2), QStringLiteral(": "));
    // The stamp takes 12 characters, the colon and space 2 and the final line break 1, hence 14
    // and 15. "first\nsecond\n" has 13 characters, so its line has 28, and mid(14, 13) must return
    // it with both of its own breaks.
    QCOMPARE(line.mid(14, line.size() - 15), message);
}

void TestLog::stylesUseTheFixedWidthFontAtTheLogFontSize()
{
    m_defaults->store.setValue(SettingsKeys::logFontSize, 15);
    TestJobs::logString(*m_job, QStringLiteral("normal"));
    TestJobs::logError(*m_job, QStringLiteral("error"));
    TestJobs::logBoldString(*m_job, QStringLiteral("bold"));
    // The lines reach the view through the event loop, which QTRY_COMPARE keeps running until the
    // count is right or its time is up.
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 3);

    const QList<QTextCharFormat> formats = lineFormats(*TestJobs::statusTextView(*m_job));
    for (const QTextCharFormat &format : formats) {
        const QFont font = format.font();
        // This is the family asked for, not the one found, so it holds on systems without Menlo
        // too. There the monospace hint steers the choice of a substitute.
        QCOMPARE(font.families().value(0), QStringLiteral("Menlo"));
        QCOMPARE(font.styleHint(), QFont::Monospace);
        QCOMPARE(font.pointSize(), 15);
        // Menlo, or the system's fixed-width font; fontconfig reports no pitch for some (Noto Sans
        // Mono), so the glyphs' advances tell.
        const QFontMetrics metrics(font);
        // In a proportional font these two letters differ clearly in width.
        QCOMPARE(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'));
    }
    QVERIFY(!formats[0].font().bold());
    QVERIFY(!formats[1].font().bold());
    QVERIFY(formats[2].font().bold());
    // Normal and bold text keep the view's own colour; errors are red.
    QVERIFY(!formats[0].hasProperty(QTextFormat::ForegroundBrush));
    QCOMPARE(formats[1].foreground().color(), QColor(Qt::red));
    QVERIFY(!formats[2].hasProperty(QTextFormat::ForegroundBrush));

    // What the lines say, in order.
    const QStringList lines =
        TestJobs::statusTextView(*m_job)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lineShape.match(lines[1]).captured(1), QStringLiteral("error"));
}

void TestLog::fontSizeChangeAffectsLaterLinesOnly()
{
    TestJobs::logString(*m_job, QStringLiteral("at the registered size"));
    // The line has to be in the view before the size changes. Otherwise the result would depend on
    // whether the size is looked up when a line is logged or when it is shown.
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 1);
    m_defaults->store.setValue(SettingsKeys::logFontSize, 20);
    TestJobs::logString(*m_job, QStringLiteral("at the new size"));
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 2);

    m_defaults->store.setValue(SettingsKeys::logFontSize, 12);
    TestJobs::logString(*m_job, QStringLiteral("at the size written"));
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 3);

    // Unset, the log takes the size of the platform's fixed font; a size written is kept, even
    // the registered one.
    const QList<QTextCharFormat> formats = lineFormats(*TestJobs::statusTextView(*m_job));
    // The first line was logged while no size was stored. Its size therefore varies with the
    // platform and is compared with the system font, not with a number.
    QCOMPARE(formats[0].font().pointSize(), QFontDatabase::systemFont(QFontDatabase::FixedFont).pointSize());
    QCOMPARE(formats[1].font().pointSize(), 20);
    QCOMPARE(formats[2].font().pointSize(), 12);
}

void TestLog::backgroundLinesReachTheViewInOrder()
{
    constexpr int count = 200;
    QSignalSpy appended(m_job.get(), SIGNAL(logAppended()));
    std::unique_ptr<QThread> worker(QThread::create([this] {
        // Odd numbers are logged as errors, so that the colour of a line can later be checked
        // against its own text.
        for (int i = 0; i < count; ++i)
            TestJobs::logString(*m_job, QString::number(i), i % 2 == 1);
    }));
    worker->start();
    // Waiting for the thread does not run this thread's event loop, so lines queued for the view
    // pile up until the next statement and can then be shown together.
    QVERIFY(worker->wait(30000));
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), count);
    // Lines that arrive together are shown together: far fewer view updates than lines.
    QVERIFY(!appended.isEmpty());
    QVERIFY(appended.size() < count);

    const QStringList lines =
        TestJobs::statusTextView(*m_job)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), count);
    const QList<QTextCharFormat> formats = lineFormats(*TestJobs::statusTextView(*m_job));
    for (int i = 0; i < count; ++i) {
        QCOMPARE(lineShape.match(lines[i]).captured(1), QString::number(i));
        // Text and style have to stay paired through the queue: a style that slipped by one line
        // would turn an even number red.
        QCOMPARE(formats[i].foreground() == QColor(Qt::red), i % 2 == 1);
    }
}

void TestLog::errorMainAppendsAtOnce()
{
    TestJobs::logString(*m_job, QStringLiteral("queued"));
    m_job->logErrorMain(QStringLiteral("at once"));
    // Before any event is processed, the main-thread line is there, after the line queued before
    // it, as in the file.
    const QStringList lines =
        TestJobs::statusTextView(*m_job)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Compared without QTRY on purpose: running the event loop here would also let a line through
    // that was merely queued.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lineShape.match(lines.at(0)).captured(1), QStringLiteral("queued"));
    QCOMPARE(lineShape.match(lines.at(1)).captured(1), QStringLiteral("at once"));
    QCOMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 2);
}

void TestLog::aFloodIsShownInBatchesWithEveryCharacterKept()
{
    // The function passed in supplies the font size, so this log needs neither settings nor a job.
    JobLog log([] { return 12; });
    QSignalSpy appended(&log, &JobLog::appended);
    constexpr qsizetype batch = JobLog::batchCharacters;
    // An empty message gives the stamp, colon, space and line break, 15 characters, so the prefix
    // is 14. Subtracting it turns a position in the line into one in the message.
    const qsizetype prefix = JobLog::line(QString()).size() - 1; // "HH:mm:ss.zzz: "
    // One message three batches long, with a surrogate pair across the first batch's end and a
    // CR LF across the second's: neither may be cut in two.
    QString message(3 * batch, QLatin1Char('x'));
    // The pair sits at positions batch - 1 and batch of the line, so a cut after exactly batch
    // characters would separate its halves. The first batch has to take one character more.
    message[batch - 1 - prefix] = QChar::highSurrogate(0x1F600);
    message[batch - prefix] = QChar::lowSurrogate(0x1F600);
    // The second batch starts at batch + 1, so its last regular position is 2 * batch, where the
    // CR stands. It too has to grow by one to take the LF, which makes 2 * batch + 2 characters
    // shown in total.
    message[2 * batch - prefix] = QLatin1Char('\r');
    message[2 * batch + 1 - prefix] = QLatin1Char('\n');
    std::unique_ptr<QThread> writer(QThread::create([&log, &message] {
        log.log(message, JobLog::Style::Error);
        log.log(QStringLiteral("next"), JobLog::Style::Normal);
    }));
    writer->start();
    // No events run during this wait, so both messages are queued whole before the first batch is
    // shown.
    writer->wait();

    // One batch per turn of the event loop (a batch posted while one is shown waits for the next).
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.plainText().size(), batch + 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.plainText().size(), 2 * batch + 2);
    QTRY_VERIFY(log.plainText().endsWith(QStringLiteral(": next\n")));
    // The long line has 3 * batch + 15 characters. After two batches and a third of regular size,
    // 13 of them are left, and these share the fourth batch with the line "next".
    QCOMPARE(appended.size(), 4);
    const QString shown = log.plainText();
    QCOMPARE(shown.mid(prefix, message.size() + 1), message + QLatin1Char('\n'));
    // The last batch holds the end of a red line and a normal one, so the style has to change
    // within a batch.
    QCOMPARE(lineFormats(*log.document()).constLast().foreground(), QTextCharFormat().foreground());
}

void TestLog::textKeptInPiecesReadsBackWhole()
{
    // Runs of two- and four-byte characters that fill several pieces unevenly, one run larger
    // than a piece, and an empty one: read back, nothing is lost, doubled or reordered.
    AppendOnlyText text;
    QString expected;
    // Each run goes into the text under test and into a plain string, which serves as the
    // reference.
    const auto add = [&](const QString &run) {
        text.append(run);
        expected += run;
    };
    // Run 12345 takes 17 bytes in UTF-8 but fewer characters, and the length grows with the number
    // of digits. The ends of pieces therefore fall at changing places within the runs.
    const QString mixed = QStringLiteral("\u00e9t\u00e9 \U0001F600 %1\n");
    for (int index = 0; index < 40000; ++index)
        add(mixed.arg(index));
    add(QString());
    // As many characters as a piece has bytes, at two bytes each: twice the size of a piece in one
    // run.
    add(QString(AppendOnlyText::pieceBytes, QChar(0x00e9)));
    add(QStringLiteral("end"));
    // Guards the test itself: if pieceBytes were raised so far that the text filled only a few
    // pieces, this would fail instead of letting the comparison pass without testing much.
    QVERIFY(expected.toUtf8().size() > 4 * AppendOnlyText::pieceBytes);
    QCOMPARE(text.text(), expected);
    text.clear();
    QCOMPARE(text.text(), QString());
}

void TestLog::linesOfManyThreadsNeverInterleaveInTheFile()
{
    QVERIFY(m_job->openLogFile(m_logPath));
    // Must stay at ten or below, because messageShape reads the thread number as a single digit.
    constexpr int threads = 8;
    constexpr int linesPerThread = 150;
    const QString filler(400, QLatin1Char('x')); // long lines make a torn write likely to show
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([this, t, filler] {
            for (int i = 0; i < linesPerThread; ++i) {
                const QString message = QStringLiteral("t%1 n%2 é %3").arg(t).arg(i).arg(filler);
                // A third of the lines goes to the file only, a third to file and view as normal
                // text and a third as errors, so the different ways into the file compete with
                // each other.
                if (i % 3 == 0)
                    TestJobs::logToFile(*m_job, message);
                else
                    TestJobs::logString(*m_job, message, i % 3 == 2);
            }
        }));
        workers.back()->start();
    }
    // Each worker has to finish before the file is closed, since lines logged after that are not
    // written and the count of 8 * 150 = 1200 would fall short.
    for (auto &worker : workers)
        QVERIFY(worker->wait(60000));
    m_job->closeLogFile();
    QVERIFY(!m_job->isLogFileOpen());

    const QStringList lines = fileLines(m_logPath);
    QCOMPARE(lines.size(), threads * linesPerThread);
    const QRegularExpression messageShape(QStringLiteral("^t(\\d) n(\\d+) é x{400}$"));
    // Holds the next number expected from each thread. Lines of different threads may alternate
    // freely, but those of one thread must keep their order without gaps or repeats.
    QList<int> nextOfThread(threads, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch whole = lineShape.match(line);
        // A line torn by another thread loses its stamp here, or its 400 filler characters in the
        // check below.
        QVERIFY2(whole.hasMatch(), qPrintable(line.left(80)));
        const QRegularExpressionMatch message = messageShape.match(whole.captured(1));
        QVERIFY2(message.hasMatch(), qPrintable(line.left(80)));
        const int thread = message.captured(1).toInt();
        QCOMPARE(message.captured(2).toInt(), nextOfThread[thread]++);
    }
}

void TestLog::fileOnlyLinesStayOutOfTheView()
{
    QVERIFY(m_job->openLogFile(m_logPath));
    TestJobs::logToFile(*m_job, QStringLiteral("Result for /usr/bin/codesign"));
    TestJobs::logString(*m_job, QStringLiteral("shown"));
    // The shown line was logged second. Once it is in the view, a first line wrongly sent there in
    // order would have arrived as well.
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 1);
    QVERIFY(!TestJobs::statusTextView(*m_job)->toPlainText().contains(QStringLiteral("codesign")));
    m_job->closeLogFile();

    const QStringList lines = fileLines(m_logPath);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lineShape.match(lines[0]).captured(1), QStringLiteral("Result for /usr/bin/codesign"));
}

void TestLog::nothingReachesDiskWithoutAnOpenFile()
{
    TestJobs::logToFile(*m_job, QStringLiteral("dropped"));
    TestJobs::logString(*m_job, QStringLiteral("view only"));
    // Logging alone must not create the file.
    QVERIFY(!QFile::exists(m_logPath));

    QVERIFY(m_job->openLogFile(m_logPath));
    TestJobs::logString(*m_job, QStringLiteral("in the file"));
    m_job->closeLogFile();
    TestJobs::logError(*m_job, QStringLiteral("after closing"));
    TestJobs::logToFile(*m_job, QStringLiteral("after closing, file only"));

    // The view has the three lines logged with logString and logError, whether the file was open
    // or not. The two sent with logToFile are absent.
    QTRY_COMPARE(lineFormats(*TestJobs::statusTextView(*m_job)).size(), 3);
    QVERIFY(TestJobs::statusTextView(*m_job)->toPlainText().contains(QStringLiteral("after closing")));
    const QStringList lines = fileLines(m_logPath);
    // Opening the file does not bring in lines logged earlier, and closing it ends the writing
    // although the job goes on logging.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lineShape.match(lines[0]).captured(1), QStringLiteral("in the file"));
}

// The full main, not the guiless one, because QFontDatabase and QFontMetrics need a GUI
// application object.
QTEST_MAIN(TestLog)
#include "tst_log.moc"
