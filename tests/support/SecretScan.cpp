/*
 * Turns each secret into a list of labelled byte strings and searches texts and files for them by
 * plain substring match. The add functions must run before a scan, since leaksIn() knows only the
 * needles gathered so far; leaksInFiles() reads each file whole and hands it to leaksIn() with the
 * path as the place.
 */
#include "SecretScan.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
// Shorter pieces of a key's body could turn up by chance in unrelated base64.
constexpr qsizetype shortestNeedle = 16;
} // namespace

void SecretScan::add(const QString &label, const QByteArray &bytes)
{
    if (bytes.size() >= shortestNeedle)
        m_needles.append({label, bytes});
}

void SecretScan::addSecret(const QString &label, const QByteArray &secret)
{
    // The raw secret skips the length check in add(), so even a short password is looked for. Its
    // base64 form does not: 9 bytes give 12 characters and are dropped, 10 bytes give 16 and are
    // kept.
    m_needles.append({label, secret});
    add(label + QStringLiteral(" (base64)"), secret.toBase64());
}

void SecretScan::addPemKey(const QString &label, const QByteArray &pem)
{
    add(label + QStringLiteral(" (PEM)"), pem.trimmed());
    QByteArray body;
    int lineNumber = 0;
    for (const QByteArray &line : pem.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // The BEGIN and END lines are the same for every key and would match harmless text.
        if (trimmed.isEmpty() || trimmed.startsWith("-----"))
            continue;
        add(label + QStringLiteral(" (body line %1)").arg(++lineNumber), trimmed);
        body += trimmed;
    }
    add(label + QStringLiteral(" (body)"), body);
    const QByteArray der = QByteArray::fromBase64(body);
    add(label + QStringLiteral(" (DER)"), der);
    // This differs from the joined body where base64 has '+' or '/'. Without the padding it
    // matches a padded copy too.
    add(label + QStringLiteral(" (DER as base64url)"),
        der.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QStringList SecretScan::leaksIn(const QByteArray &text, const QString &where) const
{
    QStringList leaks;
    for (const Needle &needle : m_needles) {
        // An empty needle would be found in every text.
        if (!needle.bytes.isEmpty() && text.contains(needle.bytes))
            leaks.append(QStringLiteral("%1 holds %2").arg(where, needle.label));
    }
    return leaks;
}

QStringList SecretScan::leaksInFiles(const QString &folder, const QStringList &excluded, int *filesRead) const
{
    QStringList leaks;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The added slash keeps an excluded "/a/log" from also hiding "/a/logs/x".
        const bool isExcluded = std::any_of(excluded.begin(), excluded.end(),
            [&path](const QString &skip) { return path.startsWith(skip + QLatin1Char('/')); });
        QFile file(path);
        // QDir::System also lists pipes and sockets; isFile() is asked first because opening a
        // pipe could block.
        if (isExcluded || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        if (filesRead)
            ++*filesRead;
        leaks += leaksIn(file.readAll(), path);
    }
    return leaks;
}
