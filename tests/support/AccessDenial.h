#pragma once

#include <QString>

// Makes the file or folder at path unreadable (or unwritable) to the calling thread for the
// guard's life: its mode loses every read (or write) bit and, when the process runs as root, the
// thread gives up the capabilities that let root pass mode bits (and access() stops lending them
// back). Other threads keep theirs. The mode comes back when the guard goes.
class AccessDenial final {
public:
    enum class Denied { Reading, Writing };

    explicit AccessDenial(const QString &path, Denied denied = Denied::Reading);
    ~AccessDenial();
    AccessDenial(const AccessDenial &) = delete;
    AccessDenial &operator=(const AccessDenial &) = delete;

    // False, with the reason, when the item could not be made unreadable (unwritable).
    bool isActive() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    bool dropCapabilities();
    void restoreCapabilities();

    QString m_error;
    QByteArray m_path;
    unsigned m_oldMode = 0;
    bool m_changedMode = false;
    bool m_droppedCapabilities = false;
    int m_oldSecureBits = 0;
};
