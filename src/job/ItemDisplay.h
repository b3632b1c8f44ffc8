#pragma once

#include <QDir>
#include <QString>

// The item's path as the item display shows it: the home folder written as a tilde.
inline QString abbreviatedPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}
