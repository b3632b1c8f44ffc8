#pragma once

#include <QColor>
#include <QDate>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class About;
}
class SystemAppearance;

// The About panel: one per run of the application, made on first use and kept.
class AboutController final : public QWidget {
    Q_OBJECT

public:
    // The shared panel, made on the first call; forgotten when it is destroyed.
    static AboutController *instance();
    ~AboutController() override;

    // Shows the panel in front (the About menu command).
    static void doShowAboutPanel();

    // "v1.0.0 (100) 8 December 2026, 64-bit Intel"
    static QString versionLine(const QString &shortVersion, const QString &bundleVersion,
        const QString &compilerDate, const QString &architecture);

    // The locale's long date without the weekday ("December 18, 2026").
    static QString longDate(const QLocale &locale, QDate date);

    struct Colours {
        QColor titleAndCopyright;
        QColor version;
    };
    static Colours coloursFor(bool dark);

    // Applies the colours of the current appearance.
    void appearanceDidChange();

protected:
    void changeEvent(QEvent *event) override;

private:
    AboutController();
    void windowDidLoad();
    void _showUserInfo();
    void loadCredits();

    std::unique_ptr<Ui::About> m_ui;
    SystemAppearance *m_appearance;
    bool m_loaded = false;
};
