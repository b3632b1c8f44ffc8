#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// While it lives, whatever this process (and every child that inherits it) writes to standard
// error goes to a file of its own; the stream comes back when it goes.
class StandardErrorCapture final {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    bool isActive() const { return m_savedDescriptor >= 0; }
    // What was written so far.
    QByteArray text() const;

private:
    QTemporaryFile m_file;
    int m_savedDescriptor = -1;
};
