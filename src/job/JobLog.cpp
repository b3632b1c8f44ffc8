#include "job/JobLog.h"

#include "platform/MainThread.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QMutexLocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

const QString timestampFormat = QStringLiteral("HH:mm:ss.zzz");
const QString writeFailureText =
    QStringLiteral("The log file %1 could not be written (%2); the log goes on in this window only.");

// "Menlo" (bold: "Menlo-Bold") where it exists; elsewhere the system's fixed-width font, since a
// family that is missing alone would fall back to a proportional one.
QFont logFont(bool bold, int pointSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Monaco"),
        QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setBold(bold);
    font.setPointSize(pointSize);
    return font;
}

} // namespace

int JobLog::platformFontSize()
{
#ifdef Q_OS_MACOS
    constexpr int macLogFontSize = 12;
    return macLogFontSize;
#else
    constexpr int fallbackSize = 10;
    const int size = QFontDatabase::systemFont(QFontDatabase::FixedFont).pointSize();
    return size > 0 ? size : fallbackSize;
#endif
}

JobLog::JobLog(std::function<int()> fontSize, QObject *parent)
    : QObject(parent)
    , m_fontSize(std::move(fontSize))
    , m_document(new QTextDocument(this))
{
    // The log only grows; an undo history would keep a second copy of every line.
    m_document->setUndoRedoEnabled(false);
}

JobLog::~JobLog()
{
    closeFile();
}

QString JobLog::timestamp(const QTime &time)
{
    return time.toString(timestampFormat);
}

QString JobLog::line(const QString &message)
{
    return QStringLiteral("%1: %2\n").arg(timestamp(QTime::currentTime()), message);
}

QTextCharFormat JobLog::format(Style style, int pointSize)
{
    QTextCharFormat format;
    format.setFont(logFont(style == Style::Bold, pointSize));
    // Normal and bold text take the view's own text colour, so they follow the appearance.
    if (style == Style::Error)
        format.setForeground(QColor(Qt::red));
    return format;
}

void JobLog::log(const QString &message, Style style, quint64 token)
{
    if (token != m_currentToken)
        return;
    QString text = line(message);
    writeToFile(text, token);
    enqueue(std::move(text), style, token);
}

void JobLog::logMain(const QString &message, Style style)
{
    MainThread::assertMainThread("JobLog::logMain");
    QString text = line(message);
    writeToFile(text, m_currentToken);
    enqueue(std::move(text), style, m_currentToken);
    showQueued();
}

void JobLog::logToFile(const QString &message, quint64 token)
{
    if (token == m_currentToken)
        writeToFile(line(message), token);
}

Result<void> JobLog::openFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: each line reaches the file as it is logged, or fails there.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return Result<void>::failure(file->errorString());
    QMutexLocker locker(&m_fileMutex);
    m_file = std::move(file);
    m_fileToken = m_currentToken;
    return Result<void>::success();
}

void JobLog::closeFile()
{
    QMutexLocker locker(&m_fileMutex);
    m_file.reset();
}

bool JobLog::isFileOpen() const
{
    QMutexLocker locker(&m_fileMutex);
    return m_file != nullptr;
}

QString JobLog::plainText() const
{
    MainThread::assertMainThread("JobLog::plainText");
    return m_text.text();
}

void JobLog::clear()
{
    MainThread::assertMainThread("JobLog::clear");
    m_document->clear();
    m_text.clear();
}

void JobLog::writeToFile(const QString &line, quint64 token)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker locker(&m_fileMutex);
    if (!m_file || token != m_fileToken)
        return;
    const qint64 sizeBefore = m_file->size();
    if (m_file->write(bytes) == bytes.size())
        return;
    // A full or failing disk: the file keeps its whole lines and is written no more, and the
    // window, which keeps every line, says so.
    const QString failure = writeFailureText.arg(m_file->fileName(), m_file->errorString());
    m_file->resize(sizeBefore);
    m_file.reset();
    locker.unlock();
    enqueue(JobLog::line(failure), Style::Error, token);
}

void JobLog::enqueue(QString line, Style style, quint64 token)
{
    QMutexLocker locker(&m_queueMutex);
    // Lines of one style and operation are kept as one text: a flood of lines costs a few large
    // allocations instead of one per line.
    if (!m_queue.empty() && m_queue.back().style == style && m_queue.back().token == token)
        m_queue.back().text += line;
    else
        m_queue.push_back({std::move(line), style, token});
    locker.unlock();
    postBatch();
}

void JobLog::postBatch()
{
    QMutexLocker locker(&m_queueMutex);
    if (!m_batchPosted) {
        m_batchPosted = true;
        // Posted by name, so the queued call is built and read inside Qt alone. A functor posted
        // from this thread is read by the main thread before it takes m_queueMutex, ordered only
        // by the event queue's own lock, which ThreadSanitizer cannot see in an uninstrumented Qt.
        QMetaObject::invokeMethod(this, "showNextBatch", Qt::QueuedConnection);
    }
}

void JobLog::takeQueue()
{
    std::vector<QueuedLine> queued;
    {
        QMutexLocker locker(&m_queueMutex);
        queued.swap(m_queue);
        m_batchPosted = false;
    }
    for (QueuedLine &queuedLine : queued)
        m_taken.push_back(std::move(queuedLine));
}

void JobLog::showNextBatch()
{
    takeQueue();
    showTakenUpTo(batchCharacters);
    if (!m_taken.empty())
        postBatch(); // the rest in a later turn, after the events waiting meanwhile
}

void JobLog::showQueued()
{
    MainThread::assertMainThread("JobLog::showQueued");
    takeQueue();
    showTakenUpTo(std::numeric_limits<qsizetype>::max());
}

namespace {

// Where a piece of at most `limit` characters of text, from `from`, may end: never inside a
// surrogate pair or a CR LF.
qsizetype pieceEnd(const QString &text, qsizetype from, qsizetype limit)
{
    if (text.size() - from <= limit)
        return text.size();
    qsizetype end = from + std::max<qsizetype>(limit, 1);
    if (text.at(end).isLowSurrogate() || (text.at(end) == u'\n' && text.at(end - 1) == u'\r'))
        ++end;
    return end;
}

} // namespace

void JobLog::showTakenUpTo(qsizetype limit)
{
    MainThread::assertMainThread("JobLog::showTakenUpTo");
    const int pointSize = m_fontSize();
    std::optional<QTextCharFormat> formats[3];
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    qsizetype shown = 0;
    // Runs of lines of one style go in as one insertion.
    QString run;
    Style runStyle = Style::Normal;
    const auto insertRun = [&] {
        if (run.isEmpty())
            return;
        auto &runFormat = formats[int(runStyle)];
        if (!runFormat)
            runFormat = format(runStyle, pointSize);
        cursor.insertText(run, *runFormat);
        m_text.append(run);
        run.clear();
    };
    while (!m_taken.empty() && shown < limit) {
        QueuedLine &next = m_taken.front();
        if (next.token != m_currentToken) {
            m_taken.pop_front();
            m_takenOffset = 0;
            continue;
        }
        if (next.style != runStyle)
            insertRun();
        runStyle = next.style;
        const qsizetype end = pieceEnd(next.text, m_takenOffset, limit - shown);
        run += QStringView(next.text).mid(m_takenOffset, end - m_takenOffset);
        shown += end - m_takenOffset;
        if (end == next.text.size()) {
            m_taken.pop_front();
            m_takenOffset = 0;
        } else {
            m_takenOffset = end;
        }
    }
    insertRun();
    cursor.endEditBlock();
    if (shown > 0)
        emit appended();
}
