#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The few property-list reads the signature code needs, straight through libplist (XML or
// binary lists).
namespace BundleInfo {

// A string value of the top-level dictionary of a list file; none when the file, the key or a
// string there is missing.
std::optional<QString> stringValue(const QString &plistPath, const QString &key);

// True when the list's top-level dictionary has key set to boolean true.
bool hasTrueValue(const QByteArray &plistBytes, const QString &key);

// True when the bytes are a property list with a dictionary at the top.
bool isDictionaryList(const QByteArray &plistBytes);

} // namespace BundleInfo
