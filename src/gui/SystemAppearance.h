#pragma once

#include <QDBusMessage>
#include <QObject>

// Whether the desktop asks for a dark or a light appearance: the freedesktop portal's
// "color-scheme" setting, followed live, or the lightness of the application palette where no
// portal answers.
class SystemAppearance final : public QObject {
    Q_OBJECT

public:
    explicit SystemAppearance(QObject *parent = nullptr);

    bool isDark() const { return m_dark; }

    // Maps a portal color-scheme value (0 no preference, 1 dark, 2 light) to dark or not.
    static bool isDarkScheme(uint colorScheme);
    static bool paletteIsDark();
    // Whether text is to be light on this palette's window background.
    static bool isDark(const QPalette &palette);

signals:
    void changed(bool dark);

private slots:
    void settingChanged(const QDBusMessage &message);

private:
    void readPortal();
    void setDark(bool dark);

    bool m_dark;
};
