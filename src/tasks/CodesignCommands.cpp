/*
 * Builds codesign argument lists and runs nothing. The signing builders join fragments from the
 * helpers in the unnamed namespace, append the item's path and pass the result through
 * withOptions. No state is kept, so the calls are independent of each other.
 */
#include "tasks/CodesignCommands.h"

namespace CodesignCommands {

namespace {
QStringList hardenedRuntime()
{
    return {QStringLiteral("-o"), QStringLiteral("runtime")};
}

QStringList entitlements(const QString &path)
{
    return {QStringLiteral("--entitlements"), path};
}

QStringList identityAndDigests(const QString &identityName)
{
    // The identity is a single list element, so the spaces in it need no quoting.
    return {QStringLiteral("--verbose=4"), QStringLiteral("-s"), applicationIdentity(identityName),
        QStringLiteral("--digest-algorithm=sha1,sha256")};
}

// With both options the list begins "--force", "--deep".
QStringList withOptions(QStringList args, Options options)
{
    // Each prepend goes to the very front, so the option handled last comes first; swapping the
    // two blocks would reverse them.
    if (options.deep)
        args.prepend(QStringLiteral("--deep"));
    if (options.force)
        args.prepend(QStringLiteral("--force"));
    return args;
}
} // namespace

QString applicationIdentity(const QString &identityName)
{
    return identityPrefix + identityName;
}

QStringList signMember(
    const QString &memberPath, const QString &identityName, const QString &entitlementsPath, Options options)
{
    QStringList args = hardenedRuntime();
    args << QStringLiteral("--timestamp");
    args += entitlements(entitlementsPath);
    args += identityAndDigests(identityName);
    args << memberPath;
    return withOptions(args, options);
}

QStringList signItem(const QString &itemPath, const QString &identityName,
    const std::optional<QString> &entitlementsPath, Options options)
{
    QStringList args = hardenedRuntime();
    // An absent value drops the option together with its argument. A present but empty path would
    // still be passed on as an empty argument.
    if (entitlementsPath)
        args += entitlements(*entitlementsPath);
    args << QStringLiteral("--timestamp");
    args += identityAndDigests(identityName);
    args << itemPath;
    return withOptions(args, options);
}

QStringList display(const QString &path, const QString &arch)
{
    QStringList arguments{QStringLiteral("-d"), QStringLiteral("-vvv")};
    // With arch "arm64" the list is -d, -vvv, --arch, arm64, path; with an empty one, "--arch"
    // must go too, or it would take the path as its value.
    if (!arch.isEmpty())
        arguments << QStringLiteral("--arch") << arch;
    return arguments << path;
}

QStringList verify(const QString &path)
{
    return {QStringLiteral("--verify"), path};
}

} // namespace CodesignCommands
