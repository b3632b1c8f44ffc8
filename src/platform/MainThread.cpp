/*
 * Tells whether the caller runs on the application object's thread and reports calls that do not.
 */
#include "platform/MainThread.h"

#include "platform/LogCategories.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

namespace MainThread {

bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    // Without an application there is no thread to compare with, so early start-up code passes.
    return application == nullptr || QThread::currentThread() == application->thread();
}

void assertMainThread(const char *where)
{
    if (isMainThread())
        return;
#ifdef QT_NO_DEBUG
    // Execution continues after this message, so the caller's change still happens; qFatal below
    // ends the program.
    qCCritical(platformLog, "%s called off the main thread", where ? where : "a view-changing entry point");
#else
    qFatal("%s called off the main thread", where ? where : "a view-changing entry point");
#endif
}

} // namespace MainThread
