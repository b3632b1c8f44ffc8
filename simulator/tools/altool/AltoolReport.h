#pragma once

#include "NotaryClient.h"
#include "platform/PropertyList.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What altool prints: the XML property lists of --output-format xml and the plain-text forms.
class AltoolReport final {
public:
    explicit AltoolReport(int majorVersion);

    QString toolVersion() const; // "4.00.1181"
    QString usage() const; // -h

    // The XML reports; each root also holds os-version, tool-path and tool-version.
    QByteArray uploadXml(const QString &requestUUID, const QString &filePath) const;
    QByteArray infoXml(const QJsonObject &info) const;
    QByteArray historyXml(const QJsonObject &history) const;
    QByteArray providersXml(const QJsonObject &providers) const;
    QByteArray failureXml(const NotaryFailure &failure) const;

    // The plain-text reports (standard output).
    static QString infoText(const QJsonObject &info);
    static QString historyText(const QJsonObject &history, int page);
    static QString providersText(const QJsonObject &providers);

private:
    QByteArray report(const QString &key, const PropertyList &value, const QString &successMessage) const;

    int m_majorVersion;
};
