#include "FilteredFileDialog.h"

#include <QApplication>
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

FilteredFileDialog::FilteredFileDialog(QWidget *parent, Filter filter)
    : QFileDialog(parent)
    , m_filter(std::move(filter))
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    if (m_filter)
        setProxyModel(new DisablingProxyModel(this, this));
}

bool FilteredFileDialog::isEnabled(const QUrl &url) const
{
    return !m_filter || m_filter(url);
}

void FilteredFileDialog::accept()
{
    // A typed name bypasses the greyed list: check the selection again.
    for (const QUrl &url : selectedUrls()) {
        if (!isEnabled(url)) {
            QApplication::beep();
            return;
        }
    }
    QFileDialog::accept();
}
