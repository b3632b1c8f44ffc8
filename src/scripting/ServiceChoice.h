#pragma once

#include "job/NotaryServices.h"
#include "scripting/PropertyTable.h"

#include <QVariant>

#include <optional>

class JobContext;

// The notary client a script names ("automatic", "altool", "notarytool", "api"), for the
// application's setting and for a window's own choice alike.
namespace ServiceChoice {

// The service named, or error 6 naming the choices.
std::variant<NotaryService, ScriptError> named(const QVariant &value);

ScriptAnswer windowChoice(const JobContext &window);
// The window's own choice from now on; a run already going keeps the client it began with.
ScriptRefusal setWindowChoice(JobContext &window, const QVariant &value);

} // namespace ServiceChoice
