/*
 * Opens help addresses through the desktop and shows the user guide in a text browser of the
 * program's own. The mail, website and forum commands build a URL from ApplicationInfo and pass it
 * to open, which reports failure in an alert. The guide bypasses open and shares one window
 * between calls.
 */
#include "gui/HelpLinks.h"

#include "gui/ApplicationInfo.h"
#include "gui/Panels.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include <optional>

namespace {
// The user guide's window at first.
constexpr QSize userGuideSize(760, 680);
} // namespace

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

void doShowUserGuide()
{
    const std::optional<QString> guide = ApplicationInfo::userGuidePath();
    if (!guide) {
        Panels::showAlert(
            QStringLiteral("User Guide Not Found"),
            QStringLiteral(
                "The user guide is not installed. It is docs/user-guide.md in Kestrane's sources."),
            {QStringLiteral("OK")}, [](const PanelAnswer &) {}, MessagePanel::Icon::Critical);
        return;
    }
    // The pointer clears itself when closing deletes the window, so the next call builds a new one
    // and does not touch a dead one.
    static QPointer<QTextBrowser> window; // main thread
    if (!window) {
        window = new QTextBrowser;
        window->setObjectName(QStringLiteral("userGuide"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Kestrane User Guide"));
        window->setOpenExternalLinks(true);
        window->resize(userGuideSize);
        // Loading by file URL lets the guide's relative picture paths resolve against its own
        // folder.
        window->setSource(QUrl::fromLocalFile(*guide), QTextDocument::MarkdownResource);
    }
    // An open guide may be hidden behind other windows, so it is brought forward as well.
    window->show();
    window->raise();
    window->activateWindow();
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
