/*
 * Builds the smallest application bundle a look-up by identifier can read: a folder holding one
 * XML property list.
 */
#pragma once

#include "platform/PropertyList.h"

#include <QDir>
#include <QString>

// Writes NAME.app/Contents/Info.plist into the root's /Applications; answers the bundle's path.
inline QString addFakeBundle(const QString &rootPath, const QString &name, const QString &bundleIdentifier,
    const QString &executable = QString())
{
    const QString bundle = rootPath + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    PropertyList info = PropertyList::dictionary();
    info.insert(QStringLiteral("CFBundleIdentifier"), bundleIdentifier);
    // Without an executable the key is left out altogether, not written as an empty string.
    if (!executable.isEmpty())
        info.insert(QStringLiteral("CFBundleExecutable"), executable);
    info.writeFile(bundle + QStringLiteral("/Contents/Info.plist"), PropertyList::Format::Xml);
    return bundle;
}
