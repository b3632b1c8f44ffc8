/*
 * Builds and checks expiring log addresses whose signature is an HMAC-SHA256 over uuid, date and
 * lifetime. make() and check() both go through signatureOf(), so they agree as long as the secret
 * stays the same.
 */
#include "PresignedLogUrl.h"

#include "SigV4.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

const int secretSize = 32;

QByteArray loadOrMakeSecret(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray stored = file.readAll();
        // A file of any other length is ignored and replaced by a new secret.
        if (stored.size() == secretSize)
            return stored;
    }
    QByteArray fresh(secretSize, '\0');
    QRandomGenerator::system()->generate(fresh.begin(), fresh.end());
    QSaveFile out(path);
    // Access is narrowed to the owner before the secret is written. If saving fails, the new
    // secret still serves this run, but its addresses stop working after a restart.
    if (out.open(QIODevice::WriteOnly) && out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        && out.write(fresh) == fresh.size())
        out.commit();
    return fresh;
}

} // namespace

PresignedLogUrl::PresignedLogUrl(const QString &stateFolder)
    : m_secret(loadOrMakeSecret(stateFolder + QStringLiteral("/presign-secret")))
{
}

QByteArray PresignedLogUrl::signatureOf(
    const QString &uuid, const QString &date, const QString &expires) const
{
    // The line breaks keep neighbouring fields from running into each other.
    const QByteArray message = (uuid + QLatin1Char('\n') + date + QLatin1Char('\n') + expires).toUtf8();
    return QMessageAuthenticationCode::hash(message, m_secret, QCryptographicHash::Sha256).toHex();
}

QString PresignedLogUrl::make(
    const QString &baseUrl, const QString &uuid, qint64 lifetimeSeconds, const QDateTime &now) const
{
    const QString date = QString::fromLatin1(SigV4::amzDate(now));
    const QString expires = QString::number(lifetimeSeconds);
    return baseUrl + QLatin1String(path) + uuid
        + QStringLiteral(".json?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=%1&X-Amz-Expires=%2"
                         "&X-Amz-Signature=%3")
              .arg(date, expires, QString::fromLatin1(signatureOf(uuid, date, expires)));
}

PresignedLogUrl::Check PresignedLogUrl::check(const QString &uuid, const QString &date,
    const QString &expires, const QString &signature, const QDateTime &now) const
{
    bool isNumber = false;
    const qint64 lifetime = expires.toLongLong(&isNumber);
    const QDateTime signedAt = SigV4::parseAmzDate(date.toLatin1());
    // The signature covers the texts as received, so changing the date or lifetime breaks it.
    if (!isNumber || !signedAt.isValid() || signature.toLatin1() != signatureOf(uuid, date, expires))
        return Check::BadSignature;
    // Signed at 12:00:00 for 300 s, an address is already expired at exactly 12:05:00.
    return now >= signedAt.addSecs(lifetime) ? Check::Expired : Check::Valid;
}
