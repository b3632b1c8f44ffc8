#pragma once

#include <QUrl>

// Filter of the open panel in which the user picks a request-identifier file: of the text files
// only "RequestUUID.txt" itself can be chosen; folders and other files stay enabled.
bool panelShouldEnableURL(const QUrl &url);
