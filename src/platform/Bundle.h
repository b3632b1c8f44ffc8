#pragma once

#include "platform/PropertyList.h"
#include "platform/Result.h"

#include <QString>

#include <optional>

// A bundle folder and its information list: Contents/Info.plist of an application-style bundle
// (.app, .plugin, ...), else Resources/Info.plist of a framework version folder.
class Bundle final {
public:
    enum class Layout { Application, FrameworkVersion };

    // Fails when the folder has no information list or the list cannot be read as a dictionary.
    static Result<Bundle> open(const QString &path);

    QString path() const { return m_path; }
    Layout layout() const { return m_layout; }
    QString infoPlistPath() const;

    PropertyList value(const QString &key) const;
    // A string value of the list; absent when missing, empty or not a string.
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QString> executableName() const
    {
        return stringValue(QStringLiteral("CFBundleExecutable"));
    }
    std::optional<QString> identifier() const { return stringValue(QStringLiteral("CFBundleIdentifier")); }
    // Where the executable named by the list lives (Contents/MacOS/NAME, or NAME in a version
    // folder), whether or not it exists; absent for a name that is not a plain file name.
    std::optional<QString> executablePath() const;

private:
    Bundle(QString path, Layout layout, PropertyList info);

    QString m_path;
    Layout m_layout;
    PropertyList m_info;
};
