#pragma once

#include <QString>

class JobContext;

// Where the scripting objects live on the bus. A document and its window share an ID made from
// the job's uniqueID, so a reference survives reordering, tabbing and closing of other windows.
namespace ObjectPaths {

inline const QString serviceName = QStringLiteral("org.kestrane.Kestrane");
inline const QString application = QStringLiteral("/org/kestrane/Kestrane");
inline const QString documents = QStringLiteral("/org/kestrane/Kestrane/documents");
inline const QString windows = QStringLiteral("/org/kestrane/Kestrane/windows");
inline const QString applicationInterface = QStringLiteral("org.kestrane.Kestrane.Application");
inline const QString documentInterface = QStringLiteral("org.kestrane.Kestrane.Document");
inline const QString windowInterface = QStringLiteral("org.kestrane.Kestrane.Window");

// The uniqueID with every character outside [A-Za-z0-9_] replaced by "_".
QString objectID(const QString &uniqueID);
QString documentPath(const JobContext &document);
QString windowPath(const JobContext &document);

} // namespace ObjectPaths
