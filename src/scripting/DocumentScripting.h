#pragma once

#include "scripting/PropertyTable.h"

class ApplicationContext;
class MainWinController;
class ScriptCall;

// A document as scripts see it: one job window's job, its properties (mostly the window's
// controls) and the commands that run a job in that very window.
class DocumentScripting final {
public:
    DocumentScripting(ApplicationContext &context, MainWinController &document);

    static const PropertyTable<DocumentScripting> &properties();

    ApplicationContext &context() const { return m_context; }
    MainWinController &document() const { return m_document; }

    // Answers the call (method of the document interface); false for an unknown method.
    bool call(ScriptCall &call);

    // Readiness: the document's status is "ready"; otherwise error 1199.
    ScriptRefusal checkStatusIsReady() const;

private:
    void fetchLog(ScriptCall &call);
    void clearLog(ScriptCall &call);

    ApplicationContext &m_context;
    MainWinController &m_document;
};
