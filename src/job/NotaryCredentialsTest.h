#pragma once

#include "job/NotaryClient.h"
#include "job/Operation.h"

#include <QString>

#include <functional>
#include <optional>

class ApplicationContext;
class QObject;

// Whether the notary service accepts a set of credentials: one cheap request (the first page of
// the history), made by a job of its own that no window or document list shows, so it never waits
// for, or disturbs, a job that is running.
namespace NotaryCredentialsTest {

// What went wrong: the failure's title (its script number) and the text to show.
struct Refusal {
    FailureTitle title;
    QString text;
};
using Done = std::function<void(const std::optional<Refusal> &refusal)>;

// The credentials the application settings give: the configured client (Automatic resolved on
// this computer), its API key or keychain profile, and the Apple ID, keychain item and provider
// of the document defaults.
OperationInputs inputsFromSettings(const ApplicationContext &context);

// Main thread: tests the inputs' credentials and calls done on the main thread (nullopt: they
// were accepted), unless receiver has gone by then.
void run(ApplicationContext &context, OperationInputs inputs, QObject *receiver, const Done &done);

} // namespace NotaryCredentialsTest
