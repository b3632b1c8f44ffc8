/*
 * Makes sure the job's package carries an installer signature, running spctl first and productsign
 * only when that check does not pass. The signed copy is written to a temporary folder beside the
 * package and then renamed over it, so the original stays in place until the copy is complete. An
 * empty result means the package was acceptable or has been replaced; anything else is the failure
 * to report.
 */
#include "job/PackageSigning.h"

#include "job/JobContext.h"
#include "job/Operation.h"
#include "job/ToolErrorText.h"
#include "tasks/ProductsignCommands.h"
#include "tasks/SpctlCommands.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

Failure packageFailure(const QString &logText)
{
    return FailureTitles::seeTheLog(FailureTitles::errorSigningPkgFile, logText);
}

// Reads errno, so it has to run before another library call can overwrite the value.
QString systemError()
{
    return QString::fromStdString(std::generic_category().message(errno));
}

// A private folder beside the package, so the signed copy replaces it by a rename on one file
// system. Removed with everything left in it when it goes.
class ReplacementFolder final {
public:
    explicit ReplacementFolder(const QString &packagePath)
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // buffer. For /work/App.pkg the pattern is /work/.replacing-XXXXXX.
        QByteArray pattern =
            QFile::encodeName(QFileInfo(packagePath).path() + QStringLiteral("/.replacing-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            m_path = QFile::decodeName(pattern);
        else
            m_error = systemError();
    }
    ~ReplacementFolder()
    {
        if (!m_path.isEmpty()) {
            // With an error code, file system errors during the clean-up are not thrown out of the
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(
                std::filesystem::path(QFile::encodeName(m_path).toStdString()), ignored);
        }
    }
    // A copy would remove the same folder a second time.
    ReplacementFolder(const ReplacementFolder &) = delete;
    ReplacementFolder &operator=(const ReplacementFolder &) = delete;

    bool ok() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};

} // namespace

StageFailure PackageSigning::checkPkgAndSignWithID(Operation &operation, const QString &identity)
{
    const QString package = operation.job().appletURL().toLocalFile();
    operation.logBoldString(QStringLiteral("Checking .pkg..."));
    const TavoTaskResponse check =
        operation.runTool(SpctlCommands::toolPath, SpctlCommands::installCheck(package));
    if (SpctlCommands::packageKeepsSignature(check))
        return std::nullopt;

    operation.logBoldString(QStringLiteral("Signing installer .pkg..."));
    const ReplacementFolder folder(package);
    if (!folder.ok())
        return packageFailure(QStringLiteral("Error creating a temporary folder for the signed .pkg file: %1")
                                  .arg(folder.error()));
    const QString output = folder.path() + QLatin1Char('/') + QFileInfo(package).fileName();
    const TavoTaskResponse signing = operation.runTool(
        ProductsignCommands::toolPath, ProductsignCommands::sign(package, output, identity));
    if (signing.status != 0)
        return packageFailure(toolErrorText(QStringLiteral("in productsign"), signing));
    // The rename replaces the existing package in one step; the destructor then removes the
    // emptied folder.
    if (std::rename(QFile::encodeName(output).constData(), QFile::encodeName(package).constData()) != 0)
        return packageFailure(QStringLiteral("Error replacing signed .pkg file: %1").arg(systemError()));
    return std::nullopt;
}
