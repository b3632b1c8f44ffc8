#include "app/AboutController.h"
#include "gui/ApplicationInfo.h"
#include "gui/JobWindows.h"
#include "job/DocumentDefaults.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
constexpr uint preferDark = 1;
constexpr uint preferLight = 2;
} // namespace

// The desktop portal's appearance setting, served on a connection of its own.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(uint scheme)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal")))
        , m_scheme(scheme)
    {
    }
    ~FakePortal() override { QDBusConnection::disconnectFromBus(QStringLiteral("portal")); }

    bool start()
    {
        return m_bus.registerService(portalService)
            && m_bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots);
    }

    void change(uint scheme)
    {
        m_scheme = scheme;
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(m_scheme));
        m_bus.send(signal);
    }

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        Q_UNUSED(nameSpace);
        Q_UNUSED(key);
        // Read wraps the value in one more variant than the signal.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
    }

private:
    QDBusConnection m_bus;
    uint m_scheme;
};

class tst_about : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void versionLine_data();
    void versionLine();
    void compilerDate_data();
    void compilerDate();
    void architecture_data();
    void architecture();
    void panelShowsThisBuild();

    void coloursFollowAppearance();
    void darkDesktopWithLightPalette();
    void longDateWithoutWeekday_data();
    void longDateWithoutWeekday();
    void copyrightOnOneLine();
    void keysClosePanel_data();
    void keysClosePanel();
    void sameWindowTwice();
    void neverListedAsJobWindow();

private:
    static QColor textColour(const char *view);
};

void tst_about::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_about::versionLine_data()
{
    QTest::addColumn<QString>("compilerDate");
    QTest::addColumn<QString>("line");
    QTest::newRow("one-digit day") << "Dec  8 2026"
                                   << "v1.0.0 (100) December 8, 2026, 64-bit ARM";
    QTest::newRow("two-digit day") << "Jan 12 2027"
                                   << "v1.0.0 (100) January 12, 2027, 64-bit ARM";
}

void tst_about::versionLine()
{
    QFETCH(QString, compilerDate);
    QFETCH(QString, line);
    QCOMPARE(AboutController::versionLine(
                 QStringLiteral("1.0.0"), QStringLiteral("100"), compilerDate, QStringLiteral("64-bit ARM")),
        line);
}

void tst_about::compilerDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    QTest::newRow("padded day") << "Dec  8 2026" << QDate(2026, 12, 8);
    QTest::newRow("two-digit day") << "Feb 28 2025" << QDate(2025, 2, 28);
    QTest::newRow("not a date") << "Someday" << QDate();
}

void tst_about::compilerDate()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QCOMPARE(ApplicationInfo::parseCompilerDate(text), date);
}

void tst_about::architecture_data()
{
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<QString>("text");
    QTest::newRow("Intel") << "x86_64"
                           << "64-bit Intel";
    QTest::newRow("ARM") << "arm64"
                         << "64-bit ARM";
}

void tst_about::architecture()
{
    QFETCH(QString, cpu);
    QFETCH(QString, text);
    QCOMPARE(ApplicationInfo::architectureText(cpu), text);
}

void tst_about::panelShowsThisBuild()
{
    auto *version = AboutController::instance()->findChild<QLabel *>(QStringLiteral("mVersionView"));
#if defined(__x86_64__)
    const QString architecture = QStringLiteral("64-bit Intel");
#elif defined(__aarch64__)
    const QString architecture = QStringLiteral("64-bit ARM");
#else
    const QString architecture = ApplicationInfo::architectureText();
#endif
    // The product's own compile date: this test may have been compiled on another day.
    const QDate built = ApplicationInfo::parseCompilerDate(ApplicationInfo::buildDateText());
    QVERIFY(built.isValid());
    QCOMPARE(version->text(),
        QStringLiteral("v%1 (%2) %3, %4")
            .arg(ApplicationInfo::shortVersion(), ApplicationInfo::bundleVersion(),
                AboutController::longDate(QLocale(), built), architecture));
    QVERIFY(!AboutController::instance()
                 ->findChild<QLabel *>(QStringLiteral("mCopyrightView"))
                 ->text()
                 .isEmpty());
    QVERIFY(AboutController::instance()
                ->findChild<QTextBrowser *>(QStringLiteral("mCreditsView"))
                ->toPlainText()
                .contains(QStringLiteral("Kestrane")));
}

QColor tst_about::textColour(const char *view)
{
    auto *label = AboutController::instance()->findChild<QLabel *>(QLatin1String(view));
    return label->palette().color(QPalette::WindowText);
}

void tst_about::coloursFollowAppearance()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus");
    delete AboutController::instance(); // a panel made while the portal runs
    FakePortal portal(preferDark);
    QVERIFY(portal.start());
    AboutController::doShowAboutPanel();
    const auto grey = [](double level) { return QColor::fromRgbF(float(level), float(level), float(level)); };

    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    QApplication::setPalette(dark); // a desktop that follows the appearance
    QTRY_COMPARE(textColour("mTitleView"), grey(0.8));
    QCOMPARE(textColour("mCopyrightView"), grey(0.8));
    QCOMPARE(textColour("mVersionView"), grey(0.65));

    QApplication::setPalette(light);
    portal.change(preferLight);
    QTRY_COMPARE(textColour("mTitleView"), grey(0.298));
    QCOMPARE(textColour("mCopyrightView"), grey(0.298));
    QCOMPARE(textColour("mVersionView"), grey(0.4));

    QApplication::setPalette(dark);
    portal.change(preferDark);
    QTRY_COMPARE(textColour("mVersionView"), grey(0.65));
    QApplication::setPalette(light);
    QTRY_COMPARE(textColour("mVersionView"), grey(0.4));
}

// The portal says dark but Qt's palette stays light: light text there would be unreadable.
void tst_about::darkDesktopWithLightPalette()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus");
    delete AboutController::instance();
    FakePortal portal(preferDark);
    QVERIFY(portal.start());
    AboutController::doShowAboutPanel();
    portal.change(preferDark);
    QTest::qWait(50);
    QCoreApplication::processEvents();
    QCOMPARE(textColour("mTitleView"), QColor::fromRgbF(0.298f, 0.298f, 0.298f));
}

void tst_about::longDateWithoutWeekday_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "December 18, 2026";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "18. Dezember 2026";
    QTest::newRow("fr_FR") << QLocale(QLocale::French, QLocale::France) << "18 d\u00e9cembre 2026";
}

void tst_about::longDateWithoutWeekday()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QCOMPARE(AboutController::longDate(locale, QDate(2026, 12, 18)), expected);
}

void tst_about::copyrightOnOneLine()
{
    AboutController::doShowAboutPanel();
    auto *copyright = AboutController::instance()->findChild<QLabel *>(QStringLiteral("mCopyrightView"));
    QTRY_VERIFY(copyright->isVisible());
    QVERIFY(copyright->width() >= copyright->fontMetrics().horizontalAdvance(copyright->text()));
}

void tst_about::keysClosePanel_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(QKeySequence::Close);
}

void tst_about::keysClosePanel()
{
    QFETCH(QKeySequence, keys);
    AboutController::doShowAboutPanel();
    AboutController *panel = AboutController::instance();
    QVERIFY(QTest::qWaitForWindowActive(panel));
    QTest::keySequence(panel, keys);
    QTRY_VERIFY(!panel->isVisible());
}

void tst_about::sameWindowTwice()
{
    AboutController::doShowAboutPanel();
    AboutController *first = AboutController::instance();
    AboutController::doShowAboutPanel();
    QCOMPARE(AboutController::instance(), first);
    int panels = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        panels += qobject_cast<AboutController *>(window) ? 1 : 0;
    QCOMPARE(panels, 1);
    QVERIFY(first->isVisible());
}

void tst_about::neverListedAsJobWindow()
{
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
    DocumentDefaults::registerApplicationSettings(defaults);
    JobWindows windows(defaults);
    AboutController::doShowAboutPanel();
    QVERIFY(windows.orderedWindows().isEmpty());
    QVERIFY(windows.orderedPseudoDocuments().isEmpty());
    QVERIFY(!windows.frontmostPseudoDocument());

    MainWinController *job = windows.newDocument(JobWindows::separateWindowTag);
    AboutController::instance()->activateWindow();
    QTRY_VERIFY(AboutController::instance()->isActiveWindow());
    QCOMPARE(windows.frontmostPseudoDocument(), job);
    QCOMPARE(windows.allOrderedWindows().size(), 1);
}

QTEST_MAIN(tst_about)
#include "tst_about.moc"
