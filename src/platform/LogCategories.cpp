/*
 * Defines the logging categories through which the layers send their messages.
 */
#include "platform/LogCategories.h"

Q_LOGGING_CATEGORY(platformLog, "kestrane.platform")
Q_LOGGING_CATEGORY(jobLog, "kestrane.job")
Q_LOGGING_CATEGORY(guiLog, "kestrane.gui")
Q_LOGGING_CATEGORY(appLog, "kestrane.app")
