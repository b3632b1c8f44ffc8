#include "platform/TreeCopy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TreeCopy {

namespace {

// A folder's files beyond this many go to other threads in pieces of this size. Threads making
// files in one folder queue on its lock, but a folder of 20,000 files copied by one thread is no
// faster than cp -a; measured with pieces of 128, 512 and no pieces, 128 was the fastest.
constexpr size_t filesPerPiece = 128;
constexpr unsigned maximumThreads = 8;
constexpr size_t attributeNamesRoom = 4096;
constexpr size_t copyChunk = size_t(1) << 30;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Closes the descriptor when it goes out of scope.
class Descriptor final {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes now, reporting the close's own failure (a delayed write error).
    std::error_code close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? std::error_code() : lastError();
    }

private:
    int m_fd;
};

struct Folder {
    std::string from;
    std::string to;
    struct stat info { };
    Folder *parent = nullptr;
    // Its own listing plus every piece of work inside it that has not ended.
    std::atomic<int> pending{1};
};

struct Work {
    Folder *folder = nullptr;
    std::vector<std::string> files; // empty: list the folder
};

std::error_code copyTimes(int folderFd, const char *name, const struct stat &info, int flags)
{
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    return ::utimensat(folderFd, name, times, flags) == 0 ? std::error_code() : lastError();
}

// Attributes of a namespace we may not write (the system's, a security module's) are left
// behind, as cp -a leaves them; so is every attribute where the copy's file system has none.
bool ignorable(const char *name, int error)
{
    return error == ENOTSUP
        || ((error == EPERM || error == EACCES) && std::string_view(name).rfind("user.", 0) != 0);
}

std::error_code copyAttribute(int from, int to, const char *name)
{
    std::vector<char> value(256);
    for (;;) {
        const ssize_t size = ::fgetxattr(from, name, value.data(), value.size());
        if (size >= 0) {
            if (::fsetxattr(to, name, value.data(), size_t(size), 0) != 0 && !ignorable(name, errno))
                return lastError();
            return {};
        }
        if (errno == ENODATA)
            return {}; // removed meanwhile
        if (errno != ERANGE)
            return ignorable(name, errno) ? std::error_code() : lastError();
        const ssize_t needed = ::fgetxattr(from, name, nullptr, 0);
        if (needed < 0)
            return lastError();
        value.resize(size_t(needed) + 1);
    }
}

// One list call for the usual file that has none.
std::error_code copyAttributes(int from, int to)
{
    std::array<char, attributeNamesRoom> room;
    std::vector<char> large;
    char *names = room.data();
    ssize_t size = ::flistxattr(from, names, room.size());
    while (size < 0 && errno == ERANGE) {
        const ssize_t needed = ::flistxattr(from, nullptr, 0);
        if (needed < 0)
            return lastError();
        large.resize(size_t(needed) + 1);
        names = large.data();
        size = ::flistxattr(from, names, large.size());
    }
    if (size < 0)
        return errno == ENOTSUP ? std::error_code() : lastError();
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        if (const std::error_code error = copyAttribute(from, to, names + at))
            return error;
    }
    return {};
}

std::error_code copyBytesByReading(int from, int to)
{
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count == 0)
            return {};
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(to, buffer.data() + written, size_t(count - written));
            if (step < 0 && errno != EINTR)
                return lastError();
            if (step == 0)
                return std::make_error_code(std::errc::io_error); // would never end otherwise
            written += std::max<ssize_t>(step, 0);
        }
    }
}

// The kernel copies (sharing extents where the file system can); where it cannot between these
// two files, the bytes are read and written.
std::error_code copyBytes(int from, int to, off_t size)
{
    off_t copied = 0;
    while (copied < size) {
        const ssize_t count =
            ::copy_file_range(from, nullptr, to, nullptr, std::min(size_t(size - copied), copyChunk), 0);
        if (count == 0)
            return {}; // the file shrank meanwhile
        if (count > 0) {
            copied += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copyBytesByReading(from, to);
        return lastError();
    }
    return {};
}

class Copier final {
public:
    std::optional<Failure> run(const std::string &from, const std::string &to)
    {
        struct stat info { };
        if (::stat(from.c_str(), &info) != 0)
            return Failure{lastError(), from};
        if (S_ISREG(info.st_mode)) {
            if (const FileError failed = copyFile(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), false);
                failed.error)
                return Failure{failed.error, failed.atSource ? from : to};
            return std::nullopt;
        }
        if (!S_ISDIR(info.st_mode))
            return Failure{std::make_error_code(std::errc::not_supported), from};
        if (::mkdir(to.c_str(), 0700) != 0)
            return Failure{lastError(), to};
        Folder &root = m_folders.emplace_back();
        root.from = from;
        root.to = to;
        root.info = info;
        m_outstanding = 1;
        m_queue.push_back({&root, {}});
        work();
        for (std::thread &helper : m_helpers)
            helper.join();
        return m_failure;
    }

private:
    // Every thread, this one included, takes work until none is left or a failure stops the copy.
    void work()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            ++m_idleThreads;
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_outstanding == 0; });
            --m_idleThreads;
            if (m_outstanding == 0)
                return;
            Work next = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (const std::optional<Failure> failure = perform(next))
                fail(*failure);
            lock.lock();
            if (--m_outstanding == 0)
                m_wake.notify_all();
        }
    }

    void fail(const Failure &failure)
    {
        std::lock_guard lock(m_lock);
        if (!m_failure)
            m_failure = failure;
        m_outstanding -= m_queue.size();
        m_queue.clear();
    }

    bool failed()
    {
        std::lock_guard lock(m_lock);
        return m_failure.has_value();
    }

    // Under no lock. A piece of work inside the folder (its files, or a folder in it to list),
    // which the folder waits for before it is finished.
    void add(Folder &inside, Work piece)
    {
        inside.pending.fetch_add(1);
        std::lock_guard lock(m_lock);
        if (m_failure)
            return; // nothing will be finished now
        m_queue.push_back(std::move(piece));
        ++m_outstanding;
        if (m_idleThreads == 0 && m_helpers.size() + 1 < threadLimit() && startHelper())
            return;
        m_wake.notify_one();
    }

    // Under the lock. False when the system has no thread to give: the threads there are go on.
    bool startHelper()
    {
        try {
            m_helpers.emplace_back([this] { work(); });
            return true;
        } catch (const std::system_error &) {
            return false;
        }
    }

    static unsigned threadLimit()
    {
        return std::min(maximumThreads, std::max(1U, std::thread::hardware_concurrency()));
    }

    Folder &newFolder(Folder &parent, const std::string &name, const struct stat &info)
    {
        std::lock_guard lock(m_lock);
        Folder &folder = m_folders.emplace_back();
        folder.from = parent.from + '/' + name;
        folder.to = parent.to + '/' + name;
        folder.info = info;
        folder.parent = &parent;
        return folder;
    }

    std::optional<Failure> perform(Work &work)
    {
        if (failed())
            return std::nullopt;
        std::optional<Failure> failure =
            work.files.empty() ? list(*work.folder) : copyFiles(*work.folder, work.files);
        if (!failure)
            failure = ended(work.folder);
        return failure;
    }

    // A piece of work inside folder has ended; the last one finishes it, and so on upwards.
    std::optional<Failure> ended(Folder *folder)
    {
        while (folder && folder->pending.fetch_sub(1) == 1) {
            if (::chmod(folder->to.c_str(), folder->info.st_mode & 07777) != 0)
                return Failure{lastError(), folder->to};
            if (const std::error_code error = copyTimes(AT_FDCWD, folder->to.c_str(), folder->info, 0))
                return Failure{error, folder->to};
            folder = folder->parent;
        }
        return std::nullopt;
    }

    static Descriptor openFolder(const std::string &path, bool followLink)
    {
        return Descriptor(
            ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    }

    // Lists the folder: makes its folders (each then listed as work of its own) and links, copies
    // its attributes and its files, handing the files beyond the first piece to other threads.
    std::optional<Failure> list(Folder &folder)
    {
        const bool isRoot = folder.parent == nullptr;
        Descriptor source = openFolder(folder.from, isRoot);
        if (!source.isOpen())
            return Failure{lastError(), folder.from};
        Descriptor target = openFolder(folder.to, false);
        if (!target.isOpen())
            return Failure{lastError(), folder.to};
        if (const std::error_code error = copyAttributes(source.get(), target.get()))
            return Failure{error, folder.to};
        std::vector<std::string> files;
        if (std::optional<Failure> failure = listEntries(folder, source, target.get(), files))
            return failure;
        handOffBeyondFirstPiece(folder, files);
        return copyFilesIn(folder, source.get(), target.get(), files);
    }

    // The files after the first piece go to other threads, so that they start while the listing
    // goes on; the first piece stays with the folder's own thread.
    void handOffBeyondFirstPiece(Folder &folder, std::vector<std::string> &files)
    {
        if (files.size() <= filesPerPiece)
            return;
        const auto first = files.begin() + std::ptrdiff_t(filesPerPiece);
        add(folder,
            {&folder,
                std::vector<std::string>(
                    std::make_move_iterator(first), std::make_move_iterator(files.end()))});
        files.resize(filesPerPiece);
    }

    // The folder's entries, read with one descriptor (closed by closedir, so source gives it up).
    std::optional<Failure> listEntries(
        Folder &folder, Descriptor &source, int target, std::vector<std::string> &files)
    {
        const int listingFd = ::dup(source.get());
        DIR *listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
        if (!listing) {
            if (listingFd >= 0)
                ::close(listingFd);
            return Failure{lastError(), folder.from};
        }
        std::optional<Failure> failure;
        errno = 0;
        // Each thread reads a stream of its own, which readdir allows; only a shared one is unsafe.
        while (const dirent *entry = ::readdir(listing)) { // NOLINT(concurrency-mt-unsafe)
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            failure = placeEntry(folder, source.get(), target, entry, files);
            if (failure)
                break;
            if (files.size() == 2 * filesPerPiece)
                handOffBeyondFirstPiece(folder, files);
            errno = 0;
        }
        if (!failure && errno != 0)
            failure = Failure{lastError(), folder.from};
        ::closedir(listing);
        return failure;
    }

    std::optional<Failure> placeEntry(
        Folder &folder, int source, int target, const dirent *entry, std::vector<std::string> &files)
    {
        const char *name = entry->d_name;
        if (entry->d_type == DT_REG) {
            files.emplace_back(name);
            return std::nullopt;
        }
        struct stat info { };
        if (::fstatat(source, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return Failure{lastError(), folder.from + '/' + name};
        if (S_ISREG(info.st_mode)) {
            files.emplace_back(name);
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode))
            return copyLink(folder, source, target, name, info);
        // Devices, pipes and sockets have no place in a product.
        if (!S_ISDIR(info.st_mode))
            return Failure{std::make_error_code(std::errc::not_supported), folder.from + '/' + name};
        if (::mkdirat(target, name, 0700) != 0)
            return Failure{lastError(), folder.to + '/' + name};
        add(folder, {&newFolder(folder, name, info), {}});
        return std::nullopt;
    }

    static std::optional<Failure> copyLink(
        const Folder &folder, int source, int target, const char *name, const struct stat &info)
    {
        std::vector<char> linkTarget(size_t(std::max<off_t>(info.st_size, 0)) + 2);
        const ssize_t length = ::readlinkat(source, name, linkTarget.data(), linkTarget.size());
        if (length < 0 || size_t(length) >= linkTarget.size())
            return Failure{length < 0 ? lastError() : std::make_error_code(std::errc::file_too_large),
                folder.from + '/' + name};
        linkTarget[size_t(length)] = '\0';
        if (::symlinkat(linkTarget.data(), target, name) != 0)
            return Failure{lastError(), folder.to + '/' + name};
        if (const std::error_code error = copyTimes(target, name, info, AT_SYMLINK_NOFOLLOW))
            return Failure{error, folder.to + '/' + name};
        return std::nullopt;
    }

    std::optional<Failure> copyFiles(Folder &folder, const std::vector<std::string> &files)
    {
        Descriptor source = openFolder(folder.from, folder.parent == nullptr);
        if (!source.isOpen())
            return Failure{lastError(), folder.from};
        Descriptor target = openFolder(folder.to, false);
        if (!target.isOpen())
            return Failure{lastError(), folder.to};
        return copyFilesIn(folder, source.get(), target.get(), files);
    }

    std::optional<Failure> copyFilesIn(
        const Folder &folder, int source, int target, const std::vector<std::string> &files)
    {
        for (const std::string &name : files) {
            if (const FileError failed = copyFile(source, name.c_str(), target, name.c_str(), true);
                failed.error)
                return Failure{failed.error, (failed.atSource ? folder.from : folder.to) + '/' + name};
        }
        return std::nullopt;
    }

    struct FileError {
        std::error_code error;
        bool atSource = false; // the original's side failed, not the copy's
    };

    // One file: its bytes, attributes, mode and times, through one descriptor on each side.
    static FileError copyFile(
        int sourceFolder, const char *sourceName, int targetFolder, const char *targetName, bool noFollow)
    {
        Descriptor from(
            ::openat(sourceFolder, sourceName, O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
        struct stat info { };
        if (!from.isOpen() || ::fstat(from.get(), &info) != 0)
            return {lastError(), true};
        if (!S_ISREG(info.st_mode))
            return {std::make_error_code(std::errc::not_supported), true};
        Descriptor to(::openat(targetFolder, targetName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!to.isOpen())
            return {lastError()};
        std::error_code error = copyBytes(from.get(), to.get(), info.st_size);
        if (!error)
            error = copyAttributes(from.get(), to.get());
        if (!error && ::fchmod(to.get(), info.st_mode & 07777) != 0)
            error = lastError();
        if (!error) {
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            if (::futimens(to.get(), times) != 0)
                error = lastError();
        }
        const std::error_code closed = to.close();
        return {error ? error : closed};
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Work> m_queue;
    std::deque<Folder> m_folders; // stable addresses
    size_t m_outstanding = 0; // queued or running
    std::vector<std::thread> m_helpers;
    unsigned m_idleThreads = 0;
    std::optional<Failure> m_failure;
};

} // namespace

std::optional<Failure> copy(const std::string &from, const std::string &to)
{
    Copier copier;
    return copier.run(from, to);
}

} // namespace TreeCopy
