/*
 * Builds, parses and checks the JSON records that hold a signature. create() digests the content
 * into a code directory, hashes that directory into the cdhash and wraps both with the signer's
 * data. decode() undoes the wrapping without judging it, and check() recomputes the hashes and
 * compares them with the stored ones. Both directions share the same digest helpers, so a change
 * to one of these makes existing records fail.
 */
#include "SignatureRecord.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace SignatureRecord {
namespace {

const QString FormatName = QStringLiteral("kestrane-sim-signature");
constexpr int FormatVersion = 1;
constexpr int CdhashBytes = 20;

// create() puts these after the signer's own name, so the list runs from leaf to root and decode()
// finds the leaf at index 0.
const QStringList IntermediateAuthorities{
    QStringLiteral("Developer ID Certification Authority"), QStringLiteral("Apple Root CA")};

// Names are matched exactly, so "SHA256" is unknown. An unknown name ends as Malformed in check().
std::optional<QCryptographicHash::Algorithm> algorithmOf(const QString &name)
{
    if (name == QLatin1String("sha1"))
        return QCryptographicHash::Sha1;
    if (name == QLatin1String("sha256"))
        return QCryptographicHash::Sha256;
    return std::nullopt;
}

// Even empty content has a digest, so an empty string can only mean an unknown hash type.
QString hexDigest(const QString &hashType, const QByteArray &content)
{
    const auto algorithm = algorithmOf(hashType);
    return algorithm ? QString::fromLatin1(QCryptographicHash::hash(content, *algorithm).toHex()) : QString();
}

QJsonObject codeDigests(const QStringList &hashTypes, const QByteArray &content)
{
    QJsonObject digests;
    for (const QString &type : hashTypes)
        digests.insert(type, hexDigest(type, content));
    return digests;
}

// QJsonObject keeps its keys sorted, so the compact form is canonical.
QString cdhashOf(const QJsonObject &codeDirectory)
{
    const QByteArray canonical = QJsonDocument(codeDirectory).toJson(QJsonDocument::Compact);
    // One strong type is enough to choose SHA-256. With ["sha1"] the cdhash is the full 20-byte
    // SHA-1; with ["sha1","sha256"] it is the first 20 of 32 SHA-256 bytes. Both print as 40
    // digits.
    const bool strong =
        codeDirectory.value(QStringLiteral("hashTypes")).toArray().contains(QStringLiteral("sha256"));
    const QByteArray hash =
        QCryptographicHash::hash(canonical, strong ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1);
    return QString::fromLatin1(hash.left(CdhashBytes).toHex());
}

// Uses the same date format that decode() parses, in UTC.
QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A missing value or one that is no array gives an empty list, and an item that is no string
// becomes an empty string.
QStringList toStringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

// Must name the types that algorithmOf() knows, or records made with the others could not be
// checked.
QStringList supportedHashTypes()
{
    return {QStringLiteral("sha1"), QStringLiteral("sha256")};
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Fills the code directory first, as the cdhash is computed from it. The content itself is not
// stored, only its digests, so check() needs the same bytes again.
QByteArray create(const Fields &fields, const QByteArray &content)
{
    QJsonObject directory;
    directory.insert(QStringLiteral("kind"), fields.kind);
    directory.insert(QStringLiteral("architecture"), fields.architecture);
    directory.insert(QStringLiteral("identifier"), fields.identifier);
    directory.insert(QStringLiteral("teamIdentifier"), fields.teamIdentifier);
    directory.insert(QStringLiteral("flags"), QJsonArray::fromStringList(fields.flags));
    directory.insert(QStringLiteral("hashTypes"), QJsonArray::fromStringList(fields.hashTypes));
    directory.insert(QStringLiteral("codeDigests"), codeDigests(fields.hashTypes, content));
    // No entitlements are recorded as an empty string, not as the hash of zero bytes. check()
    // follows the same rule.
    directory.insert(QStringLiteral("entitlementsDigest"),
        fields.entitlements.isEmpty() ? QString() : QString::fromLatin1(sha256(fields.entitlements).toHex()));
    // Both digests arrive as raw bytes. An empty one stays empty in hex, which verifyBundle()
    // reads as no information list.
    directory.insert(QStringLiteral("infoPlistDigest"), QString::fromLatin1(fields.infoPlistDigest.toHex()));
    directory.insert(QStringLiteral("resourcesDigest"), QString::fromLatin1(fields.resourcesDigest.toHex()));

    QJsonObject record;
    record.insert(QStringLiteral("format"), FormatName);
    record.insert(QStringLiteral("version"), FormatVersion);
    record.insert(QStringLiteral("codeDirectory"), directory);
    // The directory must be complete by now, because check() hashes the stored one again. Times
    // stay outside it, so signing the same content twice with the same fields gives the same
    // cdhash.
    record.insert(QStringLiteral("cdhash"), cdhashOf(directory));
    record.insert(QStringLiteral("authority"),
        QJsonArray::fromStringList(QStringList{fields.authority} + IntermediateAuthorities));
    record.insert(QStringLiteral("certificateSHA1"), fields.certificateSHA1);
    // Null comes back from decode() as an invalid date, which is how hasSecureTimestamp() sees
    // that none was requested.
    record.insert(
        QStringLiteral("timestamp"), fields.timestamp ? QJsonValue(isoNow()) : QJsonValue(QJsonValue::Null));
    record.insert(QStringLiteral("signingTime"), isoNow());
    record.insert(QStringLiteral("entitlements"), QString::fromLatin1(fields.entitlements.toBase64()));
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Only broken JSON, a foreign format name or a missing code directory give nullopt, and so does an
// empty record. Other absent fields turn into empty values, and no hash is compared here.
std::optional<Decoded> decode(const QByteArray &record)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(record, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != FormatName
        || !object.value(QStringLiteral("codeDirectory")).isObject())
        return std::nullopt;
    Decoded decoded;
    decoded.codeDirectory = object.value(QStringLiteral("codeDirectory")).toObject();
    decoded.kind = decoded.codeDirectory.value(QStringLiteral("kind")).toString();
    Signature::SliceSignature &s = decoded.signature;
    s.architecture = decoded.codeDirectory.value(QStringLiteral("architecture")).toString();
    s.identifier = decoded.codeDirectory.value(QStringLiteral("identifier")).toString();
    s.teamIdentifier = decoded.codeDirectory.value(QStringLiteral("teamIdentifier")).toString();
    s.flags = toStringList(decoded.codeDirectory.value(QStringLiteral("flags")));
    s.hashTypes = toStringList(decoded.codeDirectory.value(QStringLiteral("hashTypes")));
    s.authorities = toStringList(object.value(QStringLiteral("authority")));
    // value(0) gives an empty string when the list is empty, where first() would not be allowed.
    s.authority = s.authorities.value(0);
    s.certificateSHA1 = object.value(QStringLiteral("certificateSHA1")).toString();
    s.timestamp =
        QDateTime::fromString(object.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
    s.signingTime =
        QDateTime::fromString(object.value(QStringLiteral("signingTime")).toString(), Qt::ISODateWithMs);
    s.entitlements =
        QByteArray::fromBase64(object.value(QStringLiteral("entitlements")).toString().toLatin1());
    s.cdhash = object.value(QStringLiteral("cdhash")).toString();
    return decoded;
}

// Tests the record against itself before the content, so an altered code directory is reported as
// SignatureModified even if the content has changed too.
Check check(const QByteArray &record, const QByteArray &content)
{
    const auto decoded = decode(record);
    if (!decoded)
        return Check::Malformed;
    const QJsonObject &directory = decoded->codeDirectory;
    // The parsed directory is serialised again, so spacing and key order in the stored text do not
    // affect the result.
    if (cdhashOf(directory) != decoded->signature.cdhash)
        return Check::SignatureModified;
    const QString entitlementsDigest = directory.value(QStringLiteral("entitlementsDigest")).toString();
    const QByteArray &entitlements = decoded->signature.entitlements;
    // The entitlements lie outside the code directory and only their digest is inside, so this
    // comparison ties them to the cdhash.
    if (entitlementsDigest
        != (entitlements.isEmpty() ? QString() : QString::fromLatin1(sha256(entitlements).toHex())))
        return Check::SignatureModified;
    const QJsonObject digests = directory.value(QStringLiteral("codeDigests")).toObject();
    // With no hash types the loop below would compare nothing and the record would pass as intact.
    if (decoded->signature.hashTypes.isEmpty())
        return Check::Malformed;
    // Every listed type must match, not just the strongest. A digest missing from the record reads
    // as an empty string and counts as modified content.
    for (const QString &type : decoded->signature.hashTypes) {
        const QString expected = hexDigest(type, content);
        if (expected.isEmpty())
            return Check::Malformed;
        if (digests.value(type).toString() != expected)
            return Check::ContentModified;
    }
    return Check::Intact;
}

// Lower-case hex, or an empty string when the record has none, so it can be compared directly with
// hexSha256OfFile().
QString infoPlistDigest(const Decoded &decoded)
{
    return decoded.codeDirectory.value(QStringLiteral("infoPlistDigest")).toString();
}

QString resourcesDigest(const Decoded &decoded)
{
    return decoded.codeDirectory.value(QStringLiteral("resourcesDigest")).toString();
}

} // namespace SignatureRecord
