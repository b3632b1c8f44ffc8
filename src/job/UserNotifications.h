#pragma once

#include <QString>

// Notices for the user through the desktop's notification service on the session bus.
namespace UserNotifications {

// Main thread. With showWhenActive false nothing is shown while the application is frontmost.
// Without a notification service the notice is dropped: it only repeats what the log says.
void post(const QString &title, const QString &text, bool showWhenActive);

} // namespace UserNotifications
