#pragma once

#include "SimulatorService.h"
#include "ToolRun.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A simulator root installed for one test program, with its notary service running, and the
// altool runs the notary tests make against it.
class NotaryTestKit final {
public:
    NotaryTestKit();

    // Installs the root and starts the service; false with the reason in error().
    bool setUp();
    QString error() const { return m_error; }

    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    QString scratch() const { return m_dir.path() + QStringLiteral("/scratch"); }
    SimulatorService &service() { return *m_service; }

    // Xcode's altool, or Transporter's copy.
    QString altoolPath(bool transporter = false) const;
    ToolRun altool(const QStringList &arguments, bool transporter = false) const;
    ToolRun tool(
        const QString &systemPath, const QStringList &arguments, const QByteArray &standardInput = {}) const;
    // "xcrun notarytool ARGUMENTS".
    ToolRun notarytool(const QStringList &arguments, const QByteArray &standardInput = {}) const;

    // "-u jane@example.com -p @keychain:notary-password" (the default scenario's credentials).
    static QStringList credentials();

    // A zip (made with the root's ditto) of an application whose executable is an unsigned
    // Mach-O file; the name makes each archive distinct.
    QString makeUnsignedAppZip(const QString &name) const;
    // Uploads with --output-format xml and answers the RequestUUID (empty on failure).
    QString upload(const QString &file, const QStringList &extra = {}) const;
    // The Status word of --notarization-info ("in progress", "success", "invalid").
    QString infoStatus(const QString &uuid, const QStringList &extra = {}) const;
    // The LogFileURL of a judged request.
    QString logFileUrl(const QString &uuid) const;

    // Fetches a document over HTTP the way the application does (Qt Network).
    static QByteArray fetch(const QString &url);

    // Every line of the text starts with altool's "date time altool[pid:thread] " prefix.
    static bool allLinesPrefixed(const QByteArray &standardError);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SimulatorService> m_service;
    QString m_error;
};
