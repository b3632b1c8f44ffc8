#pragma once

#include <QString>

class JobWindows;

// Saves a picture of the frontmost job window once it is on screen (make run without a display).
namespace Screenshot {

// Waits until the window has been painted, saves it as PNG at path and calls done(success).
void saveFrontmostWindow(const JobWindows &windows, const QString &path, void (*done)(bool saved));

} // namespace Screenshot
