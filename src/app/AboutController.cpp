#include "AboutController.h"

#include "gui/ApplicationInfo.h"
#include "gui/SystemAppearance.h"
#include "ui_About.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

namespace {

// Returned by reference so that instance() can store a new panel in it. The QPointer turns null
// when the panel is destroyed, and the next instance() call then makes another.
QPointer<AboutController> &sharedInstance()
{
    static QPointer<AboutController> controller;
    return controller;
}

const QString creditsResource = QStringLiteral(":/resources/Credits.html");

// Grey levels from 0 (black) to 1 (white). In both appearances the title contrasts more with the
// background than the version does: 0.8 against 0.65 on dark, 0.298 against 0.4 on light.
constexpr double darkTitleLevel = 0.8;
constexpr double darkVersionLevel = 0.65;
constexpr double lightTitleLevel = 0.298;
constexpr double lightVersionLevel = 0.4;

QColor grey(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
}

void setTextColour(QWidget *view, const QColor &colour)
{
    // Qt's labels draw with WindowText and its text editors with Text, so setting both roles
    // covers either kind of view.
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    view->setPalette(palette);
}

} // namespace

AboutController *AboutController::instance()
{
    QPointer<AboutController> &controller = sharedInstance();
    if (!controller)
        controller = new AboutController;
    return controller;
}

AboutController::AboutController()
    : QWidget(nullptr, Qt::Dialog)
    , m_ui(std::make_unique<Ui::About>())
    , m_appearance(new SystemAppearance(this))
{
    // Closing only hides the panel, so the next doShowAboutPanel() shows the same object again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("aboutPanel"));
    m_ui->setupUi(this);
    windowDidLoad();
}

// Defined here because the unique_ptr needs the complete Ui::About, which the header only
// declares.
AboutController::~AboutController() = default;

void AboutController::doShowAboutPanel()
{
    AboutController *panel = instance();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

QString AboutController::versionLine(const QString &shortVersion, const QString &bundleVersion,
    const QString &compilerDate, const QString &architecture)
{
    const QDate date = ApplicationInfo::parseCompilerDate(compilerDate);
    // A build date that cannot be parsed is shown as it came.
    const QString dateText = date.isValid() ? longDate(QLocale(), date) : compilerDate;
    return QStringLiteral("v%1 (%2) %3, %4").arg(shortVersion, bundleVersion, dateText, architecture);
}

QString AboutController::longDate(const QLocale &locale, QDate date)
{
    // The locale's long date style names the weekday; a Mac's long date does not.
    static const QRegularExpression weekday(QStringLiteral("^dddd[,\\s]*|[,\\s]*dddd"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy". A leading weekday goes with the separators
    // after it, a later one with those before it.
    format.remove(weekday);
    return locale.toString(date, format.trimmed());
}

AboutController::Colours AboutController::coloursFor(bool dark)
{
    if (dark)
        return {grey(darkTitleLevel), grey(darkVersionLevel)};
    return {grey(lightTitleLevel), grey(lightVersionLevel)};
}

void AboutController::appearanceDidChange()
{
    // The panel's own background decides: a desktop may ask for dark while Qt's palette stays
    // light, and light text on it would be unreadable.
    const Colours colours = coloursFor(SystemAppearance::isDark(palette()));
    setTextColour(m_ui->mTitleView, colours.titleAndCopyright);
    setTextColour(m_ui->mCopyrightView, colours.titleAndCopyright);
    setTextColour(m_ui->mVersionView, colours.version);
}

void AboutController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Palette events can arrive before the panel is set up, hence the m_loaded test. Colouring the
    // child views does not change the panel's own palette, so this does not call itself again.
    if (event->type() == QEvent::PaletteChange && m_loaded)
        appearanceDidChange();
}

void AboutController::windowDidLoad()
{
    for (const QKeySequence &keys : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    // The size must be settled first, since the centring below uses it.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    _showUserInfo();
    connect(m_appearance, &SystemAppearance::changed, this, &AboutController::appearanceDidChange);
    loadCredits();
    m_loaded = true;
    appearanceDidChange();
}

void AboutController::_showUserInfo()
{
    m_ui->mVersionView->setText(versionLine(ApplicationInfo::shortVersion(), ApplicationInfo::bundleVersion(),
        ApplicationInfo::buildDateText(), ApplicationInfo::architectureText()));
    m_ui->mCopyrightView->setText(ApplicationInfo::copyright());
}

void AboutController::loadCredits()
{
    QFile credits(creditsResource);
    // If the resource cannot be opened, the credits view keeps what the form gave it.
    if (credits.open(QIODevice::ReadOnly))
        m_ui->mCreditsView->setHtml(QString::fromUtf8(credits.readAll()));
}
