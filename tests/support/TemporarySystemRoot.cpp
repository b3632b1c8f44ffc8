/*
 * Swaps KESTRANE_SYSTEM_ROOT for a temporary folder and puts the old value back at the end. Nested
 * roots must therefore end in reverse order of their making.
 */
#include "TemporarySystemRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TemporarySystemRoot::TemporarySystemRoot()
{
    // Kept apart from the value, because qgetenv() gives an empty array for an unset variable and
    // for an empty one alike.
    m_hadPreviousRoot = qEnvironmentVariableIsSet("KESTRANE_SYSTEM_ROOT");
    m_previousRoot = qgetenv("KESTRANE_SYSTEM_ROOT");
    if (m_dir.isValid())
        qputenv("KESTRANE_SYSTEM_ROOT", QFile::encodeName(m_dir.path()));
}

TemporarySystemRoot::~TemporarySystemRoot()
{
    if (m_hadPreviousRoot)
        qputenv("KESTRANE_SYSTEM_ROOT", m_previousRoot);
    else
        qunsetenv("KESTRANE_SYSTEM_ROOT");
}

bool TemporarySystemRoot::addTool(const QString &systemPath, const QByteArray &scriptBody)
{
    const QString target = pathOf(systemPath);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("#!/bin/sh\n" + scriptBody);
    file.close();
    // Mode 0750: the owner and group may run the script.
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}
