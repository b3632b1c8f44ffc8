/*
 * Prepares a temporary simulator root with a running notary service and drives the root's own
 * tools against it. setUp must succeed before a tool is run, because altool, tool and what is
 * built on them take their environment from the service object it creates. Tool runs go through
 * runProgram; upload, infoStatus and logFileUrl then pick one value out of the printed text. fetch
 * and allLinesPrefixed use neither the root nor the service object.
 */
#include "NotaryTestKit.h"

#include "MachO.h"
#include "SimulatorRoot.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

namespace {

// Both altool paths are absolute Mac paths; their leading slash lets altoolPath append them
// straight to the root.
const QString xcodeAltool = QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin/altool");
const QString transporterAltool =
    QStringLiteral("/Applications/Transporter.app/Contents/Frameworks/ITunesServices.framework/Frameworks/"
                   "ITunesSoftwareService.framework/Support/altool");
// QString::arg replaces each occurrence of %1, so one call fills both the executable name and the
// end of the identifier.
const QString infoPlistTemplate =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>%1</string>"
                   "<key>CFBundleIdentifier</key><string>org.example.%1</string>"
                   "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n");

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    // section drops the last path component: /a/b/c.txt gives /a/b, so the parent folders exist
    // before the file is opened.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Empty permissions mean the file keeps the mode it was created with.
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

} // namespace

NotaryTestKit::NotaryTestKit() = default;

bool NotaryTestKit::setUp()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(scratch());
    if (!installSimulator(root(), &m_error))
        return false;
    // The object is kept even when the service isn't running, since the reason has to be read from
    // it.
    m_service = std::make_unique<SimulatorService>(root());
    if (!m_service->isRunning()) {
        m_error = m_service->error();
        return false;
    }
    return true;
}

QString NotaryTestKit::altoolPath(bool transporter) const
{
    return root() + (transporter ? transporterAltool : xcodeAltool);
}

ToolRun NotaryTestKit::altool(const QStringList &arguments, bool transporter) const
{
    return runProgram(altoolPath(transporter), arguments, m_service->environment());
}

ToolRun NotaryTestKit::tool(
    const QString &systemPath, const QStringList &arguments, const QByteArray &standardInput) const
{
    return runProgram(root() + systemPath, arguments, m_service->environment(), {}, standardInput);
}

ToolRun NotaryTestKit::notarytool(const QStringList &arguments, const QByteArray &standardInput) const
{
    // Goes through the root's xcrun rather than calling notarytool directly, so its lookup of the
    // tool is exercised too.
    return tool(QStringLiteral("/usr/bin/xcrun"), QStringList{QStringLiteral("notarytool")} + arguments,
        standardInput);
}

QStringList NotaryTestKit::credentials()
{
    return {QStringLiteral("-u"), QStringLiteral("jane@example.com"), QStringLiteral("-p"),
        QStringLiteral("@keychain:notary-password")};
}

QString NotaryTestKit::makeUnsignedAppZip(const QString &name) const
{
    const QString folder = scratch() + QLatin1Char('/') + name;
    const QString app = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    const QByteArray executable = MachO::buildThin(QStringLiteral("x86_64"), MachO::FileType::Executable);
    // The file under Contents/MacOS must have the same name as CFBundleExecutable in the plist, so
    // both come from name.
    if (!writeFile(app + QStringLiteral("/Contents/Info.plist"), infoPlistTemplate.arg(name).toUtf8())
        || !writeFile(app + QStringLiteral("/Contents/MacOS/") + name, executable,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup))
        return {};
    const QString zip = folder + QLatin1Char('/') + name + QStringLiteral(".zip");
    // --keepParent puts NAME.app itself at the top of the archive instead of only its contents.
    const ToolRun ditto = tool(QStringLiteral("/usr/bin/ditto"),
        {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--keepParent"), app, zip});
    return ditto.status == 0 ? zip : QString();
}

QString NotaryTestKit::upload(const QString &file, const QStringList &extra) const
{
    const ToolRun run = altool(QStringList{QStringLiteral("--notarize-app"), QStringLiteral("-f"), file,
                                   QStringLiteral("--primary-bundle-id"), QStringLiteral("org.example.app")}
        + credentials() + extra + QStringList{QStringLiteral("--output-format"), QStringLiteral("xml")});
    if (run.status != 0)
        return {};
    // The XML report is read from standard output alone; text on standard error can't spoil the
    // parse.
    const Result<PropertyList> plist = PropertyList::fromData(run.out);
    if (!plist)
        return {};
    return plist->value(QStringLiteral("notarization-upload"))
        .value(QStringLiteral("RequestUUID"))
        .toString();
}

QString NotaryTestKit::infoStatus(const QString &uuid, const QStringList &extra) const
{
    const ToolRun run =
        altool(QStringList{QStringLiteral("--notarization-info"), uuid} + credentials() + extra);
    // (?m) lets $ match at each line end, so the lazy group stops with its line: "Status: in
    // progress" gives "in progress". A "Status Code: 0" line does not match, because the colon
    // must follow Status directly.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(?m)Status: (.+?)$")).match(QString::fromUtf8(run.out));
    return run.status == 0 && match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QString NotaryTestKit::logFileUrl(const QString &uuid) const
{
    const ToolRun run = altool(QStringList{QStringLiteral("--notarization-info"), uuid} + credentials());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(?m)LogFileURL: (.+?)$")).match(QString::fromUtf8(run.out));
    // The result rests on the LogFileURL line alone; output without one gives an empty string.
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QByteArray NotaryTestKit::fetch(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    // The local event loop turns the asynchronous request into a blocking call. The connection is
    // made before exec, so the signal that ends the loop can't be missed.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A failed request gives an empty body, which a caller can't tell from an empty document.
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

bool NotaryTestKit::allLinesPrefixed(const QByteArray &standardError)
{
    // The closing \S demands text after the prefix, so a line holding only the prefix fails.
    static const QRegularExpression prefix(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} altool\\[\\d+:\\d+\\] \\S"));
    const QStringList lines = QString::fromUtf8(standardError).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!prefix.match(line).hasMatch())
            return false;
    }
    // Empty output fails, so a run that printed nothing can't pass as correctly prefixed.
    return !lines.isEmpty();
}
