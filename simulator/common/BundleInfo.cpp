/*
 * Reads single values from property lists through libplist. Each function parses the whole list
 * anew, and the smart pointer frees the tree on every return path.
 */
#include "BundleInfo.h"

#include <QFile>

#include <memory>
#include <plist/plist.h>

namespace BundleInfo {
namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

PlistPointer parse(const QByteArray &bytes)
{
    plist_t root = nullptr;
    if (!bytes.isEmpty())
        plist_from_memory(bytes.constData(), quint32(bytes.size()), &root);
    // A root of another type is freed and turned into null, so a non-null result can go straight
    // to the dictionary lookups.
    if (root && plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        root = nullptr;
    }
    return PlistPointer(root);
}

} // namespace

std::optional<QString> stringValue(const QString &plistPath, const QString &key)
{
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const PlistPointer root = parse(file.readAll());
    if (!root)
        return std::nullopt;
    // The node still belongs to the tree, so it must not be freed and is valid only while root
    // lives.
    plist_t node = plist_dict_get_item(root.get(), key.toUtf8().constData());
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char *text = nullptr;
    plist_get_string_val(node, &text);
    const QString value = QString::fromUtf8(text);
    // libplist hands out its own copy of the string, which the caller must free once it has been
    // converted.
    free(text);
    return value;
}

bool hasTrueValue(const QByteArray &plistBytes, const QString &key)
{
    const PlistPointer root = parse(plistBytes);
    if (!root)
        return false;
    plist_t node = plist_dict_get_item(root.get(), key.toUtf8().constData());
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return false;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

bool isDictionaryList(const QByteArray &plistBytes)
{
    return parse(plistBytes) != nullptr;
}

} // namespace BundleInfo
