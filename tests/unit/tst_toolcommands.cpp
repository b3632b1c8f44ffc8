/*
 * Checks the argument lists built for Apple's signing, packaging and notarization tools, and how
 * the replies of some of these tools are read. For most tests a data slot fills a table with
 * inputs and the expected result, and the slot it belongs to then runs once per row and compares
 * the two. Replies are built in memory by a small helper, so a row can pair an exit status with
 * any text on either stream. The shared credentials and the helper lists next to them have to
 * agree, because the expected altool arguments are put together from those helpers.
 */
#include "tasks/AltoolCommands.h"
#include "tasks/CodesignCommands.h"
#include "tasks/DittoCommands.h"
#include "tasks/HdiutilCommands.h"
#include "tasks/NotarytoolCommands.h"
#include "tasks/ProductsignCommands.h"
#include "tasks/SpctlCommands.h"
#include "tasks/StaplerCommands.h"
#include "tasks/XattrCommands.h"

#include <QTest>

using namespace AltoolCommands;

namespace {
// The filled third field is what makes the builders add the --asc-provider pair; its text must
// equal the value in provider().
const AppleIDCredentials withProvider{
    QStringLiteral("dev@example.com"), QStringLiteral("AC_PASSWORD"), QStringLiteral("TEAM42")};
// With an empty third field the expected lists have neither --asc-provider nor a value for it,
// rather than an empty argument.
const AppleIDCredentials withoutProvider{
    QStringLiteral("dev@example.com"), QStringLiteral("AC_PASSWORD"), {}};

// Serves both credential sets, since they share account and item name. The password argument is a
// reference: altool looks up the keychain item named after @keychain: itself, so the password does
// not appear among the arguments.
QStringList signIn()
{
    return {"-u", "dev@example.com", "-p", "@keychain:AC_PASSWORD"};
}

// Kept apart from signIn() so that rows without a provider, and the provider listing, can leave it
// out.
QStringList provider()
{
    return {"--asc-provider", "TEAM42"};
}

// Takes the two streams separately because the readers under test treat them differently: some
// fall back from output to error, others look at one stream. Fields not set here keep their
// defaults.
TavoTaskResponse response(qint64 status, const QByteArray &output, const QByteArray &error)
{
    TavoTaskResponse result;
    result.status = status;
    result.outputData = output;
    result.errorData = error;
    return result;
}

// The version stands on the second line, so a reader has to search past the usage line. From
// 4.00.1181 the expected major version is 4.
const QByteArray banner = "Usage: altool ...\n  Copyright (c) 2009-2019, Apple Inc. Version 4.00.1181\n";
} // namespace

using OptionalText = std::optional<QString>;
// Registers the types with Qt's meta-type system, so that they can be used as table columns. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(SpctlCommands::StapleCheck)
Q_DECLARE_METATYPE(OptionalText)

class TestToolCommands : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds tests through the private slots and pairs a test with its table by the _data
    // suffix. Rename both together: without its table a test has no columns, and QFETCH fails.
    void altoolForms_data();
    void altoolForms();
    void majorVersion_data();
    void majorVersion();
    void keychainItemMissing();
    void notarytoolForms_data();
    void notarytoolForms();
    void notarytoolPasswordOnStandardInput();
    void spctlForms_data();
    void spctlForms();
    void packageKeepsSignature_data();
    void packageKeepsSignature();
    void stapleCheckResult_data();
    void stapleCheckResult();
    void signingAndPackagingForms_data();
    void signingAndPackagingForms();
    void toolPaths();
    void mountPoint_data();
    void mountPoint();
};

// Lists are compared element by element, so the order of the arguments is part of what these rows
// fix, not just their presence.
void TestToolCommands::altoolForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");

    // The version is requested through the help text; majorVersion() then picks the number out of
    // what was printed.
    QTest::newRow("version") << version() << QStringList{"-h"};
    // The check is a history request with 0 as its number, so it has the same shape as the plain
    // history row further down.
    QTest::newRow("credentials check") << credentialsCheck(withProvider)
                                       << QStringList{"--notarization-history", "0"} + signIn() + provider();
    QTest::newRow("credentials check, no provider")
        << credentialsCheck(withoutProvider) << QStringList{"--notarization-history", "0"} + signIn();
    // The provider pair goes between the sign-in and the output format. Without a provider the two
    // neighbours simply close up.
    QTest::newRow("upload") << upload("/w/App.zip", "com.example.app", withProvider)
                            << QStringList{"--notarize-app", "-f", "/w/App.zip", "--primary-bundle-id",
                                   "com.example.app"}
            + signIn() + provider() + QStringList{"--output-format", "xml"};
    QTest::newRow("upload, no provider")
        << upload("/w/App.zip", "com.example.app", withoutProvider)
        << QStringList{"--notarize-app", "-f", "/w/App.zip", "--primary-bundle-id", "com.example.app"}
            + signIn() + QStringList{"--output-format", "xml"};
    // A status request carries no --output-format, unlike an upload, so its reply is not asked for
    // as XML.
    QTest::newRow("status") << status("2f4c-uuid", withProvider)
                            << QStringList{"--notarization-info", "2f4c-uuid"} + signIn() + provider();
    // The format argument decides whether --output-format is added: Plain leaves it out, Xml
    // appends it at the very end.
    QTest::newRow("history, plain") << history(3, withoutProvider, HistoryFormat::Plain)
                                    << QStringList{"--notarization-history", "3"} + signIn();
    QTest::newRow("history, xml") << history(12, withProvider, HistoryFormat::Xml)
                                  << QStringList{"--notarization-history", "12"} + signIn() + provider()
            + QStringList{"--output-format", "xml"};
    // The credentials here do have a provider, so this row fails if the builder adds
    // --asc-provider.
    QTest::newRow("providers never name one") << providers(
        withProvider) << QStringList{"--list-providers"} + signIn() + QStringList{"--output-format", "xml"};
    // Values are single arguments whatever they hold: nothing is parsed by a shell.
    QTest::newRow("values kept whole")
        << upload("/w/My App; rm -rf ~.zip", "id", {"a b@example.com", "item \"x\"", {}})
        << QStringList{"--notarize-app", "-f", "/w/My App; rm -rf ~.zip", "--primary-bundle-id", "id", "-u",
               "a b@example.com", "-p", "@keychain:item \"x\"", "--output-format", "xml"};
}

void TestToolCommands::altoolForms()
{
    QFETCH(QStringList, args);
    // QTEST fetches the "expected" column by itself, which is why only args needs a QFETCH.
    QTEST(args, "expected");
}

void TestToolCommands::notarytoolForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");

    // The sign-in type holds either a stored profile or a key file, and the builders choose their
    // flags by which one it holds.
    const NotarytoolSignIn profile = NotarytoolProfile{QStringLiteral("kestrane-dev")};
    // The three values map in this order to --key, --key-id and --issuer.
    const NotarytoolSignIn key = NotarytoolKeyFile{
        QStringLiteral("/keys/AuthKey_K1.p8"), QStringLiteral("K1"), QStringLiteral("1a2b-issuer")};
    const QStringList profileArgs{"--keychain-profile", "kestrane-dev"};
    const QStringList keyArgs{"--key", "/keys/AuthKey_K1.p8", "--key-id", "K1", "--issuer", "1a2b-issuer"};
    const QStringList json{"--output-format", "json"};

    // With --no-wait the submit command returns after the upload instead of waiting for the
    // verdict, so the result has to be asked for separately with info.
    QTest::newRow("submit, profile") << NotarytoolCommands::submit("/w/App.zip",
        profile) << QStringList{"notarytool", "submit", "/w/App.zip", "--no-wait"} + profileArgs + json;
    QTest::newRow("submit, key") << NotarytoolCommands::submit(
        "/w/App.dmg", key) << QStringList{"notarytool", "submit", "/w/App.dmg", "--no-wait"} + keyArgs + json;
    QTest::newRow("info") << NotarytoolCommands::info("2f4c-id", profile)
                          << QStringList{"notarytool", "info", "2f4c-id"} + profileArgs + json;
    // The log command takes no --output-format, and without a file name the log goes to standard
    // output.
    QTest::newRow("log to standard output")
        << NotarytoolCommands::log("2f4c-id", key) << QStringList{"notarytool", "log", "2f4c-id"} + keyArgs;
    // The file name is positional and must directly follow the submission id, ahead of the sign-in
    // flags.
    QTest::newRow("log to a file") << NotarytoolCommands::log("2f4c-id", profile,
        QStringLiteral(
            "/w/log.json")) << QStringList{"notarytool", "log", "2f4c-id", "/w/log.json"} + profileArgs;
    QTest::newRow("history") << NotarytoolCommands::history(profile)
                             << QStringList{"notarytool", "history"} + profileArgs + json;
    // The list names account and team but no password; passwordInput() makes the text that
    // supplies it.
    QTest::newRow("store an Apple ID profile: no password")
        << NotarytoolCommands::storeCredentials("kestrane-dev", "dev@example.com", "AB12CD34EF")
        << QStringList{"notarytool", "store-credentials", "kestrane-dev", "--apple-id", "dev@example.com",
               "--team-id", "AB12CD34EF"};
    // This overload takes the key file itself, so std::get unwraps it from the sign-in; it would
    // throw if the sign-in held a profile.
    QTest::newRow("store a key profile")
        << NotarytoolCommands::storeCredentials("kestrane-key", std::get<NotarytoolKeyFile>(key))
        << QStringList{"notarytool", "store-credentials", "kestrane-key"} + keyArgs;
    // Blanks, the semicolon and the quotes must come through unchanged inside one element, with no
    // added quoting or escaping.
    QTest::newRow("values kept whole")
        << NotarytoolCommands::submit("/w/My App; rm -rf ~.zip", NotarytoolProfile{QStringLiteral("a \"b\"")})
        << QStringList{"notarytool", "submit", "/w/My App; rm -rf ~.zip", "--no-wait", "--keychain-profile",
               "a \"b\""}
            + json;
}

void TestToolCommands::notarytoolForms()
{
    QFETCH(QStringList, args);
    QTEST(args, "expected");
    // Independent of the table: a row that wrongly listed --password in both columns would pass
    // the comparison above but fail here. Arguments can be seen in process listings, so a password
    // must not be among them. The search compares whole elements, so --keychain-profile does not
    // trip it.
    QVERIFY(!args.contains(QStringLiteral("--password")));
    QVERIFY(!args.contains(QStringLiteral("-p")));
}

void TestToolCommands::notarytoolPasswordOnStandardInput()
{
    // The line feed at the end is part of the result: it completes the line for a program that
    // reads the password from standard input.
    QCOMPARE(NotarytoolCommands::passwordInput(QStringLiteral("abcd-efgh-ijkl-mnop")),
        QByteArray("abcd-efgh-ijkl-mnop\n"));
    // The text must be sent as UTF-8: U+00E4 becomes the two bytes C3 A4. In the literal, the hex
    // escape ends at "s"; a following hex digit would be taken into it.
    QCOMPARE(NotarytoolCommands::passwordInput(QStringLiteral("p\u00e4ss")), QByteArray("p\xc3\xa4ss\n"));
}

// Fixes the fallback as well as the match: whenever no usable version is found, the result is 1,
// not 0 or an error.
void TestToolCommands::majorVersion_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<unsigned>("major");

    // The u suffix matters, because a value's type must match its column type exactly and a plain
    // 4 would be an int.
    QTest::newRow("banner on output") << banner << QByteArray() << 4u;
    QTest::newRow("banner on error only") << QByteArray() << banner << 4u;
    // Both streams hold a version, 3.1.2 on output and 4.00.1181 on error, and the result is 3.
    QTest::newRow("output wins over error")
        << QByteArray("Copyright (c) 2019, Apple Inc. Version 3.1.2") << banner << 3u;
    QTest::newRow("no text") << QByteArray() << QByteArray() << 1u;
    QTest::newRow("no banner") << QByteArray("altool: command not found\n") << QByteArray() << 1u;
    QTest::newRow("two-digit major") << QByteArray("Copyright 2022 by Apple Inc. Version 12.3.456")
                                     << QByteArray() << 12u;
    // Only the separator after the major number is shown as a dot here; 5.0x7 still counts as
    // three numbers and gives 5.
    QTest::newRow("any character between the last two numbers")
        << QByteArray("Copyright (c) Apple Inc. Version 5.0x7") << QByteArray() << 5u;
    QTest::newRow("several blanks before the number")
        << QByteArray("Copyright (c) Apple Inc. Version   6.1.1") << QByteArray() << 6u;
    QTest::newRow("case matters") << QByteArray("copyright (c) Apple Inc. Version 4.00.1181") << QByteArray()
                                  << 1u;
    QTest::newRow("not across lines")
        << QByteArray("Copyright (c) 2009-2019,\nApple Inc. Version 4.00.1181") << QByteArray() << 1u;
    QTest::newRow("not across carriage returns")
        << QByteArray("Copyright (c) 2009-2019,\rApple Inc. Version 4.00.1181") << QByteArray() << 1u;
    QTest::newRow("only two numbers")
        << QByteArray("Copyright (c) Apple Inc. Version 4.00") << QByteArray() << 1u;
    QTest::newRow("no blank after Version")
        << QByteArray("Copyright (c) Apple Inc. Version4.0.1") << QByteArray() << 1u;
    // Both lines match on their own; the earlier one decides, so the result is 2 and not 7.
    QTest::newRow("first match") << QByteArray(
        "Copyright A Apple B Version 2.0.0\nCopyright A Apple B Version 7.0.0")
                                 << QByteArray() << 2u;
    // 99999999999 is above 4294967295, the largest 32-bit unsigned value. It must give the
    // fallback 1, not a wrapped number.
    QTest::newRow("major too large") << QByteArray("Copyright A Apple B Version 99999999999.0.0")
                                     << QByteArray() << 1u;
}

void TestToolCommands::majorVersion()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, error);
    // The namespace has to be written out: inside this class the plain name would find the test
    // slot first, in spite of the using directive.
    QTEST(AltoolCommands::majorVersion(response(0, output, error)), "major");
}

void TestToolCommands::keychainItemMissing()
{
    // The wording sits behind a time stamp and a process prefix, so the reader must find it within
    // a line, not at its start.
    const QByteArray missing =
        "2019-06-15 10:23:19.208 altool[4113:89624] *** Error: Failed to get password: "
        "The specified item could not be found in the keychain. (-25300)\n";
    QVERIFY(AltoolCommands::keychainItemMissing(response(1, {}, missing)));
    QVERIFY(!AltoolCommands::keychainItemMissing(response(1, {}, "*** Error: Unable to authenticate.\n")));
    // The same text on standard output does not count; the message is recognised on the error
    // stream alone.
    QVERIFY(!AltoolCommands::keychainItemMissing(response(1, missing, {})));
}

void TestToolCommands::spctlForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");

    // Holds the part shared by the assessments, so the rows differ in the type and the path. The
    // path must come last.
    const auto assess = [](const char *type, const char *path) {
        return QStringList{"--assess", "--type", type, "-vv", path};
    };
    // The type is spelled "exec" here but "execute" in the staple check below. The rows keep the
    // two spellings apart, so they cannot be merged unnoticed.
    QTest::newRow("after signing") << SpctlCommands::execCheck("/w/A.app") << assess("exec", "/w/A.app");
    QTest::newRow("package") << SpctlCommands::installCheck("/w/P.pkg") << assess("install", "/w/P.pkg");
    // From here on stapleCheck() derives the type from the path's extension: pkg gives install;
    // dmg, plugin and fmplugin give open; app and unlisted ones give execute.
    QTest::newRow("staple app") << SpctlCommands::stapleCheck("/w/A.app") << assess("execute", "/w/A.app");
    QTest::newRow("staple disk image")
        << SpctlCommands::stapleCheck("/w/D.dmg") << assess("open", "/w/D.dmg");
    QTest::newRow("staple plug-in") << SpctlCommands::stapleCheck("/w/X.plugin")
                                    << assess("open", "/w/X.plugin");
    QTest::newRow("staple FileMaker plug-in")
        << SpctlCommands::stapleCheck("/w/X.fmplugin") << assess("open", "/w/X.fmplugin");
    QTest::newRow("staple package") << SpctlCommands::stapleCheck("/w/P.pkg")
                                    << assess("install", "/w/P.pkg");
    // Case is ignored when the extension is looked up, yet the path is passed on with its
    // capitals.
    QTest::newRow("staple, capitals") << SpctlCommands::stapleCheck("/w/D.DMG") << assess("open", "/w/D.DMG");
    QTest::newRow("staple, unlisted")
        << SpctlCommands::stapleCheck("/w/T.tool") << assess("execute", "/w/T.tool");
    QTest::newRow("staple, no extension")
        << SpctlCommands::stapleCheck("/w.d/tool") << assess("execute", "/w.d/tool");
    // The slash must not hide the extension: the type is still install, and the argument keeps its
    // slash.
    QTest::newRow("staple, trailing slash")
        << SpctlCommands::stapleCheck("/w/P.pkg/") << assess("install", "/w/P.pkg/");
}

void TestToolCommands::spctlForms()
{
    QFETCH(QStringList, args);
    QTEST(args, "expected");
}

void TestToolCommands::packageKeepsSignature_data()
{
    // The column is qint64, so the rows wrap their numbers in qint64(); a plain int would not
    // match the column type.
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<bool>("keeps");

    QTest::newRow("accepted") << qint64(0) << QByteArray("/w/P.pkg: accepted\nsource=Developer ID\n") << true;
    // Exit status 0 is not enough: the text on the error stream still turns the answer to false.
    QTest::newRow("no usable signature")
        << qint64(0) << QByteArray("/w/P.pkg: rejected\nsource=no usable signature\n") << false;
    QTest::newRow("rejected") << qint64(3) << QByteArray("/w/P.pkg: rejected\n") << false;
    // Covers a tool that did not start at all, which is reported through a special status value
    // instead of an exit status.
    QTest::newRow("not launched") << TavoTaskResponse::launchFailedStatus << QByteArray("could not launch")
                                  << false;
}

void TestToolCommands::packageKeepsSignature()
{
    QFETCH(qint64, status);
    QFETCH(QByteArray, error);
    QTEST(SpctlCommands::packageKeepsSignature(response(status, {}, error)), "keeps");
}

void TestToolCommands::stapleCheckResult_data()
{
    using SpctlCommands::StapleCheck;
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<StapleCheck>("result");

    const QByteArray verdict = "/w/A.app: accepted\nsource=Notarized Developer ID\n";
    // With standard output empty, the verdict is taken from the error stream.
    QTest::newRow("verdict on error only") << qint64(0) << QByteArray() << verdict << StapleCheck::Accepted;
    QTest::newRow("verdict on output") << qint64(0) << verdict << QByteArray() << StapleCheck::Accepted;
    QTest::newRow("crlf line ends") << qint64(0) << QByteArray("/w/A.app: accepted\r\nsource=x\r\n")
                                    << QByteArray() << StapleCheck::Accepted;
    // The end of the text counts as a line end too, and the verdict may follow other lines.
    QTest::newRow("last line") << qint64(0) << QByteArray("x\n/w/A.app: accepted") << QByteArray()
                               << StapleCheck::Accepted;
    // Any text on standard output is used alone. The verdict on the error stream is then not
    // consulted, so the result is NotAccepted.
    QTest::newRow("output hides the verdict on error")
        << qint64(0) << QByteArray("notice\n") << verdict << StapleCheck::NotAccepted;
    QTest::newRow("not at the line end")
        << qint64(0) << QByteArray("/w/A.app: accepted maybe\n") << QByteArray() << StapleCheck::NotAccepted;
    QTest::newRow("rejected") << qint64(3) << QByteArray() << QByteArray("/w/A.app: rejected\n")
                              << StapleCheck::Failed;
    // The status is judged before the text, so even an accepted verdict gives Failed.
    QTest::newRow("non-zero status wins") << qint64(1) << verdict << QByteArray() << StapleCheck::Failed;
    // Silence has its own result, so a caller can tell it from a reply that does not accept the
    // item.
    QTest::newRow("no text at all") << qint64(0) << QByteArray() << QByteArray() << StapleCheck::NoText;
}

void TestToolCommands::stapleCheckResult()
{
    QFETCH(qint64, status);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, error);
    QTEST(SpctlCommands::stapleCheckResult(response(status, output, error)), "result");
}

void TestToolCommands::signingAndPackagingForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");

    const QString entitlements = "/w/Entitlements.plist";
    // Passed without a certificate prefix: the codesign builders put "Developer ID Application: "
    // in front, the productsign builder "Developer ID Installer: ".
    const QString name = "Jane Doe (TEAM42)";
    const CodesignCommands::Options plain{};
    const CodesignCommands::Options force{.force = true};
    const CodesignCommands::Options deep{.deep = true};
    // Designated initializers must follow the order in which the fields are declared, so force
    // stays ahead of deep.
    const CodesignCommands::Options both{.force = true, .deep = true};

    QTest::newRow("xattr clear") << XattrCommands::clearAll("/w/My App.app")
                                 << QStringList{"-r", "-c", "-s", "/w/My App.app"};

    const QString member = "/w/A.app/Contents/Frameworks/F.framework/Versions/A";
    // For a member, --timestamp comes before --entitlements; signItem() below has them the other
    // way round. The comparison is strict on order, so the two expected lists are not
    // interchangeable.
    QTest::newRow("member") << CodesignCommands::signMember(member, name, entitlements, plain)
                            << QStringList{"-o", "runtime", "--timestamp", "--entitlements", entitlements,
                                   "--verbose=4", "-s", "Developer ID Application: Jane Doe (TEAM42)",
                                   "--digest-algorithm=sha1,sha256", member};
    QTest::newRow("member, force") << CodesignCommands::signMember(member, name, entitlements, force)
                                   << QStringList{"--force", "-o", "runtime", "--timestamp", "--entitlements",
                                          entitlements, "--verbose=4", "-s",
                                          "Developer ID Application: Jane Doe (TEAM42)",
                                          "--digest-algorithm=sha1,sha256", member};
    QTest::newRow("member, deep") << CodesignCommands::signMember(member, name, entitlements, deep)
                                  << QStringList{"--deep", "-o", "runtime", "--timestamp", "--entitlements",
                                         entitlements, "--verbose=4", "-s",
                                         "Developer ID Application: Jane Doe (TEAM42)",
                                         "--digest-algorithm=sha1,sha256", member};
    QTest::newRow("member, force and deep")
        << CodesignCommands::signMember(member, name, entitlements, both)
        << QStringList{"--force", "--deep", "-o", "runtime", "--timestamp", "--entitlements", entitlements,
               "--verbose=4", "-s", "Developer ID Application: Jane Doe (TEAM42)",
               "--digest-algorithm=sha1,sha256", member};
    QTest::newRow("item with entitlements")
        << CodesignCommands::signItem("/w/A.app", name, entitlements, plain)
        << QStringList{"-o", "runtime", "--entitlements", entitlements, "--timestamp", "--verbose=4", "-s",
               "Developer ID Application: Jane Doe (TEAM42)", "--digest-algorithm=sha1,sha256", "/w/A.app"};
    QTest::newRow("item with entitlements, force and deep")
        << CodesignCommands::signItem("/w/A.app", name, entitlements, both)
        << QStringList{"--force", "--deep", "-o", "runtime", "--entitlements", entitlements, "--timestamp",
               "--verbose=4", "-s", "Developer ID Application: Jane Doe (TEAM42)",
               "--digest-algorithm=sha1,sha256", "/w/A.app"};
    // An absent entitlements value must drop both the flag and its argument; a flag left alone
    // would take the next argument as its file.
    QTest::newRow("disk image, no entitlements")
        << CodesignCommands::signItem("/w/D.dmg", name, std::nullopt, force)
        << QStringList{"--force", "-o", "runtime", "--timestamp", "--verbose=4", "-s",
               "Developer ID Application: Jane Doe (TEAM42)", "--digest-algorithm=sha1,sha256", "/w/D.dmg"};

    // The input package comes first and the signed copy second, at a different path.
    QTest::newRow("productsign") << ProductsignCommands::sign("/w/P.pkg", "/tmp/r/P.pkg", name)
                                 << QStringList{"--sign", "Developer ID Installer: Jane Doe (TEAM42)",
                                        "/w/P.pkg", "/tmp/r/P.pkg"};

    // --keepParent puts the bundle folder itself into the archive; without it the archive would
    // hold just the folder's contents.
    QTest::newRow("ditto zip") << DittoCommands::zipKeepingParent("/w/My App.app", "/w/My App.zip")
                               << QStringList{"-c", "-k", "--keepParent", "/w/My App.app", "/w/My App.zip"};
    // The volume name is passed separately from the file name, so it can keep the blank that the
    // image's name replaces with an underscore. -ov overwrites an existing image.
    QTest::newRow("hdiutil create") << HdiutilCommands::create("/w/My_App.dmg", "My App", "/w/My App.app")
                                    << QStringList{"create", "/w/My_App.dmg", "-format", "UDZO", "-ov",
                                           "-volName", "My App", "-fs", "HFS+", "-srcfolder", "/w/My App.app",
                                           "-plist", "-verbose"};
    // -noautoopen keeps the mounted volume from being opened in Finder.
    QTest::newRow("hdiutil attach") << HdiutilCommands::attach(
        "/w/D.dmg") << QStringList{"attach", "-noverify", "-noidmereveal", "-noautoopen", "/w/D.dmg"};
    QTest::newRow("hdiutil detach") << HdiutilCommands::detach("/Volumes/My App")
                                    << QStringList{"detach", "-force", "/Volumes/My App"};

    QTest::newRow("stapler") << StaplerCommands::staple("/w/My App.app")
                             << QStringList{"stapler", "staple", "-v", "/w/My App.app"};
}

void TestToolCommands::signingAndPackagingForms()
{
    QFETCH(QStringList, args);
    QTEST(args, "expected");
}

void TestToolCommands::toolPaths()
{
    QCOMPARE(XattrCommands::toolPath, QStringLiteral("/usr/bin/xattr"));
    QCOMPARE(CodesignCommands::toolPath, QStringLiteral("/usr/bin/codesign"));
    QCOMPARE(ProductsignCommands::toolPath, QStringLiteral("/usr/bin/productsign"));
    QCOMPARE(DittoCommands::toolPath, QStringLiteral("/usr/bin/ditto"));
    QCOMPARE(HdiutilCommands::toolPath, QStringLiteral("/usr/bin/hdiutil"));
    // The stapler is started through xcrun, which is why its argument list begins with the word
    // "stapler".
    QCOMPARE(StaplerCommands::toolPath, QStringLiteral("/usr/bin/xcrun"));
    QCOMPARE(SpctlCommands::toolPath, QStringLiteral("/usr/sbin/spctl"));
}

void TestToolCommands::mountPoint_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<OptionalText>("mountPoint");

    // Columns are separated by tabs, and the mount point follows the last tab of the whole report.
    // Here that skips the first line, which has no mount point, and leaves "/Volumes/My App" once
    // the final line feed is removed.
    const QByteArray report = "/dev/disk4\tGUID_partition_scheme\t\n"
                              "/dev/disk4s1\tApple_HFS\t/Volumes/My App\n";
    QTest::newRow("attach report") << qint64(0) << report << OptionalText("/Volumes/My App");
    // Text after a tab is not trimmed: just the closing line feed goes, because a blank may belong
    // to the volume name.
    QTest::newRow("a volume name ending in a space")
        << qint64(0) << QByteArray("/dev/disk4s1\tApple_HFS\t/Volumes/My App \n")
        << OptionalText("/Volumes/My App ");
    // Taking the last line would cut this name to "Lines". The inner line feed stays, and so does
    // the carriage return, since one final line feed is all that is removed.
    QTest::newRow("a volume name with line breaks")
        << qint64(0) << QByteArray("/dev/disk4s1\tApple_HFS\t/Volumes/Two\nLines\r\n")
        << OptionalText("/Volumes/Two\nLines\r");
    // Without a tab the rule differs: the whole output is used and trimmed at both ends, including
    // the blank and the carriage return.
    QTest::newRow("no tab: the whole output")
        << qint64(0) << QByteArray("  /Volumes/X \r\n") << OptionalText("/Volumes/X");
    QTest::newRow("no output") << qint64(0) << QByteArray() << OptionalText();
    // Once the line feed is removed nothing is left after the tab, and the expected result is no
    // value, not an empty string.
    QTest::newRow("nothing after the last tab")
        << qint64(0) << QByteArray("/dev/disk4\t\n") << OptionalText();
    // The report is the same as in the first row, so the non-zero status alone must suppress the
    // mount point.
    QTest::newRow("failed attach") << qint64(1) << report << OptionalText();
}

void TestToolCommands::mountPoint()
{
    QFETCH(qint64, status);
    QFETCH(QByteArray, output);
    QTEST(HdiutilCommands::mountPoint(response(status, output, {})), "mountPoint");
}

// Runs the tests with a core application, so no window system is needed. The moc include after it
// is required because a Q_OBJECT class is defined in this source file, and it must come after the
// class.
QTEST_GUILESS_MAIN(TestToolCommands)
#include "tst_toolcommands.moc"
