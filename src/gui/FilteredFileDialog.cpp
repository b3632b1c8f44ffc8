#include "FilteredFileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace {

// Keeps every item visible but takes away enabled and selectable from the refused ones.
class DisablingProxyModel final : public QSortFilterProxyModel {
public:
    DisablingProxyModel(QObject *parent, const FilteredFileDialog *dialog)
        : QSortFilterProxyModel(parent)
        , m_dialog(dialog)
    {
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        const QString path = data(index, QFileSystemModel::FilePathRole).toString();
        if (!path.isEmpty() && !m_dialog->isEnabled(QUrl::fromLocalFile(path)))
            flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return flags;
    }

private:
    const FilteredFileDialog *m_dialog;
};

} // namespace

// The extensions of folders that macOS presents as single files.
const QStringList packageExtensions{QStringLiteral("app"), QStringLiteral("plugin"),
    QStringLiteral("fmplugin"), QStringLiteral("bundle"), QStringLiteral("framework"),
    QStringLiteral("appex"), QStringLiteral("xpc"), QStringLiteral("kext")};

FilteredFileDialog::FilteredFileDialog(QWidget *parent, Filter filter)
    : QFileDialog(parent)
    , m_filter(std::move(filter))
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    if (m_filter)
        setProxyModel(new DisablingProxyModel(this, this));
    connect(this, &QFileDialog::directoryEntered, this, &FilteredFileDialog::enteredFolder);
}

bool FilteredFileDialog::isPackage(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && packageExtensions.contains(info.suffix(), Qt::CaseInsensitive);
}

void FilteredFileDialog::choose(const QList<QUrl> &urls)
{
    m_chosen = urls;
    // Not QFileDialog::accept(): that enters a chosen folder instead of taking it.
    done(QDialog::Accepted);
}

void FilteredFileDialog::enteredFolder(const QString &path)
{
    // A double click on a bundle enters it; a panel that takes bundles as files chooses it.
    const QString left = std::exchange(m_lastFolder, path);
    if (!m_packagesAsFiles || !isPackage(path) || result() == QDialog::Accepted)
        return;
    const QUrl url = QUrl::fromLocalFile(path);
    if (!left.isEmpty())
        setDirectory(left);
    if (isEnabled(url))
        choose({url});
    else
        QApplication::beep();
}

bool FilteredFileDialog::isEnabled(const QUrl &url) const
{
    return !m_filter || m_filter(url);
}

void FilteredFileDialog::accept()
{
    const QList<QUrl> selected = selectedUrls();
    // A typed name bypasses the greyed list: check the selection again.
    for (const QUrl &url : selected) {
        if (!isEnabled(url)) {
            QApplication::beep();
            return;
        }
    }
    const bool oneFolder = selected.size() == 1 && QFileInfo(selected.first().toLocalFile()).isDir()
        && QDir(selected.first().toLocalFile()) != directory();
    if (oneFolder
        && (m_foldersChoosable || (m_packagesAsFiles && isPackage(selected.first().toLocalFile())))) {
        choose(selected);
        return;
    }
    QFileDialog::accept();
}
