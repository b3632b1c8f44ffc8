#include "ApplicationInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

#include <utility>

namespace {

// Qt's names of the architectures and how a user reads them.
const std::pair<const char *, const char *> architectureWords[] = {
    {"x86_64", "64-bit Intel"}, {"arm64", "64-bit ARM"}, {"i386", "32-bit Intel"}, {"arm", "32-bit ARM"}};

} // namespace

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
    // The date is that of compiling this source, so a build that does not recompile it keeps the
    // earlier date.
    return QString::fromLatin1(__DATE__);
}

QDate parseCompilerDate(const QString &text)
{
    // "MMM d yyyy" takes one blank between the month and the day: fold the padding blank.
    static const QRegularExpression blanks(QStringLiteral(" +"));
    QString normalised = text.trimmed();
    normalised.replace(blanks, QStringLiteral(" "));
    // The locale is fixed because __DATE__ has English month names whatever the desktop's
    // language.
    return QLocale(QLocale::English, QLocale::UnitedStates).toDate(normalised, QStringLiteral("MMM d yyyy"));
}

QString architectureText()
{
    return architectureText(QSysInfo::buildCpuArchitecture());
}

QString architectureText(const QString &cpuArchitecture)
{
    for (const auto &[cpu, words] : architectureWords) {
        if (cpuArchitecture == QLatin1String(cpu))
            return QString::fromLatin1(words);
    }
    // A name without an entry is returned unchanged: "riscv64" stays "riscv64".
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

QIcon ApplicationInfo::applicationIcon()
{
    return QIcon::fromTheme(
        QStringLiteral("org.kestrane.Kestrane"), QIcon(QStringLiteral(":/icons/org.kestrane.Kestrane.png")));
}

std::optional<QString> ApplicationInfo::userGuidePath()
{
    const QStringList candidates{QCoreApplication::applicationDirPath()
            + QStringLiteral("/" KESTRANE_DATADIR_FROM_APP "/doc/kestrane/user-guide.md"),
        QStringLiteral(KESTRANE_SOURCE_USER_GUIDE)};
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return std::nullopt;
}
