#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Operation;
struct TavoTaskResponse;

// Finds the separately signable code inside an item: bundles with an executable, framework
// versions, loose Mach-O executables, dynamic libraries and workflows. The result is the signing
// list, innermost first, the item itself (when it is a bundle) last. Links are never followed.
// While it walks it deletes two settings files from the copy (Tracewell's and Lumenpad's).
class SignableScanner final {
public:
    // Whether an executable file is Mach-O code for an Intel or Apple processor.
    using MachOTest = std::function<bool(const QString &path)>;

    explicit SignableScanner(MachOTest isMachO);

    // The signing list of the item at itemPath; skipPaths are relative to the item, and each
    // names a file or folder that is ignored with everything below it.
    QStringList signingList(const QString &itemPath, const QStringList &skipPaths);

    // The `file` tool's verdict through the operation's runner: "-b PATH" with status 0 and
    // " x86_64" or " arm64" in its output.
    static MachOTest fileToolThrough(Operation &operation);
    static QStringList fileArguments(const QString &path);
    static bool isMachOVerdict(const TavoTaskResponse &response);

private:
    void parseDirectory(const QString &folder);
    void parseFramework(const QString &framework);
    void parseVersions(const QString &versions);
    void visitFile(const QString &folder, const QString &entry, bool isRegularFile, bool isExecutable);
    // Adds folder with the main executable set aside when the executable exists.
    void addBundle(const QString &folder, const QString &executablePath);
    void addSignable(const QString &path);
    bool passesOver(const QString &path) const;

    MachOTest m_isMachO;
    QStringList m_signable; // in the order found
    QSet<QString> m_signableSet;
    QSet<QString> m_toSubtract;
    QSet<QString> m_passOver;
};
