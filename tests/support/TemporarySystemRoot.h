#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away system root for one test: KESTRANE_SYSTEM_ROOT points at it while it lives.
class TemporarySystemRoot final {
public:
    TemporarySystemRoot();
    ~TemporarySystemRoot();
    TemporarySystemRoot(const TemporarySystemRoot &) = delete;
    TemporarySystemRoot &operator=(const TemporarySystemRoot &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The absolute path under the root for a path as the code names it ("/usr/bin/security").
    QString pathOf(const QString &systemPath) const { return path() + systemPath; }

    // Writes an executable /bin/sh script at the system path (parents created); false on failure.
    bool addTool(const QString &systemPath, const QByteArray &scriptBody);

private:
    QTemporaryDir m_dir;
    QByteArray m_previousRoot;
    bool m_hadPreviousRoot = false;
};
