#pragma once

#include "job/AppendOnlyText.h"
#include "platform/Result.h"

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTime>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTextCharFormat;
class QTextDocument;

// A job's running log: timestamped lines shown in the log view (a QTextDocument owned here) and,
// while the submission log file is open, written to it as UTF-8.
//
// Threads: lines may be logged from any thread. File writes happen on the calling thread, one
// whole line at a time under a lock, so lines of different threads never interleave; the view is
// changed only on the main thread. Lines for the view wait in a queue, in call order, and the main
// thread takes them in batches: one turn of its event loop inserts at most `batchCharacters`
// characters in one edit block and says `appended` once, so a tool pouring out a hundred thousand
// lines never holds the window for long. A larger remainder waits for the next turn.
class JobLog final : public QObject {
    Q_OBJECT

public:
    enum class Style { Normal, Error, Bold };

    // The size of log text while logFontSize is unset: the registered 12 points on the Mac, where
    // Menlo reads well at it; elsewhere the size of the platform's fixed font.
    static int platformFontSize();
    // fontSize is asked each time a line is styled (the logFontSize setting).
    explicit JobLog(std::function<int()> fontSize, QObject *parent = nullptr);
    ~JobLog() override;

    // "HH:mm:ss.zzz" of the local time of day.
    static QString timestamp(const QTime &time);
    // "TIMESTAMP: MESSAGE\n" for now.
    static QString line(const QString &message);
    // The character format of a style at a point size.
    static QTextCharFormat format(Style style, int pointSize);

    QTextDocument *document() const { return m_document; }

    // How much of the queue one turn of the main thread's event loop shows.
    static constexpr qsizetype batchCharacters = 64 * 1024;

    // Lines carry the token of the operation that logs them. Only the current token's lines are
    // kept: a line of an earlier operation never reaches the view or the file of a later one.
    // Main thread: makes token the current one.
    void setCurrentToken(quint64 token) { m_currentToken = token; }
    quint64 currentToken() const { return m_currentToken; }

    // Any thread: the line goes to the file at once and to the view's queue.
    void log(const QString &message, Style style, quint64 token);
    void log(const QString &message, Style style) { log(message, style, m_currentToken); }
    // Main thread: the same, shown at once after every line queued before it.
    void logMain(const QString &message, Style style);
    // Any thread: the line goes to the file only (nothing when it is closed).
    void logToFile(const QString &message, quint64 token);
    void logToFile(const QString &message) { logToFile(message, m_currentToken); }

    // Opens (creating if needed) the file for appending; the reason when it cannot.
    Result<void> openFile(const QString &path);
    // Waits for a write in progress.
    void closeFile();
    bool isFileOpen() const;

    // Main thread. The text exactly as shown (QTextDocument::toPlainText would turn non-breaking
    // spaces and CR LF into plain ones).
    QString plainText() const;
    void clear();
    // Main thread: shows every line queued so far, in one go.
    void showQueued();

signals:
    // Main thread: text was appended to the end of the view (once per batch).
    void appended();

private:
    struct QueuedLine {
        QString text;
        Style style;
        quint64 token;
    };

    void writeToFile(const QString &line, quint64 token);
    void enqueue(QString line, Style style, quint64 token);
    // Main thread: moves the queue into m_taken.
    void takeQueue();
    // Main thread: shows taken lines up to `limit` characters.
    void showTakenUpTo(qsizetype limit);
    // Invoked by name from postBatch: see there.
    Q_INVOKABLE void showNextBatch();
    // Any thread: posts one showing of the queue unless one is waiting already.
    void postBatch();

    std::function<int()> m_fontSize;
    QTextDocument *m_document = nullptr;
    mutable QMutex m_fileMutex;
    std::unique_ptr<QFile> m_file;
    quint64 m_fileToken = 0; // the operation that opened the file
    std::atomic<quint64> m_currentToken{0};
    AppendOnlyText m_text; // main thread; UTF-8 holds a log (mostly ASCII) in half the memory

    QMutex m_queueMutex;
    std::vector<QueuedLine> m_queue; // any thread, under m_queueMutex
    bool m_batchPosted = false; // under m_queueMutex
    std::deque<QueuedLine> m_taken; // main thread: taken from m_queue, not yet shown
    qsizetype m_takenOffset = 0; // characters of m_taken's first line already shown
};
