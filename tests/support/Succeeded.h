#pragma once

#include "platform/Result.h"

#include <QDebug>

// Whether a step succeeded; when it did not, its error goes to the test's output beside the
// failed check.
inline bool succeeded(const Result<void> &result)
{
    if (!result)
        qWarning().noquote() << result.error();
    return result.ok();
}
