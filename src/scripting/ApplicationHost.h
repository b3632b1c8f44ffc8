#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the scripting objects need of the application object beyond its context: its status
// word, opening items as a second launch does, quitting, and whether it is in front.
struct ApplicationHost {
    std::function<QString()> statusString;
    std::function<void(const QStringList &paths)> openFiles;
    std::function<void()> quit;
    std::function<bool()> isActive;
};
