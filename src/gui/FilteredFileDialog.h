#pragma once

#include <QFileDialog>
#include <QUrl>

#include <functional>

// A non-native file dialog whose items can be disabled one by one (shown greyed and refused on
// acceptance), as an open panel's shouldEnableURL filter asks.
class FilteredFileDialog final : public QFileDialog {
public:
    using Filter = std::function<bool(const QUrl &)>;

    FilteredFileDialog(QWidget *parent, Filter filter);

    bool isEnabled(const QUrl &url) const;

    void accept() override;

private:
    Filter m_filter;
};
