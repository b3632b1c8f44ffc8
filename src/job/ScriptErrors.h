#pragma once

#include <QString>

// The numbers scripts receive with an error: job failures by their title, and the fixed numbers
// of the immediate refusals.
namespace ScriptErrors {

// The number of a failure title (exact, case-sensitive match), or unknownFailureTitle.
int errorNumberFromString(const QString &title);

// Refusals and other direct errors.
inline constexpr int propertyReadOnly = -10003;
inline constexpr int wrongArgument = 6;
inline constexpr int unknownFailureTitle = 7; // also: the window cannot end the current edit
inline constexpr int busy = 1199;
inline constexpr int dropDMGNotInstalled = 1202;
inline constexpr int noSuchDropDMGConfiguration = 1203;
inline constexpr int noLongerSupported = 1204;

// Texts set with the refusals. The two "blocked" spellings are both in use: staple only says
// "Interface", submit, sign only and fetch history say "Inteface".
QString interfaceBlockedStapleOnlyText();
QString interfaceBlockedText();
QString applicationBusyText(const QString &status); // "Application is busy, status: %1."
QString documentBusyText(const QString &status); // "Document is busy, status: %1."
QString dropDMGNotInstalledText();
QString noSuchDropDMGConfigurationText();
QString noLongerSupportedText();

} // namespace ScriptErrors
