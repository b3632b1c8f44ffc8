/*
 * Points descriptor 2 at a temporary file and keeps a duplicate of the old one to put back on
 * destruction. The stream is flushed before each switch, so buffered text lands on the side it was
 * written for.
 */
#include "StandardErrorCapture.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StandardErrorCapture::StandardErrorCapture()
{
    if (!m_file.open())
        return;
    std::fflush(stderr);
    // The duplicate is numbered 3 or above, clear of the standard streams, and closes on exec so
    // children do not inherit it.
    m_savedDescriptor = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_savedDescriptor >= 0 && ::dup2(static_cast<int>(m_file.handle()), STDERR_FILENO) < 0) {
        ::close(m_savedDescriptor);
        m_savedDescriptor = -1;
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    if (m_savedDescriptor < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_savedDescriptor, STDERR_FILENO);
    ::close(m_savedDescriptor);
}

QByteArray StandardErrorCapture::text() const
{
    std::fflush(stderr);
    // A second handle reads from the start without moving the offset that the writers share.
    QFile file(m_file.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
