#include "Screenshot.h"

#include "gui/JobWindows.h"
#include "gui/TabGroupFrame.h"
#include "gui/WindowOrder.h"
#include "platform/LogCategories.h"

#include <QPixmap>
#include <QTimer>
#include <QWindow>

namespace Screenshot {

namespace {
// Time for the window system to map and paint the window before it is grabbed.
constexpr int settleMs = 500;
} // namespace

void saveFrontmostWindow(const JobWindows &windows, const QString &path, void (*done)(bool saved))
{
    QTimer::singleShot(settleMs, [&windows, path, done] {
        TabGroupFrame *frame = windows.windowOrder().frontmostFrame();
        if (!frame) {
            qCWarning(appLog, "No job window to take a picture of.");
            done(false);
            return;
        }
        const bool saved = frame->grab().save(path, "PNG");
        if (!saved)
            qCWarning(appLog, "Could not save the picture to %s.", qPrintable(path));
        done(saved);
    });
}

} // namespace Screenshot
