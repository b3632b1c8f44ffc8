#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>

// Builds realistic items to submit, with real Mach-O files (see MachO.h):
//   app         NAME.app: universal main executable, a nested helper application
//               (Contents/Helpers/NAME Helper.app), a login item
//               (Contents/Library/LoginItems/NAME Launcher.app), a command-line tool
//               (Contents/Helpers/sample-tool), a framework (Contents/Frameworks/SampleKit.framework
//               with Versions/A and the Current link), a dynamic library
//               (Contents/Frameworks/libsample.dylib), resources and an executable shell script
//   script-app  NAME.app with Contents/MacOS/applet and Contents/Resources/Scripts/main.scpt
//   plugin      NAME.plugin: a loadable bundle (Mach-O bundle executable)
//   framework   NAME.framework
//   pkg         NAME.pkg: a flat package installing an application into /Applications
//   dmg         NAME.dmg: a disk image holding an application and a link to /Applications
// Nothing is signed, unless the code inside a pkg or dmg is asked to be: a package or image that
// Kestrane submits as it is must hold signed code to be accepted.
class SampleBuilder final {
public:
    enum class Kind { Application, ScriptApplication, Plugin, Framework, Package, DiskImage };

    static std::optional<Kind> kindNamed(const QString &name); // "app", "script-app", ...
    static QString defaultName(Kind kind);

    // Creates the item inside folder (which must exist) and answers its path. An existing item
    // of the same name is an error: nothing is overwritten.
    // With signedContents, the application inside a pkg or dmg is signed inside-out by the
    // keychain's Developer ID Application identity (hardened runtime, secure timestamp, SHA-1 and
    // SHA-256); the package or image itself stays unsigned. Other kinds refuse it.
    static Result<QString> build(
        Kind kind, const QString &folder, const QString &name = QString(), bool signedContents = false);

    static QString identifierFor(const QString &name);
};
