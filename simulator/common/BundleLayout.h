#pragma once

#include <QString>

#include <optional>

// Where the parts of a signable bundle are: an application-style bundle (Contents/...) or a
// framework version folder (X.framework/Versions/A, whose parts lie at its top).
struct BundleLayout {
    QString root; // the bundle or version folder as given
    QString contents; // root/Contents, or root for a framework version
    QString infoPlist; // Contents/Info.plist, or Resources/Info.plist
    QString executable; // the CFBundleExecutable file; empty when the list names none
    QString seal; // .../_CodeSignature/CodeResources
    QString ticket; // Contents/CodeResources; empty for a framework version
    QString identifier; // CFBundleIdentifier, empty when none
    QString packageType; // CFBundlePackageType ("APPL", "BNDL", "FMWK", ...)
    bool frameworkVersion = false;

    bool hasExecutable() const;
    bool isApplication() const;

    // The layout of a bundle folder or framework version folder; a framework folder gives its
    // current version. None for anything else.
    static std::optional<BundleLayout> of(const QString &path);

    static bool isFrameworkFolder(const QString &path);
    static bool isFrameworkVersionFolder(const QString &path);
    static bool isBundleFolder(const QString &path); // has Contents/Info.plist
    // X.framework/Versions/<Current's target>, or its only version; empty when there is none.
    static QString currentVersionOf(const QString &frameworkPath);
};
