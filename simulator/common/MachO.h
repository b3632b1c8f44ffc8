#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Mach-O files as far as the simulator needs them: telling a Mach-O file from other files,
// finding its architecture slices (thin or universal), and building small but valid Mach-O
// files for fixtures that the system's `file` classifies like real ones.
namespace MachO {

enum class FileType { Executable, DynamicLibrary, Bundle };

// One architecture's part of a file: the whole file for a thin Mach-O, one fat_arch range for a
// universal one.
struct Slice {
    QString architecture; // "x86_64", "arm64", "arm64e", "i386" or "cpu-N"
    quint32 cpuType = 0;
    quint32 cpuSubtype = 0;
    quint32 fileType = 0; // MH_EXECUTE (2), MH_DYLIB (6), MH_BUNDLE (8), ...
    qint64 offset = 0;
    qint64 size = 0;
    quint32 alignment = 0; // power of two, universal files only

    bool isExecutable() const { return fileType == 2; }
};

struct Layout {
    bool universal = false;
    QList<Slice> slices;
};

// True when the bytes start with a Mach-O or universal magic number (the Java class-file magic,
// which universal binaries share, is told apart by its architecture count).
bool hasMachOMagic(const QByteArray &head);
bool isMachOFile(const QString &path);

// The slices of a Mach-O image; an error for anything that is not one or is truncated.
Result<Layout> parse(const QByteArray &bytes);

QString architectureName(quint32 cpuType, quint32 cpuSubtype);

// Fixture builders. Architectures: "x86_64" or "arm64". The result has a mach header, the
// load commands a linker writes for such a file (segments, symbol table, dylinker and main for an
// executable, dylib id for a library, libSystem), page-aligned segments and some code bytes.
QByteArray buildThin(const QString &architecture, FileType type, const QString &installName = QString());
QByteArray buildUniversal(
    const QStringList &architectures, FileType type, const QString &installName = QString());

// Reassembles a universal file from slice bytes (alignment 2^14 like the linker); used when
// signing changes the size of slices.
QByteArray assembleUniversal(const QList<Slice> &slices, const QList<QByteArray> &sliceBytes);

} // namespace MachO
