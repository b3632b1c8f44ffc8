#pragma once

#include <QByteArray>
#include <QString>

// libplist trusts its input more than a reader of outside files may: a deeply nested XML list
// exhausts its stack, and a binary list whose objects share children expands into an
// exponentially large tree. These checks run before libplist sees the bytes.
namespace PlistInputGuard {

inline constexpr int maximumDepth = 512;
// Far beyond any information list, settings file or entitlements the application reads.
inline constexpr qint64 maximumNodes = 1 << 20;
inline constexpr qint64 maximumInputSize = qint64(32) << 20;

// An empty text when the bytes are safe to hand over, else the reason they are refused.
QString checkXml(const QByteArray &bytes);
QString checkBinary(const QByteArray &bytes);

} // namespace PlistInputGuard
