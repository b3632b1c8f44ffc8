/*
 * Runs dbus-monitor as a child from construction to destruction and collects what it prints;
 * callers wait for waitUntilRecording() before causing the traffic they want to find in text().
 */
#include "BusRecording.h"

#include <QStandardPaths>
#include <QTest>

BusRecording::BusRecording()
{
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")});
}

BusRecording::~BusRecording()
{
    m_process.kill();
    m_process.waitForFinished();
}

bool BusRecording::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty();
}

bool BusRecording::waitUntilRecording()
{
    return m_process.waitForStarted()
        && QTest::qWaitFor([this] { return text().contains("NameLost"); }, 10000);
}

QByteArray BusRecording::text()
{
    // Reading drains the process's buffer, so the output is kept here and each call returns
    // everything so far.
    m_output += m_process.readAllStandardOutput();
    return m_output;
}
