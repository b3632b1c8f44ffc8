#include "gui/HelpLinks.h"

#include "gui/ApplicationInfo.h"
#include "gui/Panels.h"

#include <QDesktopServices>
#include <QUrl>

namespace HelpLinks {

void open(const QUrl &address)
{
    if (QDesktopServices::openUrl(address))
        return;
    // clang-format off
    Panels::showAlert(QStringLiteral("Cannot Open Address"),
        QStringLiteral("No application on this computer opens %1 addresses. The address is %2.")
            .arg(address.scheme(), address.toDisplayString()),
        {QStringLiteral("OK")}, [](const PanelAnswer &) {}, MessagePanel::Icon::Critical);
    // clang-format on
}

void doSendUsEmail()
{
    open(QUrl(QStringLiteral("mailto:") + ApplicationInfo::supportEmail()));
}

void doVisitOurWebsite()
{
    open(QUrl(ApplicationInfo::websiteURL()));
}

void doShowUsersForum()
{
    open(QUrl(ApplicationInfo::forumURL()));
}

} // namespace HelpLinks
