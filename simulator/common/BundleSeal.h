#pragma once

#include "BundleLayout.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The resource seal of a bundle, _CodeSignature/CodeResources: a hash of every file, the target
// of every link and the cdhash of every piece of nested code, by path relative to the bundle's
// Contents folder (or to a framework version's folder).
struct SealEntry {
    enum class Kind { Resource, Link, Code };
    QString path;
    Kind kind = Kind::Resource;
    QByteArray sha1;
    QByteArray sha256;
    QString target; // links
    QString cdhash; // code; empty while the code is unsigned
    QString identifier; // code

    bool sameSealAs(const SealEntry &other) const;
};

namespace BundleSeal {

// Everything the bundle's seal covers, in path order. Nested code is not looked into.
QList<SealEntry> scan(const BundleLayout &layout);

// The nested code of a bundle, outermost first, with full paths: Mach-O files, bundles with an
// executable, frameworks (given as their current version folder).
QStringList nestedCode(const BundleLayout &layout);

QByteArray toPlist(const QList<SealEntry> &entries, const QString &teamIdentifier);
std::optional<QList<SealEntry>> fromPlist(const QByteArray &bytes);

// Differences as codesign reports them: "file modified: FULL", "file added: FULL",
// "file missing: FULL" (FULL = the contents folder joined with the entry's path).
QStringList differences(
    const BundleLayout &layout, const QList<SealEntry> &sealed, const QList<SealEntry> &current);

} // namespace BundleSeal
