/*
 * Checks the saved starting values of a document window and the catalogue of settings keys against
 * expectation tables kept in the test itself. The write, read and remove tests share one Defaults
 * object, which init() builds anew on a property list in a temporary directory, with the
 * registered values loaded. Values pass from a DocumentDefaultValues through write() into that
 * store, and on to its file, then back through read(). Keys that were never saved fall back to
 * what was registered, or to no value at all for texts. The data-driven tests at the end cover
 * choosing a popup entry from a saved title and bounding the polling delay.
 */
#include "job/DocumentDefaults.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

// A window whose every value differs from the factory state.
DocumentDefaultValues everythingChanged()
{
    DocumentDefaultValues values;
    values.text(TextRole::providerNameField) = QStringLiteral("TEAM123");
    values.text(TextRole::appleIDField) = QStringLiteral("dev@example.com");
    values.text(TextRole::identitiesPopupTitle) = QStringLiteral("Developer ID Application: Jane (TEAM123)");
    values.text(TextRole::appPassField) = QStringLiteral("AC_PASSWORD");
    values.text(TextRole::dropDMGConfigsPopupTitle) = QStringLiteral("Release");
    values.box(Box::useDiskImage) = true;
    values.box(Box::useDropDMG) = true;
    // This box and disableLibCheckbox start on, so they are switched off here, while the other
    // boxes start off and are switched on. A box left at its starting state could not show whether
    // write() and read() really carried it.
    values.box(Box::eventsCheckbox) = false;
    values.box(Box::calendarsCheckbox) = true;
    values.box(Box::audioCheckbox) = true;
    values.box(Box::cameraCheckbox) = true;
    values.box(Box::locationCheckbox) = true;
    values.box(Box::photosCheckbox) = true;
    values.box(Box::addressBookCheckbox) = true;
    values.box(Box::disableLibCheckbox) = false;
    values.box(Box::allowJITCheckbox) = true;
    values.box(Box::allowUnsignedExecMemCheckbox) = true;
    values.box(Box::allowDYLDEnvCheckbox) = true;
    values.box(Box::disableMemProtectionCheckbox) = true;
    values.box(Box::isDebugToolCheckbox) = true;
    values.box(Box::dontClearCheckbox) = true;
    values.box(Box::dontSignEnclosuresCheckbox) = true;
    return values;
}

// The two tables below are written from the settings reference, not from the code's own tables.
// Registered application settings, in the order of registration, with their values and types.
const QList<std::pair<QString, QVariant>> registeredSettingsTable{
    {QStringLiteral("allowAppleEvents"), true},
    {QStringLiteral("pollingDelay"), 30.0},
    {QStringLiteral("dontClearLogEachTime"), false},
    {QStringLiteral("dontSignEnclosures"), false},
    {QStringLiteral("allowFrameworks"), true},
    {QStringLiteral("prefCodesignDeep"), false},
    {QStringLiteral("prefCodesignForce"), true},
    {QStringLiteral("logFontSize"), qint64(12)},
    {QStringLiteral("userInfoShowWhenActive"), true},
    {QStringLiteral("detailedLogToFile"), true},
    {QStringLiteral("prefDoPostCodesignCheck"), false},
    {QStringLiteral("preferXcodeAltool"), true},
    {QStringLiteral("prefRetryLimitFor239Failure"), qint64(1000)},
};

// Document defaults, in the order of writing and of removal.
const QStringList documentDefaultKeyTable{QStringLiteral("providerNameValue"), QStringLiteral("appleIDValue"),
    QStringLiteral("lastUsedIdentity"), QStringLiteral("appPassValue"), QStringLiteral("createDiskImage"),
    QStringLiteral("useDropDMGForImages"), QStringLiteral("dropDMGConfigName"),
    QStringLiteral("allowAppleEvents"), QStringLiteral("allowCalendars"), QStringLiteral("allowAudio"),
    QStringLiteral("allowCamera"), QStringLiteral("allowLocation"), QStringLiteral("allowPhotos"),
    QStringLiteral("allowAddressBook"), QStringLiteral("allowFrameworks"), QStringLiteral("allowJITCode"),
    QStringLiteral("allowUnsignedExecMem"), QStringLiteral("allowDYLDEnvVariables"),
    QStringLiteral("disableMemProtection"), QStringLiteral("isDebuggingTool"),
    QStringLiteral("dontClearLogEachTime"), QStringLiteral("dontSignEnclosures")};

// The notary service's settings, after the document defaults, with what they read as when unset.
const QList<std::pair<QString, QVariant>> notaryServiceTable{
    {QStringLiteral("notaryService"), QStringLiteral("automatic")},
    {QStringLiteral("apiIssuerID"), QString()}, {QStringLiteral("apiKeyID"), QString()},
    {QStringLiteral("apiKeyFile"), QString()}, {QStringLiteral("notarytoolProfile"), QString()},
    {QStringLiteral("notaryAPIBaseURL"), QString()}, {QStringLiteral("notaryUploadBaseURL"), QString()}};

// The waits and checks around a submission: what each reads as while unset.
const QList<std::pair<QString, QVariant>> submissionChecksTable{
    {QStringLiteral("staplerRetryCount"), qint64(5)}, {QStringLiteral("staplerRetryDelay"), qint64(30)},
    {QStringLiteral("notarizationDeadline"), qint64(7200)}, {QStringLiteral("notaryWarningsFail"), false},
    {QStringLiteral("allowDuplicateUploads"), false}};

// The subset of the document keys stored as strings; the tests take the other document keys to be
// booleans. A new text key has to be added here as well as to the table above, or it is expected
// to be a boolean.
const QStringList textKeys{QStringLiteral("providerNameValue"), QStringLiteral("appleIDValue"),
    QStringLiteral("lastUsedIdentity"), QStringLiteral("appPassValue"), QStringLiteral("dropDMGConfigName")};

// Keeps the order of the table, so comparing two results checks the order of the keys as well as
// their presence.
QStringList keysOf(const QList<std::pair<QString, QVariant>> &settings)
{
    QStringList keys;
    for (const auto &setting : settings)
        keys.append(setting.first);
    return keys;
}

} // namespace

// Qt Test runs init() before each test function, and before each row of the data-driven ones.
// registrationRunsOnce() depends on state that lasts for the whole process: it expects its own
// call of registerApplicationSettings() to be the first, so no other test here may call that
// function.
class TestDocumentDefaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void registrationRunsOnce();
    void catalogueHoldsEveryKeyRead();
    void writesTheKeysInTableOrder();
    void absentTextsAreWrittenAsEmptyText();
    void newWindowGetsTheSavedValues();
    void resetFallsBackToRegisteredValues();
    void identityToSelect_data();
    void identityToSelect();
    void dropDMGConfigToSelect_data();
    void dropDMGConfigToSelect();
    void pollingDelayIsClamped_data();
    void pollingDelayIsClamped();

private:
    // Declared before m_defaults so that it is destroyed after it: the directory must outlast the
    // object whose file lies inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;
};

void TestDocumentDefaults::init()
{
    // A new directory for each run means that keys saved by one test or data row cannot show up in
    // the next.
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<Defaults>(m_dir->filePath(QStringLiteral("org.kestrane.Kestrane.plist")));
    // Registers on the object directly instead of through registerApplicationSettings(), which
    // works once per process. Going through that function would leave later tests without
    // registered values and would break registrationRunsOnce().
    m_defaults->registerDefaults(SettingsKeys::registeredSettings());
}

void TestDocumentDefaults::registrationRunsOnce()
{
    Defaults first(m_dir->filePath(QStringLiteral("first.plist")));
    QVERIFY(DocumentDefaults::registerApplicationSettings(first));
    QCOMPARE(keysOf(SettingsKeys::registeredSettings()), keysOf(registeredSettingsTable));
    for (const auto &[key, value] : registeredSettingsTable) {
        QCOMPARE(first.value(key), value);
        // QVariant compares numbers by value, so 12 and 12.0 count as equal above. The type is
        // checked separately because it decides how a setting is stored.
        QVERIFY2(first.value(key).typeId() == value.typeId(), qPrintable(key));
        // A registered value can be read, yet contains() reports only what was saved.
        QVERIFY(!first.contains(key));
    }

    Defaults second(m_dir->filePath(QStringLiteral("second.plist")));
    // The refusal holds for the process and not for one object: a different Defaults on a
    // different file is turned down too, and the invalid value below shows that nothing was
    // registered on it.
    QVERIFY(!DocumentDefaults::registerApplicationSettings(second));
    QVERIFY(!second.value(SettingsKeys::pollingDelay).isValid());
}

// The catalogue (what kestrane-defaults keys lists) names exactly the keys registered and saved,
// each with the type it is stored as and the value an unset key gives.
void TestDocumentDefaults::catalogueHoldsEveryKeyRead()
{
    QStringList expectedKeys = keysOf(registeredSettingsTable);
    for (const QString &key : documentDefaultKeyTable) {
        // Four document keys are registered settings too: allowAppleEvents, allowFrameworks,
        // dontClearLogEachTime and dontSignEnclosures. They keep their earlier place and are not
        // listed twice, so 13 registered and 22 document keys give 31, and the two tables below
        // bring the total to 43.
        if (!expectedKeys.contains(key))
            expectedKeys.append(key);
    }
    expectedKeys += keysOf(notaryServiceTable);
    expectedKeys += keysOf(submissionChecksTable);
    QStringList keys;
    for (const SettingsKeys::Setting &setting : SettingsKeys::catalogue()) {
        keys.append(setting.key);
        QVERIFY2(!setting.meaning.isEmpty(), qPrintable(setting.key));
        const auto registered = std::find_if(registeredSettingsTable.begin(), registeredSettingsTable.end(),
            [&](const auto &entry) { return entry.first == setting.key; });
        QCOMPARE(setting.registered, registered != registeredSettingsTable.end());
        const auto notary = std::find_if(notaryServiceTable.begin(), notaryServiceTable.end(),
            [&](const auto &entry) { return entry.first == setting.key; });
        const auto check = std::find_if(submissionChecksTable.begin(), submissionChecksTable.end(),
            [&](const auto &entry) { return entry.first == setting.key; });
        // Registered settings must be tested first. allowAppleEvents is also a document box, and
        // in the last branch it would be expected to default to false although it is registered as
        // true.
        if (setting.registered) {
            QCOMPARE(setting.defaultValue, registered->second);
        } else if (check != submissionChecksTable.end()) {
            QCOMPARE(setting.defaultValue, check->second);
        } else if (notary != notaryServiceTable.end()) {
            QCOMPARE(setting.type, SettingsKeys::SettingType::String);
            QCOMPARE(setting.defaultValue, notary->second);
        } else if (textKeys.contains(setting.key)) {
            QCOMPARE(setting.type, SettingsKeys::SettingType::String);
            QCOMPARE(setting.defaultValue, QVariant(QString()));
        } else {
            QCOMPARE(setting.type, SettingsKeys::SettingType::Boolean);
            QCOMPARE(setting.defaultValue, QVariant(false)); // every box not registered starts off
        }
        // Compares addresses, so the lookup has to return the catalogue's own entry and not a
        // copy. A key listed twice would fail here for one of its two entries.
        QCOMPARE(SettingsKeys::settingFor(setting.key), &setting);
    }
    QCOMPARE(keys, expectedKeys);
    QCOMPARE(SettingsKeys::settingFor(QStringLiteral("AEAppleID")), nullptr);
    // The loop's comparison of values would accept 30 for 30.0, so the declared types are checked
    // by name. The list comparison above ends the test on a mismatch, so both lookups are known to
    // find an entry.
    QCOMPARE(SettingsKeys::settingFor(SettingsKeys::pollingDelay)->type, SettingsKeys::SettingType::Real);
    QCOMPARE(SettingsKeys::settingFor(SettingsKeys::logFontSize)->type, SettingsKeys::SettingType::Integer);
}

void TestDocumentDefaults::writesTheKeysInTableOrder()
{
    QVERIFY(
        m_defaults->setValue(SettingsKeys::logFontSize, qint64(14))); // an application setting before them
    const Result<void> written = DocumentDefaults::write(*m_defaults, everythingChanged());
    QVERIFY2(written, qPrintable(written.error()));
    // The setting saved first stays first and the document keys follow, which shows that keys()
    // reports the order of writing.
    QCOMPARE(m_defaults->keys(), QStringList{QStringLiteral("logFontSize")} + documentDefaultKeyTable);

    // Texts are strings and boxes booleans, in the file as well.
    const Result<PropertyList> file = PropertyList::readFile(m_defaults->filePath());
    QVERIFY(file.ok());
    QCOMPARE(file->keys(), m_defaults->keys());
    for (const QString &key : documentDefaultKeyTable) {
        const PropertyList::Type expected =
            textKeys.contains(key) ? PropertyList::Type::String : PropertyList::Type::Boolean;
        QVERIFY2(file->value(key).type() == expected, qPrintable(key));
    }
    QCOMPARE(file->value(SettingsKeys::appleIDValue).toString(), QStringLiteral("dev@example.com"));
    // A box that is off is written as false and not left out. Without the key, the registered true
    // would switch it on again in the next window.
    QCOMPARE(file->value(SettingsKeys::allowAppleEvents).toBool(), false);
    QCOMPARE(file->value(SettingsKeys::dontSignEnclosures).toBool(), true);
}

void TestDocumentDefaults::absentTextsAreWrittenAsEmptyText()
{
    DocumentDefaultValues values; // an empty Apple ID field, no identity, no DropDMG configuration
    // This text is present but empty, while the others hold no value; both kinds must end up as
    // empty text.
    values.text(TextRole::appleIDField) = QString();
    QVERIFY(DocumentDefaults::write(*m_defaults, values));
    for (const QString &key : textKeys) {
        QVERIFY2(m_defaults->contains(key), qPrintable(key));
        QCOMPARE(m_defaults->value(key), QVariant(QString()));
    }
    // A new window then shows empty fields, not the absence of a saved value.
    const DocumentDefaultValues read = DocumentDefaults::read(*m_defaults);
    // An optional holding an empty string differs from an empty optional. The round trip is
    // therefore not exact for texts: providerNameField went in with no value and comes back as
    // empty text.
    QCOMPARE(read.text(TextRole::appleIDField), std::optional<QString>(QString()));
    QCOMPARE(read.text(TextRole::providerNameField), std::optional<QString>(QString()));
}

void TestDocumentDefaults::newWindowGetsTheSavedValues()
{
    // Nothing is saved yet, so the boxes come from the values registered in init(). The starting
    // states built into DocumentDefaultValues must agree with the registered ones, or this
    // comparison fails.
    QCOMPARE(DocumentDefaults::read(*m_defaults), DocumentDefaultValues{});
    QVERIFY(DocumentDefaults::write(*m_defaults, everythingChanged()));
    QCOMPARE(DocumentDefaults::read(*m_defaults), everythingChanged());
    // And after a restart of the application.
    Defaults restarted(m_defaults->filePath());
    // Registered values belong to the object and are not in its file, so a new one needs them
    // again. The saved values must still win: allowAppleEvents is registered as true but was saved
    // as false.
    restarted.registerDefaults(SettingsKeys::registeredSettings());
    QCOMPARE(DocumentDefaults::read(restarted), everythingChanged());
}

void TestDocumentDefaults::resetFallsBackToRegisteredValues()
{
    QVERIFY(m_defaults->setValue(SettingsKeys::pollingDelay, 60.0));
    QVERIFY(DocumentDefaults::write(*m_defaults, everythingChanged()));
    const Result<void> removed = DocumentDefaults::remove(*m_defaults);
    QVERIFY2(removed, qPrintable(removed.error()));
    QCOMPARE(m_defaults->keys(), QStringList{SettingsKeys::pollingDelay}); // other settings stay

    const DocumentDefaultValues read = DocumentDefaults::read(*m_defaults);
    QCOMPARE(read, DocumentDefaultValues{});
    // Saved as false above, so true can only come from the registered value once the key is gone.
    QVERIFY(read.box(Box::eventsCheckbox));
    QVERIFY(read.box(Box::disableLibCheckbox));
    QVERIFY(!read.box(Box::dontClearCheckbox));
    QVERIFY(!read.box(Box::dontSignEnclosuresCheckbox));
    QVERIFY(!read.box(Box::useDiskImage));
    // Removal leaves no value here, unlike writing an empty field, because text keys have no
    // registered value to fall back to.
    QVERIFY(!read.text(TextRole::appleIDField).has_value());

    QVERIFY(DocumentDefaults::remove(*m_defaults)); // removing again changes nothing
    QCOMPARE(m_defaults->keys(), QStringList{SettingsKeys::pollingDelay});
}

void TestDocumentDefaults::identityToSelect_data()
{
    QTest::addColumn<std::optional<QString>>("saved");
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<std::optional<QString>>("selected");
    const QString a = QStringLiteral("Developer ID Application: A (AAA)");
    const QString b = QStringLiteral("Developer ID Application: B (BBB)");
    QTest::newRow("listed among two") << std::optional(b) << QStringList{a, b} << std::optional(b);
    QTest::newRow("no longer listed")
        << std::optional(QStringLiteral("Gone")) << QStringList{a, b} << std::optional<QString>();
    // With a single identity in the list nothing is returned, even though it matches the saved
    // one.
    QTest::newRow("only one listed") << std::optional(a) << QStringList{a} << std::optional<QString>();
    QTest::newRow("nothing saved") << std::optional<QString>() << QStringList{a, b}
                                   << std::optional<QString>();
    // write() stores empty text for a window without an identity, so this must give the same
    // result as nothing saved.
    QTest::newRow("empty text saved")
        << std::optional(QString()) << QStringList{a, b} << std::optional<QString>();
}

void TestDocumentDefaults::identityToSelect()
{
    QFETCH(std::optional<QString>, saved);
    QFETCH(QStringList, identities);
    DocumentDefaultValues values;
    values.text(TextRole::identitiesPopupTitle) = saved;
    // Compares the result with the "selected" column of the current row; an empty optional there
    // means no entry is chosen.
    QTEST(DocumentDefaults::identityToSelect(values, identities), "selected");
}

void TestDocumentDefaults::dropDMGConfigToSelect_data()
{
    QTest::addColumn<std::optional<QString>>("saved");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<std::optional<QString>>("selected");
    const QString release = QStringLiteral("Release");
    // Unlike the identities, a list of one is enough for a match here.
    QTest::newRow("offered") << std::optional(release) << QStringList{release} << std::optional(release);
    QTest::newRow("no longer offered")
        << std::optional(release) << QStringList{QStringLiteral("Beta")} << std::optional<QString>();
    QTest::newRow("nothing saved") << std::optional<QString>() << QStringList{release}
                                   << std::optional<QString>();
}

void TestDocumentDefaults::dropDMGConfigToSelect()
{
    QFETCH(std::optional<QString>, saved);
    QFETCH(QStringList, known);
    DocumentDefaultValues values;
    values.text(TextRole::dropDMGConfigsPopupTitle) = saved;
    QTEST(DocumentDefaults::dropDMGConfigToSelect(values, known), "selected");
}

void TestDocumentDefaults::pollingDelayIsClamped_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("used");
    const double infinity = std::numeric_limits<double>::infinity();
    // An invalid variant stands for a missing setting, and the result is the registered 30. The
    // other rows fix the bounds at 20 and 300, both included.
    QTest::newRow("unset") << QVariant() << 30.0;
    QTest::newRow("5 written directly") << QVariant(5.0) << 20.0;
    QTest::newRow("1000 written directly") << QVariant(1000.0) << 300.0;
    QTest::newRow("integer 5") << QVariant(qint64(5)) << 20.0;
    QTest::newRow("in range") << QVariant(45.5) << 45.5;
    QTest::newRow("lower bound") << QVariant(20.0) << 20.0;
    QTest::newRow("upper bound") << QVariant(300.0) << 300.0;
    QTest::newRow("negative") << QVariant(-3.0) << 20.0;
    // Text is read as a number before it is bounded: "1000" becomes 1000 and is then cut to 300.
    QTest::newRow("text") << QVariant(QStringLiteral("1000")) << 300.0;
    // NaN compares false with both bounds, so a plain range check would let it through; 30 is
    // expected instead. The infinities do compare, and end at the nearer bound.
    QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 30.0;
    QTest::newRow("infinity") << QVariant(infinity) << 300.0;
    QTest::newRow("minus infinity") << QVariant(-infinity) << 20.0;
}

void TestDocumentDefaults::pollingDelayIsClamped()
{
    QFETCH(QVariant, stored);
    QVERIFY(m_defaults->setValue(SettingsKeys::pollingDelay, stored));
    // The value goes through the store first, so the integer and text rows also test the
    // conversion in realValue(), not just the bounding.
    QTEST(SettingsKeys::clampedPollingDelay(m_defaults->realValue(SettingsKeys::pollingDelay)), "used");
}

// Runs with a QCoreApplication and needs no display. The include after it brings in the
// meta-object code, which is required because the Q_OBJECT class is declared in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDocumentDefaults)
#include "tst_documentdefaults.moc"
