#pragma once

#include "scripting/ApplicationHost.h"
#include "scripting/PropertyTable.h"

#include <QStringList>

class ApplicationContext;
class MainWinController;
class ScriptCall;

// The application object scripts address: its settings as properties, the window and document
// lists, and the commands that open a job window each.
class ApplicationScripting final {
public:
    ApplicationScripting(ApplicationContext &context, const ApplicationHost &host);

    static const PropertyTable<ApplicationScripting> &properties();
    // The 29 keys of the properties record, in order.
    static const QStringList &recordKeys();

    ApplicationContext &context() const { return m_context; }
    const ApplicationHost &host() const { return m_host; }

    // Answers the call (method of the application interface); false for an unknown method.
    bool call(ScriptCall &call);

    // Readiness: the application status is "ready"; otherwise error 1199.
    ScriptRefusal checkStatusIsReady() const;

private:
    void makeDocument(ScriptCall &call);
    void scriptingProperties(ScriptCall &call);
    void openFiles(ScriptCall &call);
    // Asks the configured service whether it takes the settings' credentials: "ok", or the
    // refusal as a script error (1500 missing, 1501 refused) with the service's words.
    void testNotaryCredentials(ScriptCall &call);

    ApplicationContext &m_context;
    const ApplicationHost &m_host;
};
