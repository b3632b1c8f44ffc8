/*
 * Formats the simulator's answers as altool prints them, either as a property list in XML or as
 * plain text. The XML methods each build their own value and hand it to report, which wraps it
 * with the tool's path, version and an optional success message. The text methods read the same
 * JSON objects but lay them out as labelled lines or as a table. Both forms share the date
 * parsing, and both treat the presence of "Status Code" as the sign that a request has a result.
 */
#include "AltoolReport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace {

const QString osVersion = QStringLiteral("10.15.1");
const QString xcodeToolPath = QStringLiteral(
    "/Applications/Xcode.app/Contents/SharedFrameworks/ContentDeliveryServices.framework/Versions/A/"
    "Frameworks/AppStoreService.framework");
const QString transporterToolPath =
    QStringLiteral("/Applications/Transporter.app/Contents/Frameworks/ITunesSoftwareService.framework");
// The longest label infoText uses. A longer one would not be cut, but its colon would no longer
// line up with the others.
const int infoLabelWidth = 14; // "Status Message"

// A missing or unreadable Date gives an invalid QDateTime rather than an error.
QDateTime dateOf(const QJsonObject &object)
{
    return QDateTime::fromString(object.value(QStringLiteral("Date")).toString(), Qt::ISODateWithMs);
}

// The conversion to UTC is what makes the fixed "+0000" true: 12:30:00 at +02:00 is written as
// "10:30:00 +0000". Milliseconds are dropped.
QString textDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Chooses the path by where the running executable lies, so a QCoreApplication must exist. The
// slashes in the search text make it match a whole directory name: "/MyTransporter.app/" does not
// count.
QString toolPath()
{
    return QCoreApplication::applicationFilePath().contains(QLatin1String("/Transporter.app/"))
        ? transporterToolPath
        : xcodeToolPath;
}

// A request as the XML reports give it: Date as a date, Status Code as an integer.
PropertyList requestPlist(const QJsonObject &object, bool withLogUrl)
{
    PropertyList item = PropertyList::dictionary();
    item.insert(QStringLiteral("Date"), PropertyList(dateOf(object)));
    // A URL that is absent or null leaves the key out altogether, whereas infoText prints "(null)"
    // for it.
    if (withLogUrl && object.value(QStringLiteral("LogFileURL")).isString())
        item.insert(QStringLiteral("LogFileURL"),
            PropertyList(object.value(QStringLiteral("LogFileURL")).toString()));
    item.insert(
        QStringLiteral("RequestUUID"), PropertyList(object.value(QStringLiteral("RequestUUID")).toString()));
    item.insert(QStringLiteral("Status"), PropertyList(object.value(QStringLiteral("Status")).toString()));
    // The code decides for both keys: without it the message is left out too, even if the JSON has
    // one.
    if (object.contains(QStringLiteral("Status Code"))) {
        item.insert(
            QStringLiteral("Status Code"), PropertyList(object.value(QStringLiteral("Status Code")).toInt()));
        item.insert(QStringLiteral("Status Message"),
            PropertyList(object.value(QStringLiteral("Status Message")).toString()));
    }
    return item;
}

// A table with columns as wide as their widest cell and a dashed rule under the heading.
QString table(const QStringList &headings, const QList<QStringList> &rows)
{
    // One width per heading, in characters; the padding and the dashed rule both rely on it.
    QList<qsizetype> widths;
    for (qsizetype column = 0; column < headings.size(); ++column) {
        qsizetype width = headings.at(column).size();
        // Each row must have at least as many cells as there are headings, since at() does not
        // allow an index past the end. A heading of 6 characters over cells of 7 and 11 gives a
        // width of 11.
        for (const QStringList &row : rows)
            width = std::max(width, row.at(column).size());
        widths.append(width);
    }
    const auto line = [&](const QStringList &cells) {
        QStringList padded;
        // The last cell is left unpadded. With widths 3 and 5, the cells "ab" and "c" become "ab",
        // one space of padding, the joining space and "c".
        for (qsizetype column = 0; column < cells.size(); ++column)
            padded.append(column + 1 < cells.size() ? cells.at(column).leftJustified(widths.at(column))
                                                    : cells.at(column));
        return padded.join(QLatin1Char(' ')) + QLatin1Char('\n');
    };
    QStringList rule;
    for (qsizetype width : widths)
        rule.append(QString(width, QLatin1Char('-')));
    // The rule is joined with the same single space as the cells, so its dashes stand exactly
    // under the columns. Without rows the result is just the heading and the rule.
    QString text = line(headings) + rule.join(QLatin1Char(' ')) + QLatin1Char('\n');
    for (const QStringList &row : rows)
        text += line(row);
    return text;
}

// Pads on the left so that the colons align: "Date" gets 10 spaces before it to fill 14.
QString infoLine(const QString &label, const QString &value)
{
    return label.rightJustified(infoLabelWidth) + QStringLiteral(": ") + value + QLatin1Char('\n');
}

} // namespace

AltoolReport::AltoolReport(int majorVersion)
    : m_majorVersion(majorVersion)
{
}

// Only the major number varies, so 4 gives "4.00.1181". The usage text and the XML reports both
// take their version from here.
QString AltoolReport::toolVersion() const
{
    return QStringLiteral("%1.00.1181").arg(m_majorVersion);
}

QString AltoolReport::usage() const
{
    // The whole text is a format string for arg(), so a percent sign followed by a digit added
    // anywhere in it would be taken as a place marker.
    return QStringLiteral(
        "Copyright (c) 2009-2019, Apple Inc. Version %1\n"
        "\n"
        "Usage: altool --notarize-app -f <file> --primary-bundle-id <bundle_id> -u <username> -p <password>\n"
        "              [--asc-provider <provider_shortname>] [--output-format xml]\n"
        "       altool --notarization-info <uuid> -u <username> -p <password> [--asc-provider <provider>]\n"
        "       altool --notarization-history <page> -u <username> -p <password> [--asc-provider "
        "<provider>]\n"
        "       altool --list-providers -u <username> -p <password> [--output-format xml]\n"
        "\n"
        "  -f, --file <file>              The file to upload: a zip archive, disk image or flat package.\n"
        "  --primary-bundle-id <id>       The bundle identifier the submission is known by.\n"
        "  -u, --username <username>      Your Apple ID.\n"
        "  -p, --password <password>      Your app-specific password, \"@keychain:<name>\" to read it\n"
        "                                 from the login keychain, or \"@env:<variable>\".\n"
        "  --asc-provider <provider>      The provider short name of the team to act for; required\n"
        "                                 when your Apple ID belongs to several teams.\n"
        "  --output-format <xml|normal>   The form of the output (normal by default).\n"
        "  -h, --help                     Show this text.\n")
        .arg(toolVersion());
}

// The keys in the order altool writes them: the report, then os-version, success-message,
// tool-path and tool-version.
QByteArray AltoolReport::report(
    const QString &key, const PropertyList &value, const QString &successMessage) const
{
    PropertyList root = PropertyList::dictionary();
    // Keep these insertions in the order described above, with the caller's key first.
    root.insert(key, value);
    root.insert(QStringLiteral("os-version"), PropertyList(osVersion));
    // An empty message means there is no success to announce, as when failureXml passes {}, and
    // the key is then left out.
    if (!successMessage.isEmpty())
        root.insert(QStringLiteral("success-message"), PropertyList(successMessage));
    root.insert(QStringLiteral("tool-path"), PropertyList(toolPath()));
    root.insert(QStringLiteral("tool-version"), PropertyList(toolVersion()));
    return root.toXml();
}

// The file path appears in the success message alone; the dictionary under the key holds just the
// UUID.
QByteArray AltoolReport::uploadXml(const QString &requestUUID, const QString &filePath) const
{
    PropertyList upload = PropertyList::dictionary();
    upload.insert(QStringLiteral("RequestUUID"), PropertyList(requestUUID));
    return report(QStringLiteral("notarization-upload"), upload,
        QStringLiteral("No errors uploading '%1'.").arg(filePath));
}

// Asks for the log URL to be included, unlike the history, whose entries are built without it.
QByteArray AltoolReport::infoXml(const QJsonObject &info) const
{
    return report(QStringLiteral("notarization-info"), requestPlist(info, true),
        QStringLiteral("No errors getting notarization info."));
}

QByteArray AltoolReport::historyXml(const QJsonObject &history) const
{
    // If "items" is missing from the JSON, toArray gives an empty array, so the key is still
    // written with nothing in it.
    PropertyList items = PropertyList::array();
    for (const QJsonValue &item : history.value(QStringLiteral("items")).toArray())
        items.append(requestPlist(item.toObject(), false));
    PropertyList page = PropertyList::dictionary();
    // Page numbers are written as integers, and one that is missing from the JSON comes out as 0.
    page.insert(
        QStringLiteral("first-page"), PropertyList(history.value(QStringLiteral("first-page")).toInteger()));
    page.insert(QStringLiteral("items"), items);
    page.insert(
        QStringLiteral("last-page"), PropertyList(history.value(QStringLiteral("last-page")).toInteger()));
    page.insert(
        QStringLiteral("next-page"), PropertyList(history.value(QStringLiteral("next-page")).toInteger()));
    return report(QStringLiteral("notarization-history"), page,
        QStringLiteral("No errors getting notarization history."));
}

QByteArray AltoolReport::providersXml(const QJsonObject &providers) const
{
    PropertyList list = PropertyList::array();
    for (const QJsonValue &value : providers.value(QStringLiteral("providers")).toArray()) {
        const QJsonObject provider = value.toObject();
        PropertyList entry = PropertyList::dictionary();
        // Copies these four keys and no others, so further fields in the JSON do not reach the
        // report. A missing one becomes an empty string.
        for (const char *key : {"ProviderName", "ProviderShortname", "PublicID", "WWDRTeamID"})
            entry.insert(QLatin1String(key), PropertyList(provider.value(QLatin1String(key)).toString()));
        list.append(entry);
    }
    return report(QStringLiteral("providers"), list, QStringLiteral("No errors listing providers."));
}

QByteArray AltoolReport::failureXml(const NotaryFailure &failure) const
{
    // The message is written twice, once beside the code and once as the localized description
    // inside userInfo.
    PropertyList userInfo = PropertyList::dictionary();
    userInfo.insert(QStringLiteral("NSLocalizedDescription"), PropertyList(failure.message));
    PropertyList error = PropertyList::dictionary();
    error.insert(QStringLiteral("code"), PropertyList(failure.code));
    error.insert(QStringLiteral("message"), PropertyList(failure.message));
    error.insert(QStringLiteral("userInfo"), userInfo);
    // The key holds an array, so the single error is wrapped in a list of one.
    return report(QStringLiteral("product-errors"), PropertyList(QList<PropertyList>{error}), {});
}

QString AltoolReport::infoText(const QJsonObject &info)
{
    // Kept as a QJsonValue so that a null or absent URL can be told from a string further down.
    const QJsonValue logUrl = info.value(QStringLiteral("LogFileURL"));
    QString text = QStringLiteral("\n");
    text += infoLine(QStringLiteral("RequestUUID"), info.value(QStringLiteral("RequestUUID")).toString());
    text += infoLine(QStringLiteral("Date"), textDate(dateOf(info)));
    text += infoLine(QStringLiteral("Status"), info.value(QStringLiteral("Status")).toString());
    text += infoLine(
        QStringLiteral("LogFileURL"), logUrl.isString() ? logUrl.toString() : QStringLiteral("(null)"));
    // A request without a code ends after the LogFileURL line, matching the keys requestPlist
    // leaves out.
    if (info.contains(QStringLiteral("Status Code"))) {
        text += infoLine(QStringLiteral("Status Code"),
            QString::number(info.value(QStringLiteral("Status Code")).toInt()));
        text += infoLine(
            QStringLiteral("Status Message"), info.value(QStringLiteral("Status Message")).toString());
    }
    return text;
}

// The title shows the page number passed in by the caller, while the closing line takes the next
// page from the JSON.
QString AltoolReport::historyText(const QJsonObject &history, int page)
{
    const QJsonArray items = history.value(QStringLiteral("items")).toArray();
    // An empty page gives this one line alone, without title, table or next page value.
    if (items.isEmpty())
        return QStringLiteral("No items found.\n");
    QList<QStringList> rows;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        // Without this test toInt would turn a missing code into 0, which would look like a real
        // result; the cell stays empty instead.
        const bool judged = item.contains(QStringLiteral("Status Code"));
        // The five cells must stay in the order of the headings passed to table below, because
        // columns are matched by position.
        rows.append({textDate(dateOf(item)), item.value(QStringLiteral("RequestUUID")).toString(),
            item.value(QStringLiteral("Status")).toString(),
            judged ? QString::number(item.value(QStringLiteral("Status Code")).toInt()) : QString(),
            item.value(QStringLiteral("Status Message")).toString()});
    }
    return QStringLiteral("Notarization History - page %1\n\n").arg(page)
        + table({QStringLiteral("Date"), QStringLiteral("RequestUUID"), QStringLiteral("Status"),
                    QStringLiteral("Status Code"), QStringLiteral("Status Message")},
            rows)
        + QStringLiteral("\nNext page value: %1\n")
              .arg(history.value(QStringLiteral("next-page")).toInteger());
}

// There is no special case for an empty list, which prints as the heading and its rule. The cells
// follow the order of the four headings, the same as the keys in providersXml.
QString AltoolReport::providersText(const QJsonObject &providers)
{
    QList<QStringList> rows;
    for (const QJsonValue &value : providers.value(QStringLiteral("providers")).toArray()) {
        const QJsonObject provider = value.toObject();
        rows.append({provider.value(QStringLiteral("ProviderName")).toString(),
            provider.value(QStringLiteral("ProviderShortname")).toString(),
            provider.value(QStringLiteral("PublicID")).toString(),
            provider.value(QStringLiteral("WWDRTeamID")).toString()});
    }
    return table({QStringLiteral("ProviderName"), QStringLiteral("ProviderShortname"),
                     QStringLiteral("PublicID"), QStringLiteral("WWDRTeamID")},
        rows);
}
