#pragma once

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>

class QTextCharFormat;
class QTextDocument;

// A job's running log: timestamped lines shown in the log view (a QTextDocument owned here) and,
// while the submission log file is open, written to it as UTF-8.
//
// Threads: lines may be logged from any thread. File writes happen on the calling thread, one
// whole line at a time under a lock, so lines of different threads never interleave; the view is
// changed only on the main thread, by posts made in call order.
class JobLog final : public QObject {
    Q_OBJECT

public:
    enum class Style { Normal, Error, Bold };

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

    // Any thread: the line goes to the file at once and to the view by a post.
    void log(const QString &message, Style style);
    // Main thread: the same, appended to the view at once.
    void logMain(const QString &message, Style style);
    // Any thread: the line goes to the file only (nothing when it is closed).
    void logToFile(const QString &message);

    bool openFile(const QString &path, QString *error = nullptr);
    // Waits for a write in progress.
    void closeFile();
    bool isFileOpen() const;

    // Main thread.
    QString plainText() const;
    void clear();

signals:
    // Main thread: a line was appended to the end of the view.
    void appended();

private:
    void writeToFile(const QString &line);
    void appendToView(const QString &line, Style style);

    std::function<int()> m_fontSize;
    QTextDocument *m_document = nullptr;
    mutable QMutex m_fileMutex;
    std::unique_ptr<QFile> m_file;
};
