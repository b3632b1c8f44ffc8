// The simulated `codesign`: signs, verifies and displays the simulator's code signatures.
#include "BundleInfo.h"
#include "CodeSigner.h"
#include "CodesignArguments.h"
#include "Detritus.h"
#include "IdentityLookup.h"
#include "SignatureRecord.h"
#include "ToolConsole.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int StatusFailure = 1;
constexpr int StatusUsage = 2;
const QString Tool = QStringLiteral("codesign");

// Accepts only data that BundleInfo recognises as a dictionary and returns the bytes unchanged.
// The position in the parse error is fixed text, not worked out from the data.
Result<QByteArray> readEntitlements(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QByteArray>::failure(QStringLiteral("%1: cannot read entitlement data").arg(path));
    const QByteArray bytes = file.readAll();
    if (!BundleInfo::isDictionaryList(bytes))
        return Result<QByteArray>::failure(
            QStringLiteral("Failed to parse entitlements: AMFIUnserializeXML: syntax error near line 1"));
    return bytes;
}

// Translates the command line into what CodeSigner takes and stops at the first setting that
// cannot be used. signPaths() calls it before it handles any path, so a bad flag or unreadable
// entitlements leave every item untouched.
Result<SigningOptions> signingOptions(const CodesignArguments &arguments)
{
    using Options = Result<SigningOptions>;
    SigningOptions options;
    // "-" asks for an ad-hoc signature: nothing is looked up and options.identity keeps its
    // default value, which the timestamp test below tells apart by its empty name.
    if (arguments.identity != QLatin1String("-")) {
        const auto identity = IdentityLookup::find(arguments.identity);
        if (!identity)
            return Options::failure(identity.error());
        options.identity = identity.value();
    }
    for (const QString &flag : arguments.optionFlags) {
        // Only "runtime" changes the options. The other three names are accepted without effect,
        // and anything else is an error, so "runtime,foo" fails with "foo: invalid option flag".
        if (flag == QLatin1String("runtime"))
            options.runtime = true;
        else if (flag != QLatin1String("library") && flag != QLatin1String("kill")
            && flag != QLatin1String("hard"))
            return Options::failure(QStringLiteral("%1: invalid option flag").arg(flag));
    }
    // A timestamp needs a named identity, so "-s - --timestamp" signs without one.
    options.timestamp = arguments.timestamp && !options.identity.name.isEmpty();
    if (!arguments.entitlementsPath.isEmpty()) {
        const auto entitlements = readEntitlements(arguments.entitlementsPath);
        if (!entitlements)
            return Options::failure(entitlements.error());
        options.entitlements = entitlements.value();
    }
    // With no algorithms given, the default of SigningOptions stays in place. Otherwise the list
    // is taken over only once all its names are known to be supported.
    if (!arguments.digestAlgorithms.isEmpty()) {
        for (const QString &algorithm : arguments.digestAlgorithms) {
            if (!SignatureRecord::supportedHashTypes().contains(algorithm))
                return Options::failure(QStringLiteral("%1: unrecognized digest algorithm").arg(algorithm));
        }
        options.digestAlgorithms = arguments.digestAlgorithms;
    }
    options.deep = arguments.deep;
    options.force = arguments.force;
    options.identifier = arguments.identifier;
    return options;
}

// Signs the paths in order and stops at the first failure; items signed before it stay signed.
// printError() also carries the ordinary messages here, so a line from it does not by itself mean
// that the run failed.
int signPaths(const CodesignArguments &arguments)
{
    const auto options = signingOptions(arguments);
    if (!options) {
        ToolConsole::printError(options.error());
        return StatusFailure;
    }
    CodeSigner signer(options.value());
    for (const QString &path : arguments.paths) {
        // Comes before sign(), so a refused item is not changed.
        if (Detritus::isPresentIn(path)) {
            ToolConsole::printError(Detritus::refusal(path));
            return StatusFailure;
        }
        const auto outcome = signer.sign(path);
        if (!outcome) {
            ToolConsole::printError(outcome.error());
            return StatusFailure;
        }
        // Reported at any verbosity, unlike the description below.
        if (outcome->replaced)
            ToolConsole::printError(path + QStringLiteral(": replacing existing signature"));
        if (arguments.verbosity > 0)
            ToolConsole::printError(path + QStringLiteral(": ") + outcome->description);
    }
    return 0;
}

// Stops at the first item that is not valid, so later paths are not checked. Success is silent for
// a single -v, which leaves the verbosity at 0; "-vv" prints the two lines for each path.
int verifyPaths(const CodesignArguments &arguments)
{
    for (const QString &path : arguments.paths) {
        const Signature::Verification result = Signature::verify(path, true);
        if (!result.valid) {
            ToolConsole::printErrorLines(result.failures);
            return StatusFailure;
        }
        if (arguments.verbosity > 0) {
            ToolConsole::printError(path + QStringLiteral(": valid on disk"));
            ToolConsole::printError(path + QStringLiteral(": satisfies its Designated Requirement"));
        }
    }
    return 0;
}

// displayPath() tests the end of this text and adds the architectures only after "Mach-O", so a
// change of wording here can change the output there.
QString formatOf(const Signature::CodeSignature &signature)
{
    switch (signature.kind) {
    case Signature::ItemKind::Bundle:
        return QStringLiteral("app bundle with Mach-O");
    case Signature::ItemKind::Framework:
    case Signature::ItemKind::FrameworkVersion:
        return QStringLiteral("bundle with Mach-O");
    case Signature::ItemKind::DiskImage:
        return QStringLiteral("disk image");
    case Signature::ItemKind::MachO:
        return QStringLiteral("Mach-O");
    default:
        return QStringLiteral("generic");
    }
}

int displayPath(const QString &path, const CodesignArguments &arguments)
{
    const Signature::CodeSignature signature = Signature::read(path);
    if (!signature.isSigned) {
        ToolConsole::printError(path + QStringLiteral(": code object is not signed at all"));
        return StatusFailure;
    }
    const Signature::SliceSignature *slice = signature.main();
    // Without --arch the main slice is shown. With it, slice is cleared first so that a name that
    // matches nothing is reported instead of falling back to the main one.
    if (!arguments.architecture.isEmpty()) {
        slice = nullptr;
        for (const Signature::SliceSignature &candidate : signature.slices) {
            if (candidate.architecture == arguments.architecture)
                slice = &candidate;
        }
        if (!slice) {
            ToolConsole::printError(
                path + QStringLiteral(": No architecture %1 in this file").arg(arguments.architecture));
            return StatusFailure;
        }
    }
    // With --arch this refers to an element of signature.slices, so signature has to stay alive
    // and unchanged until the end of the function.
    const Signature::SliceSignature &main = *slice;
    QStringList lines{QStringLiteral("Executable=") + QFileInfo(signature.executablePath).absoluteFilePath()};
    // Plain -d prints just the Executable line; "-dv" gives verbosity 1 and with it all the rest.
    if (arguments.verbosity > 0) {
        lines.append(QStringLiteral("Identifier=") + main.identifier);
        QString format = formatOf(signature);
        // A bundle with two slices becomes, for example, "app bundle with Mach-O universal (x86_64
        // arm64)", while "disk image" and "generic" stay as they are.
        if (format.endsWith(QLatin1String("Mach-O")))
            format += QStringLiteral(" %1 (%2)")
                          .arg(signature.universal ? QStringLiteral("universal") : QStringLiteral("thin"),
                              signature.architectures().join(QLatin1Char(' ')));
        lines.append(QStringLiteral("Format=") + format);
        lines.append(
            QStringLiteral("CodeDirectory v=20500 flags=%1 hashes=%2")
                .arg(main.hasRuntime() ? QStringLiteral("0x10000(runtime)") : QStringLiteral("0x0(none)"),
                    main.hashTypes.join(QLatin1Char(','))));
        lines.append(QStringLiteral("CDHash=") + main.cdhash);
        // value(0) gives an empty string for an empty list as well as for an empty first entry, so
        // both count as ad hoc. The loop below skips empty names and so prints no bare
        // "Authority=" line.
        if (main.authorities.value(0).isEmpty())
            lines.append(QStringLiteral("Signature=adhoc"));
        for (const QString &authority : main.authorities) {
            if (!authority.isEmpty())
                lines.append(QStringLiteral("Authority=") + authority);
        }
        // Exactly one of the two time lines is printed, converted to the local time zone of the
        // machine.
        if (main.hasSecureTimestamp())
            lines.append(QStringLiteral("Timestamp=")
                + main.timestamp.toLocalTime().toString(QStringLiteral("MMM d, yyyy 'at' h:mm:ss AP")));
        else
            lines.append(QStringLiteral("Signed Time=")
                + main.signingTime.toLocalTime().toString(QStringLiteral("MMM d, yyyy 'at' h:mm:ss AP")));
        lines.append(QStringLiteral("TeamIdentifier=")
            + (main.teamIdentifier.isEmpty() ? QStringLiteral("not set") : main.teamIdentifier));
    }
    ToolConsole::printErrorLines(lines);
    // When signing, this option names a file to read; when displaying, "-" or ":-" asks for the
    // entitlements to be printed. The raw bytes are all that is written to stdout directly, so
    // redirecting it in "codesign -d --entitlements :- My.app" captures them without added text.
    if (arguments.entitlementsPath == QLatin1String(":-") || arguments.entitlementsPath == QLatin1String("-"))
        fwrite(main.entitlements.constData(), 1, size_t(main.entitlements.size()), stdout);
    return 0;
}

// The first path that cannot be displayed ends the run with its status, and the paths after it are
// skipped.
int displayPaths(const CodesignArguments &arguments)
{
    for (const QString &path : arguments.paths) {
        if (const int status = displayPath(path, arguments); status != 0)
            return status;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Errors in the command line end with status 2, here and for the missing identity below, while
    // signing, verifying and displaying report failures with 1.
    const auto arguments = CodesignArguments::parse(ToolConsole::arguments(argc, argv));
    if (!arguments) {
        ToolConsole::printError(arguments.error());
        return StatusUsage;
    }
    // first() needs a non-empty list, which holds because parse() fails when no path is given.
    if (const auto failure = ToolConsole::begin(Tool, arguments->paths.first()))
        return *failure;
    switch (arguments->mode) {
    case CodesignArguments::Mode::Verify:
        return verifyPaths(arguments.value());
    case CodesignArguments::Mode::Display:
        return displayPaths(arguments.value());
    // Leaves the switch because Sign is also the default mode: "codesign My.app" without any
    // action gets here too and is turned away below for its empty identity. The ad-hoc identity
    // "-" is not empty and passes.
    case CodesignArguments::Mode::Sign:
        break;
    }
    if (arguments->identity.isEmpty()) {
        ToolConsole::printError(QStringLiteral("codesign: no signing identity given (use -s)"));
        return StatusUsage;
    }
    return signPaths(arguments.value());
}
