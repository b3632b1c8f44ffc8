#pragma once

#include "Signature.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes the signatures described in Signature.h. Used by `codesign` (code, disk images) and
// `productsign` (flat packages). Errors are the real tools' message lines, ready for stderr.
struct SigningIdentity {
    QString name; // the common name, "Developer ID Application: Jane Doe (AB12CD34EF)"
    QString teamID; // "AB12CD34EF"
    QString sha1; // the certificate's SHA-1, 40 upper-case hex digits
};

struct SigningOptions {
    SigningIdentity identity;
    bool runtime = false; // -o runtime
    bool timestamp = false; // --timestamp
    QByteArray entitlements; // plist bytes of --entitlements, empty for none
    QStringList digestAlgorithms{QStringLiteral("sha256")}; // --digest-algorithm
    bool force = false; // --force: replace an existing signature
    bool deep = false; // --deep: sign nested code first
    QString identifier; // -i; empty: the bundle identifier or the file name
};

struct SignOutcome {
    QString description; // "signed app bundle with Mach-O universal (x86_64 arm64) [com.example.app]"
    bool replaced = false; // an earlier signature was replaced (--force)
};

class CodeSigner final {
public:
    explicit CodeSigner(SigningOptions options);

    // Signs a Mach-O file, bundle, framework (its current version), framework version, disk
    // image or other file. On success the description the tool prints with --verbose, for example
    // "signed Mach-O thin (x86_64) [tool]" or "signed app bundle with Mach-O universal (x86_64 arm64)
    // [com.example.app]".
    // Failures (each line without the tool's name): "PATH: is already signed", "PATH: code object
    // is not signed at all\nIn subcomponent: SUB", "PATH: No such file or directory", ...
    Result<SignOutcome> sign(const QString &path);

    // productsign: writes a signed copy of the flat package at input to output. Errors are the
    // tool's lines, "productsign: error: ...".
    Result<SignOutcome> signPackage(const QString &input, const QString &output);

private:
    Result<SignOutcome> signMachO(const QString &path, const QString &identifier,
        const QByteArray &infoPlistDigest, const QByteArray &resourcesDigest);
    Result<SignOutcome> signBundle(const QString &path);
    Result<SignOutcome> signSingleRecord(const QString &path);
    QString prepareNestedCode(const QString &bundle, const QStringList &nested);
    QByteArray recordFor(const QString &kind, const QString &architecture, const QString &identifier,
        const QByteArray &content, const QByteArray &infoPlistDigest = {},
        const QByteArray &resourcesDigest = {}) const;

    SigningOptions m_options;
};
