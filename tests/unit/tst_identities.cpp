/*
 * Tests how signing identities are read from the listing that the security tool prints. The
 * parsing rows feed text straight to parseSigningIdentities() and compare the application and
 * installer names it returns. The last two tests put a shell script in the tool's place under a
 * temporary system root and call sampleCodesignIdentities(), which covers the command line, the
 * capture of its output and a failing tool.
 */
#include "TemporarySystemRoot.h"
#include "job/SigningIdentities.h"

#include <QTest>

#include <optional>

using OptionalText = std::optional<QString>;
// The optional lets a row say that there was no output at all, which differs from output that is
// empty. The alias gives the macro and the column one short name.
Q_DECLARE_METATYPE(OptionalText)

namespace {
const QString carlApp = QStringLiteral("  1) B6BE41B3925840FD4714211B60890DD16AC9CF1A "
                                       "\"Developer ID Application: Carl Slater (D89E59Y3DZ)\"");
const QString carlInstaller = QStringLiteral("  2) 0A1B2C3D4E5F60718293A4B5C6D7E8F901234567 "
                                             "\"Developer ID Installer: Carl Slater (D89E59Y3DZ)\"");
// The double space, the accent, the apostrophe and the space inside the brackets are deliberate:
// the name has to come back exactly as listed.
const QString otherApp = QStringLiteral("  3) 1111111111111111111111111111111111111111 "
                                        "\"Developer ID Application: Ana  María O'Neil (TEAM 12)\"");

// Closes the lines with the tool's summary line, which the parser has to skip. The count is
// printed as given and not checked against the lines.
QString listing(const QStringList &lines, int count)
{
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n     %1 valid identities found\n").arg(count);
}
} // namespace

class TestIdentities : public QObject {
    Q_OBJECT

private slots:
    void parsing_data();
    void parsing();
    void sampledThroughSecurity();
    void securityMissing();
};

void TestIdentities::parsing_data()
{
    QTest::addColumn<OptionalText>("output");
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<QStringList>("installerIdentities");

    // Stands in for an empty application list only. When there are no installer identities, that
    // list simply stays empty.
    const QString placeholder = noIdentitiesPlaceholder;
    QTest::newRow("two application, one installer")
        << std::optional(listing({carlApp, carlInstaller, otherApp}, 3))
        << QStringList{"Carl Slater (D89E59Y3DZ)", "Ana  María O'Neil (TEAM 12)"}
        << QStringList{"Carl Slater (D89E59Y3DZ)"};
    QTest::newRow("listed twice, kept once")
        << std::optional(listing({carlApp, carlInstaller, carlApp, carlInstaller}, 4))
        << QStringList{"Carl Slater (D89E59Y3DZ)"} << QStringList{"Carl Slater (D89E59Y3DZ)"};
    QTest::newRow("installer only") << std::optional(listing({carlInstaller}, 1)) << QStringList{placeholder}
                                    << QStringList{"Carl Slater (D89E59Y3DZ)"};
    QTest::newRow("none valid") << std::optional(listing({}, 0)) << QStringList{placeholder} << QStringList{};
    QTest::newRow("no output") << OptionalText() << QStringList{placeholder} << QStringList{};
    // Neither line contains one of the two Developer ID prefixes, so both are skipped even though
    // the second also names an installer.
    QTest::newRow("other certificates skipped") << std::optional(
        listing({"  1) ABCD \"Apple Development: Carl Slater (XYZ)\"",
                    "  2) ABCD \"3rd Party Mac Developer Installer: Carl (XYZ)\""},
            2)) << QStringList{placeholder} << QStringList{};
    // A line yields at most one name. The application prefix matches and the name runs to the
    // closing quote, so the installer words inside it stay part of the name.
    QTest::newRow("first prefix only")
        << std::optional(QStringLiteral("1) X \"Developer ID Application: Eve (Developer ID Installer: Y)\""))
        << QStringList{"Eve (Developer ID Installer: Y)"} << QStringList{};
    // The application prefix is tried first wherever it stands in the line, so Dana is not listed
    // as an installer even though that entry comes earlier.
    QTest::newRow("application prefix wins over an earlier installer one")
        << std::optional(QStringLiteral("\"Developer ID Installer: Dana\" \"Developer ID Application: Eve\""))
        << QStringList{"Eve"} << QStringList{};
    // Without a closing quote the name ends at the line break, so nothing from the second line is
    // drawn in.
    QTest::newRow("no closing quote: rest of the line")
        << std::optional(QStringLiteral("1) X \"Developer ID Application: Open Name (T1)\n2) done\n"))
        << QStringList{"Open Name (T1)"} << QStringList{};
    QTest::newRow("empty name skipped")
        << std::optional(QStringLiteral("1) X \"Developer ID Application: \"\n")) << QStringList{placeholder}
        << QStringList{};
    QTest::newRow("no trailing newline, blank lines")
        << std::optional(QStringLiteral("\n\n") + carlApp) << QStringList{"Carl Slater (D89E59Y3DZ)"}
        << QStringList{};
}

void TestIdentities::parsing()
{
    QFETCH(OptionalText, output);
    const SigningIdentityLists lists = parseSigningIdentities(output);
    QTEST(lists.identities, "identities");
    QTEST(lists.installerIdentities, "installerIdentities");
}

void TestIdentities::sampledThroughSecurity()
{
    // Has to exist before the sampling call and outlive it, since the script that answers for the
    // tool is placed under this root.
    TemporarySystemRoot root;
    // Answers only the exact command line the application sends.
    QVERIFY(root.addTool(QStringLiteral("/usr/bin/security"),
        "[ \"$*\" = 'find-identity -v' ] || exit 2\n"
        "cat <<'END'\n"
            + listing({carlApp, carlInstaller, otherApp}, 3).toUtf8()
            + "END\n"
              "echo 'a warning' >&2\n"));
    const SigningIdentityLists lists = sampleCodesignIdentities();
    QCOMPARE(lists.identities, (QStringList{"Carl Slater (D89E59Y3DZ)", "Ana  María O'Neil (TEAM 12)"}));
    QCOMPARE(lists.installerIdentities, QStringList{"Carl Slater (D89E59Y3DZ)"});
}

void TestIdentities::securityMissing()
{
    TemporarySystemRoot root;
    // The tool is present here but fails: it writes to standard error alone and exits with 1. The
    // result has to match the "no output" row, with the placeholder for applications and an empty
    // installer list.
    QVERIFY(root.addTool(QStringLiteral("/usr/bin/security"), "echo 'security: broken' >&2; exit 1\n"));
    const SigningIdentityLists lists = sampleCodesignIdentities();
    QCOMPARE(lists.identities, QStringList{noIdentitiesPlaceholder});
    QVERIFY(lists.installerIdentities.isEmpty());
}

// Parsing and running a tool need no GUI, so a core application object is enough.
QTEST_GUILESS_MAIN(TestIdentities)
#include "tst_identities.moc"
