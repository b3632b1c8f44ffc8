#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

// The main thread owns every window, dialog and timer; background code reaches them only by
// posting to it.
namespace MainThread {

// True on the thread of the application object (and when there is no application object yet).
bool isMainThread();

// Called at the top of every entry point that changes what a window shows. A call from another
// thread is a programming error: fatal in debug builds, logged as critical otherwise.
void assertMainThread(const char *where = nullptr);

// Queues the functor on the thread of context (the main thread for jobs and the application).
// Posts from one thread run in the order they were made; they are dropped when context is
// destroyed before they run.
template <typename Functor> void postToMainThread(QObject *context, Functor &&functor)
{
    QMetaObject::invokeMethod(context, std::forward<Functor>(functor), Qt::QueuedConnection);
}

} // namespace MainThread
