#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>

// One saved DropDMG configuration: $XDG_DATA_HOME/DropDMG/Configurations/NAME.plist, a
// dictionary with "Destination" ("desktop" or "source", beside the item; the default) and
// "Format" (an image format such as "UDZO", the default).
struct DropDMGConfiguration {
    enum class Destination { Desktop, Source };

    QString name;
    Destination destination = Destination::Source;
    QString format = QStringLiteral("UDZO");

    static QString folder();
    // The names of the folder's *.plist files without the extension, hidden ones left out, sorted.
    static QStringList names();
    static Result<DropDMGConfiguration> load(const QString &name);

    // Where the image of item goes: a new file named after the item, never one that exists.
    QString imagePathFor(const QString &item) const;
};
