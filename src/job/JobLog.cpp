#include "job/JobLog.h"

#include "platform/MainThread.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QMutexLocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const QString timestampFormat = QStringLiteral("HH:mm:ss.zzz");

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
    const QString text = line(message);
    writeToFile(text, token);
    MainThread::postToMainThread(this, [this, text, style, token] {
        if (token == m_currentToken)
            appendToView(text, style);
    });
}

void JobLog::logMain(const QString &message, Style style)
{
    MainThread::assertMainThread("JobLog::logMain");
    const QString text = line(message);
    writeToFile(text, m_currentToken);
    appendToView(text, style);
}

void JobLog::logToFile(const QString &message, quint64 token)
{
    if (token == m_currentToken)
        writeToFile(line(message), token);
}

Result<void> JobLog::openFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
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
    return m_text;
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
    m_file->write(bytes);
    m_file->flush();
}

void JobLog::appendToView(const QString &line, Style style)
{
    MainThread::assertMainThread("JobLog::appendToView");
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line, format(style, m_fontSize()));
    m_text += line;
    emit appended();
}
