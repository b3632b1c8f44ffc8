#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Fetches the whole document at a web address (http, https or file), blocking the calling
// background thread. Absent when the address is not valid or the fetch fails.
std::optional<QByteArray> fetchDocument(const QString &address);
