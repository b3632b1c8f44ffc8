#pragma once

#include <QString>

// Makes the file at path unreadable to the calling thread for the guard's life: its mode loses
// every read bit and, when the process runs as root, the thread gives up the capabilities that let
// root read past mode bits (and access() stops lending them back). Other threads keep theirs.
class ReadDenial final {
public:
    explicit ReadDenial(const QString &path);
    ~ReadDenial();
    ReadDenial(const ReadDenial &) = delete;
    ReadDenial &operator=(const ReadDenial &) = delete;

    // False, with the reason, when the file could not be made unreadable.
    bool isActive() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    bool dropCapabilities();
    void restoreCapabilities();

    QString m_error;
    bool m_droppedCapabilities = false;
    int m_oldSecureBits = 0;
};
