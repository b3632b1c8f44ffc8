#pragma once

#include "tasks/TavoTaskResponse.h"

#include <QString>

// "Error N WHAT: STDERR", or "Error N WHAT." when the tool wrote nothing to standard error;
// what is the phrase after the number ("in ditto", "fetching info").
inline QString toolErrorText(const QString &what, const TavoTaskResponse &response)
{
    const std::optional<QString> error = response.errorString();
    if (!error)
        return QStringLiteral("Error %1 %2.").arg(response.status).arg(what);
    return QStringLiteral("Error %1 %2: %3").arg(response.status).arg(what, *error);
}
