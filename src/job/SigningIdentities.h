#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The Developer ID identity names in the keychain, as "security find-identity -v" lists them:
// the part of each certificate's common name after "Developer ID Application: " or
// "Developer ID Installer: ".
struct SigningIdentityLists {
    QStringList identities; // never empty: the placeholder stands for none
    QStringList installerIdentities; // may be empty
};

inline const QString noIdentitiesPlaceholder = QStringLiteral("No Developer ID identities found");

// Reads a listing (absent: nothing listed). A name that is not closed by a double quote runs to
// the end of its line; an empty name is skipped.
SigningIdentityLists parseSigningIdentities(const std::optional<QString> &listing);

// Runs "security find-identity -v" through the shell and reads its listing.
SigningIdentityLists sampleCodesignIdentities();
