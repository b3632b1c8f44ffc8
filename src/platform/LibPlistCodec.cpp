/*
 * Turns property list bytes into a PropertyList tree and back by way of libplist's own node tree.
 * Reading strips leading space from XML, asks PlistInputGuard whether the bytes may be parsed,
 * lets libplist parse them, then copies the nodes recursively, with convert calling convertArray
 * and convertDictionary and they calling it back. Writing mirrors this through toNode, newArray
 * and newDictionary before libplist serialises the result. The first failure below a container
 * ends the whole conversion. The libplist tree lives just as long as the call that made it, so
 * values are copied out of it.
 */
#include "platform/LibPlistCodec.h"

#include "platform/PlistInputGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace LibPlistCodec {

namespace {

// Seconds between the Unix epoch and libplist's reference date, 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateMSecs = 978307200000LL;
constexpr qint64 msecsPerSecond = 1000;
constexpr qint64 usecsPerMSec = 1000;

// plist_t is a void pointer, so the owner is a unique_ptr to void. Freeing the root frees its
// whole tree, so child nodes must not get an owner of their own.
struct PlistDeleter {
    void operator()(void *node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistDeleter>;

// For text that libplist allocates with malloc and hands to the caller: dictionary keys and the
// copies made by plist_get_key_val.
struct MallocDeleter {
    void operator()(char *text) const { std::free(text); }
};

Result<PropertyList> failure(const QString &reason)
{
    return Result<PropertyList>::failure(reason);
}

QDateTime dateFrom(plist_t node)
{
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    // libplist splits its time into whole seconds towards zero and the fraction's magnitude: the
    // fraction of a date before the reference date counts backwards.
    const qint64 fraction = qint64(std::llround(double(microseconds) / double(usecsPerMSec)));
    // With seconds -1 and microseconds 500000 the fraction is 500 ms, and the sum is -1000 - 500,
    // so 1.5 seconds before the reference date. Adding the fraction there would give 0.5 seconds
    // before it.
    const qint64 msecs =
        referenceDateMSecs + qint64(seconds) * msecsPerSecond + (seconds < 0 ? -fraction : fraction);
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// libplist keeps dates as 32-bit seconds from its reference date (1933 to 2069): dates beyond
// are written as the nearest it can hold. An invalid date is written as the reference date.
plist_t newDate(const QDateTime &date)
{
    const qint64 relative = date.isValid() ? date.toMSecsSinceEpoch() - referenceDateMSecs : 0;
    qint64 seconds = relative / msecsPerSecond;
    qint64 remainder = relative % msecsPerSecond;
    // C++ division rounds towards zero, but the microseconds passed on must not be negative, so
    // the seconds are rounded down instead. For -1500 ms the division gives -1 and -500, which
    // becomes -2 seconds and +500 ms: the same moment.
    if (remainder < 0) {
        remainder += msecsPerSecond;
        --seconds;
    }
    constexpr qint64 lowest = std::numeric_limits<int32_t>::min();
    constexpr qint64 highest = std::numeric_limits<int32_t>::max();
    // Checked in 64 bits before narrowing, since a cast of a larger value to int32_t would wrap to
    // an unrelated date. A clamped date drops its fraction.
    if (seconds < lowest || seconds > highest)
        return plist_new_date(int32_t(std::clamp(seconds, lowest, highest)), 0);
    return plist_new_date(int32_t(seconds), int32_t(remainder * usecsPerMSec));
}

Result<PropertyList> convert(plist_t node, int depth);

// The iterator, not plist_array_get_item: for an array read from a binary list that walks the
// items from the start each time, so a long array took quadratic time.
Result<PropertyList> convertArray(plist_t node, int depth)
{
    PropertyList array = PropertyList::array();
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    // The iterator is a malloc block of the caller's, and this frees it on the early return as
    // well.
    const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    // Counting the items ends the loop before the iterator runs out. The null element it would
    // then give would be taken by convert for an empty value and fail the whole array.
    for (uint32_t remaining = plist_array_get_size(node); iterator && remaining > 0; --remaining) {
        plist_t element = nullptr;
        plist_array_next_item(node, iterator, &element);
        // The element still belongs to the array, so it is converted but not freed.
        Result<PropertyList> item = convert(element, depth + 1);
        if (!item)
            return item;
        array.append(std::move(item).value());
    }
    return array;
}

Result<PropertyList> convertDictionary(plist_t node, int depth)
{
    PropertyList dictionary = PropertyList::dictionary();
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    while (iterator) {
        char *rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &rawKey, &item);
        // Unlike the item, which stays part of the dictionary, the key is a fresh copy for each
        // entry and has to be freed here.
        const std::unique_ptr<char, MallocDeleter> key(rawKey);
        // A dictionary is walked without a count: a null item marks its end.
        if (!item)
            break;
        Result<PropertyList> value = convert(item, depth + 1);
        if (!value)
            return value;
        dictionary.insert(QString::fromUtf8(key ? key.get() : ""), std::move(value).value());
    }
    return dictionary;
}

Result<PropertyList> convert(plist_t node, int depth)
{
    if (!node)
        return failure(QStringLiteral("the property list holds an empty value"));
    // The root is at depth 0 and each container adds one, so this bounds the recursion, and with
    // it the stack used, whatever shape the parsed tree has.
    if (depth > PlistInputGuard::maximumDepth)
        return failure(QStringLiteral("the property list is nested too deeply"));
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyList(value != 0);
    }
    case PLIST_UINT:
    case PLIST_UID: {
        uint64_t value = 0;
        // Both kinds become a plain integer. PropertyList has no UID type in toNode's switch, so a
        // UID that is read and written again comes out as an integer.
        if (plist_get_node_type(node) == PLIST_UID)
            plist_get_uid_val(node, &value);
        else
            plist_get_uint_val(node, &value);
        return PropertyList(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyList(value);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // A string's text is read in place with its length. A key node has no such pointer here
        // and takes the path below, which copies it up to its terminator.
        const char *text =
            plist_get_node_type(node) == PLIST_STRING ? plist_get_string_ptr(node, &length) : nullptr;
        if (text)
            return PropertyList(QString::fromUtf8(text, qsizetype(length)));
        char *copy = nullptr;
        plist_get_key_val(node, &copy);
        const std::unique_ptr<char, MallocDeleter> owned(copy);
        return PropertyList(QString::fromUtf8(copy ? copy : ""));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        // The bytes belong to the node, so they are copied; the tree is freed when read returns.
        // Empty data is a valid value, not a failure.
        return PropertyList(bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray());
    }
    case PLIST_DATE:
        return PropertyList(dateFrom(node));
    case PLIST_ARRAY:
        return convertArray(node, depth);
    case PLIST_DICT:
        return convertDictionary(node, depth);
    case PLIST_NONE:
        break;
    }
    // Reached for PLIST_NONE and for node types without a case above. One such value makes the
    // whole read fail rather than being dropped.
    return failure(QStringLiteral("the property list holds a value of an unknown type"));
}

plist_t toNode(const PropertyList &value);

plist_t newArray(const PropertyList &value)
{
    plist_t array = plist_new_array();
    for (const PropertyList &item : value.items()) {
        // An item without a type is skipped and leaves no gap: integer 1, an untyped value and
        // integer 2 are written as an array of two. Appending hands the node to the array, so it
        // is not freed here.
        if (plist_t node = toNode(item))
            plist_array_append_item(array, node);
    }
    return array;
}

plist_t newDictionary(const PropertyList &value)
{
    plist_t dictionary = plist_new_dict();
    for (const QString &key : value.keys()) {
        // An untyped value takes its key with it. The dictionary owns the node once it is set.
        if (plist_t node = toNode(value.value(key)))
            plist_dict_set_item(dictionary, key.toUtf8().constData(), node);
    }
    return dictionary;
}

// Values without a type have no form in a property list and are left out.
plist_t toNode(const PropertyList &value)
{
    // The nodes made here have no owner until they are put into a container or, for the root, into
    // write's OwnedPlist.
    switch (value.type()) {
    case PropertyList::Type::None:
        return nullptr;
    case PropertyList::Type::Boolean:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case PropertyList::Type::Integer:
        return plist_new_uint(uint64_t(value.toInteger()));
    case PropertyList::Type::Real:
        return plist_new_real(value.toReal());
    case PropertyList::Type::String:
        return plist_new_string(value.toString().toUtf8().constData());
    case PropertyList::Type::Data: {
        const QByteArray data = value.toData();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case PropertyList::Type::Date:
        return newDate(value.toDate());
    case PropertyList::Type::Array:
        return newArray(value);
    case PropertyList::Type::Dictionary:
        return newDictionary(value);
    }
    return nullptr;
}

bool isBinary(const QByteArray &bytes)
{
    return bytes.startsWith("bplist00");
}

// libplist wants the XML to start at its first tag.
QByteArray withoutLeadingSpace(const QByteArray &bytes)
{
    // Skips a UTF-8 byte order mark first, then white space. Input made of nothing else becomes
    // empty, which read reports as such.
    qsizetype at = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size()
        && (bytes.at(at) == ' ' || bytes.at(at) == '\t' || bytes.at(at) == '\n' || bytes.at(at) == '\r'))
        ++at;
    return at == 0 ? bytes : bytes.mid(at);
}

} // namespace

Result<PropertyList> read(const QByteArray &input)
{
    // Binary input must keep its bytes as they are, so the magic is looked for before anything is
    // stripped.
    const QByteArray bytes = isBinary(input) ? input : withoutLeadingSpace(input);
    if (bytes.isEmpty())
        return failure(QStringLiteral("the property list is empty"));
    // Asked again of the stripped bytes, because libplist will see those: text that has spaces
    // before "bplist00" is checked as binary here. The check comes before parsing so that refused
    // input never reaches libplist.
    const QString refusal =
        isBinary(bytes) ? PlistInputGuard::checkBinary(bytes) : PlistInputGuard::checkXml(bytes);
    if (!refusal.isEmpty())
        return failure(refusal);
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    const OwnedPlist owned(root);
    if (!root) {
        return failure(isBinary(bytes) ? QStringLiteral("not a valid binary property list")
                                       : QStringLiteral("not a valid XML property list"));
    }
    return convert(root, 0);
}

QByteArray write(const PropertyList &value, PropertyList::Format format)
{
    const OwnedPlist root(toNode(value));
    // An untyped value has no node, so the result is empty, as it is when libplist produces no
    // output.
    if (!root)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    const bool xml = format == PropertyList::Format::Xml;
    if (xml)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    const QByteArray result = bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray();
    // The buffer comes from libplist and goes back through the function that matches the format,
    // after its bytes have been copied.
    if (bytes)
        xml ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
    return result;
}

} // namespace LibPlistCodec
