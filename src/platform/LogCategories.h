#pragma once

#include <QLoggingCategory>

// One logging category per layer ("kestrane.platform", "kestrane.job", "kestrane.gui",
// "kestrane.app"), so a layer's messages can be told apart and silenced with QT_LOGGING_RULES. A
// layer that starts to log adds its own here ("kestrane.tasks", "kestrane.scripting"); every layer
// links the platform layer.
Q_DECLARE_LOGGING_CATEGORY(platformLog)
Q_DECLARE_LOGGING_CATEGORY(jobLog)
Q_DECLARE_LOGGING_CATEGORY(guiLog)
Q_DECLARE_LOGGING_CATEGORY(appLog)
