#pragma once

#include "Signature.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The signature record of Signature.h: creating it over some content, reading it back and
// checking it against the content it claims to seal.
namespace SignatureRecord {

struct Fields {
    QString kind; // "macho", "dmg", "pkg", "file"
    QString architecture;
    QString identifier;
    QString authority; // leaf common name
    QString teamIdentifier;
    QString certificateSHA1;
    QStringList flags;
    QStringList hashTypes;
    bool timestamp = false;
    QByteArray entitlements;
    QByteArray infoPlistDigest; // raw SHA-256, empty when none
    QByteArray resourcesDigest;
};

QByteArray create(const Fields &fields, const QByteArray &content);

struct Decoded {
    Signature::SliceSignature signature;
    QJsonObject codeDirectory;
    QString kind;
};
std::optional<Decoded> decode(const QByteArray &record);

enum class Check { Intact, Malformed, ContentModified, SignatureModified };
Check check(const QByteArray &record, const QByteArray &content);

// The digests a bundle's main executable seals (hex, empty when none).
QString infoPlistDigest(const Decoded &decoded);
QString resourcesDigest(const Decoded &decoded);

QStringList supportedHashTypes(); // "sha1", "sha256"
QByteArray sha256(const QByteArray &bytes);

} // namespace SignatureRecord
