/*
 * Pins the error numbers and sentences that script callers receive when a job is refused or fails.
 * One data function fills a table of titles and numbers, and the matching test looks each title up
 * once per row. The titles must match exactly, and a title without a row of its own falls back to
 * 7. The last test compares named constants and message texts with literals, so a changed number
 * or wording shows up here.
 */
#include "job/ScriptErrors.h"

#include <QTest>

class TestScriptErrors : public QObject {
    Q_OBJECT

private slots:
    void errorNumberFromString_data();
    void errorNumberFromString();
    void refusalNumbersAndTexts();
};

void TestScriptErrors::errorNumberFromString_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("number");

    // The numbers are written out by hand instead of being taken from ScriptErrors, so the lookup
    // is checked against independent values. They run from 1100 to 1120 without a gap, then
    // continue at 1200 and 1201.
    const QList<std::pair<const char *, int>> table{
        {"Missing Apple ID", 1100},
        {"Missing Password", 1101},
        {"No Identities Found", 1102},
        {"Cannot Continue", 1103},
        {"Cannot Create Working Folder", 1104},
        {"Cannot Empty Working Folder", 1105},
        {"Cannot Copy App", 1106},
        {"Cannot Create Entitlements", 1107},
        {"Error Clearing Attributes", 1108},
        {"Error Thinning Binaries", 1109},
        {"Error Signing Code", 1110},
        {"Error Thinning Framework Binary", 1111},
        {"Error Verifying Signing", 1112},
        {"Error Making Archive", 1113},
        {"Error Uploading Archive", 1114},
        {"No RequestUUID Returned", 1115},
        {"Failed to Retrieve Info", 1116},
        {"Notarization Failed", 1117},
        {"Process Cancelled", 1118},
        {"Error Verifying Code Signing", 1119},
        {"Cannot Fetch History", 1120},
        {"Stapling Failed", 1200},
        {"Stapling Not Confirmed", 1201},
    };
    // The title is both the row name and the input, so a failing row names the title that broke.
    for (const auto &[title, number] : table)
        QTest::newRow(title) << QString::fromLatin1(title) << number;

    // Titles the jobs use that have no row, and near misses: the fallback.
    for (const char *title : {"Cannot Copy File", "Installer Identity Not Found",
             "Cannot Read Extra Entitlements", "Cannot Save Entitlements", "Error Signing .pkg File",
             "Error Making Disk Image", "Error Uploading File", "Request UUID Not Found", "missing apple id",
             "Missing Apple ID ", " Missing Apple ID", "Missing Apple"})
        QTest::newRow(title) << QString::fromLatin1(title) << 7;
    // A null title also gets the fallback. It needs a row name of its own, because there is no
    // title text to use.
    QTest::newRow("empty") << QString() << 7;
}

// Runs once per row. "Missing Apple ID" gives 1100, while the same words in lower case or with a
// trailing space give 7.
void TestScriptErrors::errorNumberFromString()
{
    QFETCH(QString, title);
    QFETCH(int, number);
    QCOMPARE(ScriptErrors::errorNumberFromString(title), number);
}

void TestScriptErrors::refusalNumbersAndTexts()
{
    QCOMPARE(ScriptErrors::propertyReadOnly, -10003);
    QCOMPARE(ScriptErrors::wrongArgument, 6);
    // This is the same 7 that the table test expects for titles without a row.
    QCOMPARE(ScriptErrors::unknownFailureTitle, 7);
    QCOMPARE(ScriptErrors::busy, 1199);
    QCOMPARE(ScriptErrors::dropDMGNotInstalled, 1202);
    QCOMPARE(ScriptErrors::noSuchDropDMGConfiguration, 1203);
    QCOMPARE(ScriptErrors::noLongerSupported, 1204);

    QCOMPARE(ScriptErrors::interfaceBlockedStapleOnlyText(), QStringLiteral("Interface is blocked."));
    QCOMPARE(ScriptErrors::interfaceBlockedText(), QStringLiteral("Inteface is blocked."));
    // The status word is inserted before the final full stop: "loading" ends the sentence as
    // "status: loading."
    QCOMPARE(ScriptErrors::applicationBusyText(QStringLiteral("loading")),
        QStringLiteral("Application is busy, status: loading."));
    QCOMPARE(ScriptErrors::documentBusyText(QStringLiteral("submitting")),
        QStringLiteral("Document is busy, status: submitting."));
    QCOMPARE(ScriptErrors::dropDMGNotInstalledText(), QStringLiteral("DropDMG.app is not installed."));
    QCOMPARE(ScriptErrors::noSuchDropDMGConfigurationText(),
        QStringLiteral("No such DropDMG configuration available."));
    QCOMPARE(ScriptErrors::noLongerSupportedText(), QStringLiteral("No longer supported."));
}

QTEST_APPLESS_MAIN(TestScriptErrors)
#include "tst_scripterrors.moc"
