#pragma once

#include <QFileDialog>
#include <QUrl>

#include <functional>

// A non-native file dialog whose items can be disabled one by one (shown greyed and refused on
// acceptance), as an open panel's shouldEnableURL filter asks.
//
// On Linux an application bundle is a plain folder. As a macOS open panel does, the dialog takes a
// folder with a bundle's extension as one file: opening it (button or double click) chooses it
// instead of entering it, unless packages are to be treated as folders. When folders may be
// chosen too, the Open button chooses the selected folder and a double click enters it.
class FilteredFileDialog final : public QFileDialog {
public:
    using Filter = std::function<bool(const QUrl &)>;

    FilteredFileDialog(QWidget *parent, Filter filter);

    bool isEnabled(const QUrl &url) const;
    void setPackagesAsFiles(bool asFiles) { m_packagesAsFiles = asFiles; }
    void setFoldersChoosable(bool choosable) { m_foldersChoosable = choosable; }
    // What was chosen: the selection, or the bundle or folder taken as it is.
    QList<QUrl> chosenUrls() const { return m_chosen.isEmpty() ? selectedUrls() : m_chosen; }

    static bool isPackage(const QString &path);

    void accept() override;

private:
    void choose(const QList<QUrl> &urls);
    void enteredFolder(const QString &path);

    Filter m_filter;
    bool m_packagesAsFiles = true;
    bool m_foldersChoosable = false;
    QString m_lastFolder;
    QList<QUrl> m_chosen;
};
