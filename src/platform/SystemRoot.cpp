/*
 * Maps macOS system paths to places under a configurable root folder, read from the environment on
 * each call, and leaves other paths alone.
 */
#include "platform/SystemRoot.h"

#include <QDir>

namespace SystemRoot {

namespace {
// The closing slash keeps /usr/binary from matching /usr/bin/.
const QStringList systemPrefixes{
    QStringLiteral("/usr/bin/"), QStringLiteral("/usr/sbin/"), QStringLiteral("/Applications/")};

QString underRoot(const QString &absolutePath)
{
    // With root /tmp/mac, /usr/bin/codesign becomes /tmp/mac/usr/bin/codesign; for "/" plain
    // joining would double the slash.
    const QString base = root();
    return base == QLatin1String("/") ? absolutePath : base + absolutePath;
}
} // namespace

QString root()
{
    const QString configured = qEnvironmentVariable("KESTRANE_SYSTEM_ROOT");
    if (configured.isEmpty())
        return QStringLiteral("/");
    // A relative setting is taken from the current folder. Cleaning drops a trailing slash, which
    // underRoot() relies on when it joins.
    const QString cleaned = QDir::cleanPath(QDir(configured).absolutePath());
    return cleaned;
}

bool isSystemPath(const QString &path)
{
    for (const QString &prefix : systemPrefixes) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

QString resolve(const QString &path)
{
    return isSystemPath(path) ? underRoot(path) : path;
}

QStringList applicationFolders()
{
    return {underRoot(QStringLiteral("/Applications")),
        underRoot(QDir::homePath() + QStringLiteral("/Applications"))};
}

} // namespace SystemRoot
