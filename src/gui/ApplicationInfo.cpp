#include "ApplicationInfo.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

namespace ApplicationInfo {

QString shortVersion()
{
    return QStringLiteral(KESTRANE_VERSION);
}

QString bundleVersion()
{
    return QStringLiteral(KESTRANE_BUNDLE_VERSION);
}

QString copyright()
{
    return QStringLiteral(KESTRANE_COPYRIGHT);
}

QString buildDateText()
{
    return QString::fromLatin1(__DATE__);
}

QDate parseCompilerDate(const QString &text)
{
    // "MMM d yyyy" takes one blank between the month and the day: fold the padding blank.
    static const QRegularExpression blanks(QStringLiteral(" +"));
    QString normalised = text.trimmed();
    normalised.replace(blanks, QStringLiteral(" "));
    return QLocale(QLocale::English, QLocale::UnitedStates).toDate(normalised, QStringLiteral("MMM d yyyy"));
}

QString architectureText()
{
    return architectureText(QSysInfo::buildCpuArchitecture());
}

QString architectureText(const QString &cpuArchitecture)
{
    if (cpuArchitecture == QLatin1String("x86_64"))
        return QStringLiteral("64-bit Intel");
    if (cpuArchitecture == QLatin1String("arm64"))
        return QStringLiteral("64-bit ARM");
    if (cpuArchitecture == QLatin1String("i386"))
        return QStringLiteral("32-bit Intel");
    if (cpuArchitecture == QLatin1String("arm"))
        return QStringLiteral("32-bit ARM");
    return cpuArchitecture;
}

QString supportEmail()
{
    return QStringLiteral(KESTRANE_SUPPORT_EMAIL);
}

QString websiteURL()
{
    return QStringLiteral(KESTRANE_WEBSITE_URL);
}

QString forumURL()
{
    return QStringLiteral(KESTRANE_FORUM_URL);
}

} // namespace ApplicationInfo
