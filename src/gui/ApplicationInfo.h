#pragma once

#include <QDate>
#include <QIcon>
#include <QString>

#include <optional>

// Facts about this build of the application, fixed when it was compiled.
namespace ApplicationInfo {

QString shortVersion(); // the marketing version, "1.0.0"
QString bundleVersion(); // the build's version number
QString copyright();

// The compiler's build date, as __DATE__ gives it ("Dec  8 2026": the day padded with a blank).
QString buildDateText();
// Reads a date in that form; invalid when it does not match.
QDate parseCompilerDate(const QString &text);

// The architecture the program was built for, in words: "64-bit Intel", "64-bit ARM".
QString architectureText();
// The same for a Qt architecture name ("x86_64", "arm64", ...).
QString architectureText(const QString &cpuArchitecture);

// The icon of every window: the desktop theme's for the application, else the one built in.
QIcon applicationIcon();

// The user guide (Markdown, its pictures beside it): installed under share/doc/kestrane beside
// the program's folder, else the one in the sources it was built from; absent when neither is there.
std::optional<QString> userGuidePath();

// The Help menu's addresses.
QString supportEmail();
QString websiteURL();
QString forumURL();

} // namespace ApplicationInfo
