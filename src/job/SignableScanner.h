#pragma once

#include "platform/Result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Operation;
struct TavoTaskResponse;

// Finds the separately signable code inside an item: bundles with an executable, framework
// versions, loose Mach-O executables, dynamic libraries and workflows. The result is the signing
// list, innermost first, the item itself (when it is a bundle) last. A link is never a member and
// never followed: signing a link's path would sign its target, which may be the user's original
// or any file on the disk; a target inside the item is met and signed on its own. Links leading
// out of the item are collected so the caller can name them. While it walks it deletes two
// settings files from the copy (Tracewell's and Lumenpad's).
class SignableScanner final {
public:
    // Whether an executable file is Mach-O code for an Intel or Apple processor; a failure (the
    // log line) when that could not be found out.
    using MachOTest = std::function<Result<bool>(const QString &path)>;

    explicit SignableScanner(MachOTest isMachO);

    // The signing list of the item at itemPath; skipPaths are relative to the item, and each
    // names a file or folder that is ignored with everything below it. The first failure of the
    // Mach-O test ends the scan and is the result.
    Result<QStringList> signingList(const QString &itemPath, const QStringList &skipPaths);
    // The links met by the last scan whose targets lie outside the item (or nowhere), in the
    // order met.
    QStringList outsideLinks() const { return m_outsideLinks; }

    // The `file` tool's verdict through the operation's runner: "-b PATH" with status 0 and
    // " x86_64" or " arm64" in its output; any other status is a failure.
    static MachOTest fileToolThrough(Operation &operation);
    static QStringList fileArguments(const QString &path);
    static Result<bool> isMachOVerdict(const QString &path, const TavoTaskResponse &response);

private:
    void parseDirectory(const QString &folder);
    void parseFramework(const QString &framework);
    void parseVersions(const QString &versions);
    void visitFile(const QString &folder, const QString &entry, bool isRegularFile, bool isExecutable);
    void noteLink(const QString &path);
    // Adds folder with the main executable set aside when the executable exists.
    void addBundle(const QString &folder, const QString &executablePath);
    void addSignable(const QString &path);
    bool passesOver(const QString &path) const;

    MachOTest m_isMachO;
    QStringList m_signable; // in the order found
    QSet<QString> m_signableSet;
    QSet<QString> m_toSubtract;
    QSet<QString> m_passOver;
    QString m_item;
    QString m_canonicalItem;
    QStringList m_outsideLinks;
    std::optional<QString> m_failure;
};
