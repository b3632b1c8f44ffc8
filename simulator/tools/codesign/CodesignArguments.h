#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>

// The command line of `codesign`, in the forms the real tool takes: long options with "=" or a
// separate value, and clustered short options ("-fs ID", "-dvv").
struct CodesignArguments {
    enum class Mode { Sign, Verify, Display };

    Mode mode = Mode::Sign;
    QString identity; // -s / --sign
    QStringList optionFlags; // -o / --options, comma separated
    bool timestamp = false; // --timestamp (not --timestamp=none)
    QString entitlementsPath; // --entitlements
    QStringList digestAlgorithms; // --digest-algorithm
    QString identifier; // -i / --identifier
    bool deep = false;
    bool force = false;
    bool strict = false;
    int verbosity = 0; // --verbose[=N], and each -v beyond the first in verify/display modes
    QString architecture; // --arch: the slice displayed (the first when empty)
    QStringList paths;

    static Result<CodesignArguments> parse(const QStringList &arguments);
};
