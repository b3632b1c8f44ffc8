/*
 * Translates between the service names scripts use and NotaryService values; setWindowChoice
 * passes its value through named first, so a window is changed once the name has been recognised.
 */
#include "scripting/ServiceChoice.h"

#include "job/JobContext.h"
#include "scripting/ScriptValues.h"

namespace ServiceChoice {

std::variant<NotaryService, ScriptError> named(const QVariant &value)
{
    const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
    if (!text.acceptable || !text.text)
        return ScriptError::wrongArgument();
    if (const std::optional<NotaryService> service = NotaryServices::named(*text.text))
        return *service;
    // Both texts go into a single arg call, so a %2 inside the script's own word is left as it
    // stands.
    return ScriptError::wrongArgument(
        QStringLiteral("No such notary service: %1 (one of %2)")
            .arg(*text.text, NotaryServices::names().join(QStringLiteral(", "))));
}

ScriptAnswer windowChoice(const JobContext &window)
{
    return ScriptAnswer(NotaryServices::rowOf(window.serviceChoice()).name);
}

ScriptRefusal setWindowChoice(JobContext &window, const QVariant &value)
{
    const std::variant<NotaryService, ScriptError> service = named(value);
    if (const auto *error = std::get_if<ScriptError>(&service))
        return *error;
    window.setServiceChoice(std::get<NotaryService>(service));
    return std::nullopt;
}

} // namespace ServiceChoice
