/*
 * Reads and changes a file's extended attributes through the Linux system calls, with
 * m_followLinks choosing between the plain and the l* form. Names are turned into system names by
 * systemName() on the way in, and names() turns them back with shownName() on the way out. A
 * listed name such as com.apple.quarantine can therefore be handed straight to value() or
 * remove(), which is how clear() works.
 */
#include "ExtendedAttributes.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace {

const QByteArray userNamespace("user.");
const QList<QByteArray> linuxNamespaces{"user.", "trusted.", "security.", "system."};

// The kernel ends each name with a zero byte, so splitting leaves an empty piece at the end:
// user.a and user.b give three pieces. An empty list gives one empty piece and so no names.
QList<QByteArray> splitNames(const QByteArray &buffer)
{
    QList<QByteArray> names = buffer.split('\0');
    names.removeAll(QByteArray());
    return names;
}

} // namespace

QByteArray ExtendedAttributes::systemName(const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    for (const QByteArray &prefix : linuxNamespaces) {
        if (bytes.startsWith(prefix))
            return bytes;
    }
    return userNamespace + bytes;
}

// Only user. is stripped; a name such as trusted.x stays whole, so that systemName() can recognise
// its namespace again.
QString ExtendedAttributes::shownName(const QByteArray &systemName)
{
    return QString::fromUtf8(
        systemName.startsWith(userNamespace) ? systemName.mid(userNamespace.size()) : systemName);
}

std::optional<QStringList> ExtendedAttributes::names() const
{
    const QByteArray path = QFile::encodeName(m_path);
    // The list can grow between the two calls: retry when the buffer turns out too small.
    while (true) {
        // A null buffer of size 0 asks only for the size needed.
        const ssize_t size = m_followLinks ? ::listxattr(path.constData(), nullptr, 0)
                                           : ::llistxattr(path.constData(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t used = m_followLinks ? ::listxattr(path.constData(), buffer.data(), buffer.size())
                                           : ::llistxattr(path.constData(), buffer.data(), buffer.size());
        if (used < 0 && errno == ERANGE)
            continue;
        if (used < 0)
            return std::nullopt;
        // The list may also have shrunk since its size was asked, which would leave uninitialized
        // bytes at the end.
        buffer.truncate(used);
        QStringList names;
        for (const QByteArray &name : splitNames(buffer))
            names.append(shownName(name));
        return names;
    }
}

std::optional<QByteArray> ExtendedAttributes::value(const QString &name) const
{
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray attribute = systemName(name);
    // The same two-step read as in names(), repeated when the value grew in between.
    while (true) {
        const ssize_t size = m_followLinks ? ::getxattr(path.constData(), attribute.constData(), nullptr, 0)
                                           : ::lgetxattr(path.constData(), attribute.constData(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t used = m_followLinks
            ? ::getxattr(path.constData(), attribute.constData(), buffer.data(), buffer.size())
            : ::lgetxattr(path.constData(), attribute.constData(), buffer.data(), buffer.size());
        if (used < 0 && errno == ERANGE)
            continue;
        if (used < 0)
            return std::nullopt;
        buffer.truncate(used);
        return buffer;
    }
}

bool ExtendedAttributes::write(const QString &name, const QByteArray &value) const
{
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray attribute = systemName(name);
    // Flags of 0 create the attribute or replace an existing one.
    const int status = m_followLinks
        ? ::setxattr(path.constData(), attribute.constData(), value.constData(), size_t(value.size()), 0)
        : ::lsetxattr(path.constData(), attribute.constData(), value.constData(), size_t(value.size()), 0);
    return status == 0;
}

bool ExtendedAttributes::remove(const QString &name) const
{
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray attribute = systemName(name);
    const int status = m_followLinks ? ::removexattr(path.constData(), attribute.constData())
                                     : ::lremovexattr(path.constData(), attribute.constData());
    return status == 0;
}

bool ExtendedAttributes::clear() const
{
    const std::optional<QStringList> all = names();
    // errno must still be the one left by the listing call, so nothing that may change it belongs
    // in between.
    if (!all)
        return errno == ENOTSUP; // a file system without attributes has none to clear
    // A failure other than ENODATA stops the loop; attributes removed before it stay removed.
    for (const QString &name : *all) {
        // Another process may have removed it meanwhile: that is what clearing wants anyway.
        if (!remove(name) && errno != ENODATA)
            return false;
    }
    return true;
}
