/*
 * Turns the text listing of keychain identities into two name lists, line by line: the first
 * matching prefix picks the list, and the text from there to the closing quote is the name.
 * Parsing takes its text as a parameter and runs nothing itself; the sampling function feeds it
 * the output of the security tool.
 */
#include "job/SigningIdentities.h"

#include "tasks/SimpleCommand.h"

namespace {
const QString applicationPrefix = QStringLiteral("Developer ID Application: ");
const QString installerPrefix = QStringLiteral("Developer ID Installer: ");
const QString securityPath = QStringLiteral("/usr/bin/security");
const QStringList listingArguments{QStringLiteral("find-identity"), QStringLiteral("-v")};

QString nameAfter(const QString &line, qsizetype prefixEnd)
{
    const qsizetype quote = line.indexOf(QLatin1Char('"'), prefixEnd);
    // A length of -1 makes mid() take the rest of the line, which is how a name without a closing
    // quote is read.
    return line.mid(prefixEnd, quote < 0 ? -1 : quote - prefixEnd);
}

void addOnce(QStringList &list, const QString &name)
{
    // A name listed twice is kept once, at its first position.
    if (!name.isEmpty() && !list.contains(name))
        list.append(name);
}
} // namespace

SigningIdentityLists parseSigningIdentities(const std::optional<QString> &listing)
{
    SigningIdentityLists lists;
    const QStringList lines = listing.value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // Only the first prefix counts, even when a line holds both.
        if (const qsizetype application = line.indexOf(applicationPrefix); application >= 0)
            addOnce(lists.identities, nameAfter(line, application + applicationPrefix.size()));
        else if (const qsizetype installer = line.indexOf(installerPrefix); installer >= 0)
            addOnce(lists.installerIdentities, nameAfter(line, installer + installerPrefix.size()));
    }
    if (lists.identities.isEmpty())
        lists.identities.append(noIdentitiesPlaceholder);
    return lists;
}

SigningIdentityLists sampleCodesignIdentities()
{
    return parseSigningIdentities(runCommandSimple(securityPath, listingArguments));
}
