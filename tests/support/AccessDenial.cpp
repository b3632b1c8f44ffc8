/*
 * Takes access to one path away in two layers and gives it back in reverse. The constructor
 * narrows the mode with chmod, then, for an effective root, switches off two effective
 * capabilities of the calling thread. A step that fails leaves its reason in m_error, and the
 * flags for what was changed tell the destructor what to undo. Capabilities belong to a thread, so
 * the guard must be destroyed on the thread that made it.
 */
#include "AccessDenial.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the capability sets over two 32-bit words, and pid 0 in the header means
    // the calling thread.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

// The raw calls change this thread alone; libcap's and glibc's wrappers are not needed.
bool readCapabilities(Capabilities &capabilities)
{
    return ::syscall(SYS_capget, &capabilities.header, capabilities.data) == 0;
}

bool writeCapabilities(Capabilities &capabilities)
{
    return ::syscall(SYS_capset, &capabilities.header, capabilities.data) == 0;
}

void clearEffective(Capabilities &capabilities, int capability)
{
    capabilities.data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
}

QString systemError(const char *what)
{
    // Reads errno, so it must run straight after the call that failed.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

AccessDenial::AccessDenial(const QString &path, Denied denied)
    : m_path(QFile::encodeName(path))
{
    struct stat info { };
    if (::stat(m_path.constData(), &info) != 0) {
        m_error = systemError("stat");
        return;
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, which chmod
    // does not take.
    m_oldMode = info.st_mode & 07777;
    // For a file of mode 0644, Reading leaves 0200 and Writing leaves 0444.
    const unsigned kept = denied == Denied::Reading ? 07333 : 07555;
    if (::chmod(m_path.constData(), m_oldMode & kept) != 0) {
        m_error = systemError("chmod");
        return;
    }
    m_changedMode = true;
    if (::geteuid() == 0 && !dropCapabilities())
        restoreCapabilities();
}

AccessDenial::~AccessDenial()
{
    restoreCapabilities();
    if (m_changedMode)
        ::chmod(m_path.constData(), m_oldMode);
}

bool AccessDenial::dropCapabilities()
{
    // access() gives root its permitted capabilities back unless setuid fix-ups are off.
    m_oldSecureBits = ::prctl(PR_GET_SECUREBITS);
    if (m_oldSecureBits < 0 || ::prctl(PR_SET_SECUREBITS, m_oldSecureBits | SECBIT_NO_SETUID_FIXUP) != 0) {
        m_error = systemError("securebits");
        return false;
    }
    // Set before the capability calls, so a failure in either still puts the secure bits back.
    m_droppedCapabilities = true;
    Capabilities capabilities;
    if (!readCapabilities(capabilities)) {
        m_error = systemError("capget");
        return false;
    }
    clearEffective(capabilities, CAP_DAC_OVERRIDE);
    clearEffective(capabilities, CAP_DAC_READ_SEARCH);
    if (!writeCapabilities(capabilities)) {
        m_error = systemError("capset");
        return false;
    }
    return true;
}

void AccessDenial::restoreCapabilities()
{
    if (!m_droppedCapabilities)
        return;
    // Cleared first, so the destructor's call does nothing after a failed constructor has already
    // restored.
    m_droppedCapabilities = false;
    Capabilities capabilities;
    if (readCapabilities(capabilities)) {
        // The drop leaves the permitted set whole, which is what allows the effective bits to be
        // raised again.
        for (__user_cap_data_struct &word : capabilities.data)
            word.effective = word.permitted;
        writeCapabilities(capabilities);
    }
    ::prctl(PR_SET_SECUREBITS, m_oldSecureBits);
}
