#pragma once

#include <QString>
#include <QStringList>

// Gatekeeper's verdict on an item, as `spctl --assess` reports it.
struct Assessment {
    enum class Type { Execute, Open, Install };

    bool accepted = false;
    QString verdict; // "PATH: accepted", "PATH: rejected", or a verification failure line
    QString source; // "Notarized Developer ID", "Unnotarized Developer ID", "no usable signature"
    QString origin; // the signing authority; empty when none
    QStringList details; // further failure lines
    bool missing = false; // no such item: an error rather than a verdict

    static Assessment of(const QString &path, Type type);
};
