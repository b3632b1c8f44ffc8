/*
 * Builds the bus paths of a document and its window by adding the same cleaned ID to two different
 * parent paths.
 */
#include "scripting/ObjectPaths.h"

#include "job/JobContext.h"

namespace ObjectPaths {

QString objectID(const QString &uniqueID)
{
    // D-Bus allows only these characters in a path element, so "3F-a1" becomes "3F_a1".
    QString id = uniqueID;
    for (QChar &character : id) {
        const char16_t code = character.unicode();
        const bool allowed = (code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z')
            || (code >= u'0' && code <= u'9') || code == u'_';
        if (!allowed)
            character = u'_';
    }
    return id;
}

QString documentPath(const JobContext &document)
{
    return documents + u'/' + objectID(document.uniqueID());
}

QString windowPath(const JobContext &document)
{
    return windows + u'/' + objectID(document.uniqueID());
}

} // namespace ObjectPaths
