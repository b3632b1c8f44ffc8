#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace FileTree {

namespace {

fs::path pathOf(const QString &path)
{
    return fs::path(path.toStdString());
}

QString describe(const std::error_code &error, const fs::path &path)
{
    return QStringLiteral("%1 (%2, error %3)")
        .arg(QString::fromStdString(error.message()), QString::fromStdString(path.string()))
        .arg(error.value());
}

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// Times go on after the contents, so a folder keeps its own modification time.
std::error_code copyTimes(const struct stat &source, const fs::path &to)
{
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    return {};
}

// A copy in three passes: the folders are made and the links copied while the tree is walked, the
// files' contents are copied next (on several threads for a large tree: the kernel's cost of
// making each file dominates, and it spreads over cores), and the folders get their modes and
// times last, innermost first, so nothing written into a folder changes its time afterwards.
struct PendingFile {
    fs::path from;
    fs::path to;
    struct stat info;
};

struct PendingFolder {
    fs::path to;
    struct stat info;
};

struct CopyPlan {
    std::vector<PendingFile> files;
    std::vector<PendingFolder> folders; // parents before their children
};

constexpr size_t filesPerThread = 64;
constexpr size_t filesPerBatch = 32;
constexpr unsigned maximumThreads = 8;

std::error_code copyLink(
    const fs::path &from, const fs::path &to, const struct stat &info, fs::path &failedAt)
{
    failedAt = from;
    std::error_code error;
    const fs::path target = fs::read_symlink(from, error);
    if (error)
        return error;
    failedAt = to;
    fs::create_symlink(target, to, error);
    if (error)
        return error;
    return copyTimes(info, to);
}

// Moves the rest of in to out: by the kernel where it can (copy_file_range), else by reading and
// writing; every failure with its own errno.
std::error_code pumpContents(int in, int out)
{
    constexpr size_t kernelChunk = size_t(1) << 30;
    constexpr size_t bufferSize = size_t(1) << 16;
    bool byKernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (byKernel) {
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kernelChunk, 0);
            if (copied == 0)
                return {};
            if (copied > 0 || errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return lastError();
            byKernel = false;
            buffer.resize(bufferSize);
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return {};
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::write(out, buffer.data() + put, static_cast<size_t>(got - put));
            if (wrote < 0 && errno != EINTR)
                return lastError();
            put += std::max<ssize_t>(wrote, 0);
        }
    }
}

// A file's contents into a new file. Not std::filesystem::copy_file: it reports a full disk as an
// input/output error, and the user must read "No space left on device".
std::error_code copyContents(const fs::path &from, const fs::path &to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return lastError();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const std::error_code error = lastError();
        ::close(in);
        return error;
    }
    std::error_code error = pumpContents(in, out);
    if (::close(out) != 0 && !error)
        error = lastError();
    ::close(in);
    return error;
}

std::error_code copyFile(const PendingFile &file)
{
    if (const std::error_code error = copyContents(file.from, file.to))
        return error;
    if (::chmod(file.to.c_str(), file.info.st_mode & 07777) != 0)
        return lastError();
    return copyTimes(file.info, file.to);
}

std::error_code planEntry(
    const fs::path &from, const fs::path &to, bool followLink, CopyPlan &plan, fs::path &failedAt)
{
    struct stat info { };
    failedAt = from;
    if ((followLink ? ::stat(from.c_str(), &info) : ::lstat(from.c_str(), &info)) != 0)
        return lastError();
    if (S_ISLNK(info.st_mode))
        return copyLink(from, to, info, failedAt);
    if (S_ISREG(info.st_mode)) {
        plan.files.push_back({from, to, info});
        return {};
    }
    // Devices, pipes and sockets have no place in a product.
    if (!S_ISDIR(info.st_mode))
        return std::make_error_code(std::errc::not_supported);
    failedAt = to;
    if (::mkdir(to.c_str(), 0700) != 0)
        return lastError();
    plan.folders.push_back({to, info});
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        if (const std::error_code inner =
                planEntry(it->path(), to / it->path().filename(), false, plan, failedAt))
            return inner;
    }
    if (error)
        failedAt = from;
    return error;
}

// The plan's files cut into batches of one folder's files each (at most filesPerBatch): threads
// that make files in the same folder at once queue on that folder's lock in the kernel, which was
// a third of the copy's time when every thread took the next file.
std::vector<size_t> batchStarts(const std::vector<PendingFile> &files)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < files.size(); ++i) {
        if (starts.empty() || i - starts.back() == filesPerBatch
            || files[i].to.parent_path() != files[starts.back()].to.parent_path())
            starts.push_back(i);
    }
    starts.push_back(files.size());
    return starts;
}

// The first failure in the plan's order, whatever thread met it.
std::error_code copyFiles(const std::vector<PendingFile> &files, fs::path &failedAt)
{
    std::vector<std::error_code> errors(files.size());
    const std::vector<size_t> starts = batchStarts(files);
    std::atomic<size_t> nextBatch{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t batch = nextBatch++; batch + 1 < starts.size() && !failed; batch = nextBatch++) {
            for (size_t i = starts[batch]; i < starts[batch + 1] && !failed; ++i) {
                errors[i] = copyFile(files[i]);
                if (errors[i])
                    failed = true;
            }
        }
    };
    const unsigned threads = std::min<unsigned>({maximumThreads,
        std::max(1U, std::thread::hardware_concurrency()), unsigned(files.size() / filesPerThread)});
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    for (size_t i = 0; i < files.size(); ++i) {
        if (errors[i]) {
            failedAt = files[i].to;
            return errors[i];
        }
    }
    return {};
}

std::error_code finishFolders(const std::vector<PendingFolder> &folders, fs::path &failedAt)
{
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        failedAt = it->to;
        if (::chmod(it->to.c_str(), it->info.st_mode & 07777) != 0)
            return lastError();
        if (const std::error_code error = copyTimes(it->info, it->to))
            return error;
    }
    return {};
}

} // namespace

Outcome copyTree(const QString &from, const QString &to)
{
    const fs::path target = pathOf(to);
    if (exists(to))
        return describe(std::make_error_code(std::errc::file_exists), target);
    CopyPlan plan;
    fs::path failedAt;
    std::error_code error = planEntry(pathOf(from), target, true, plan, failedAt);
    if (!error)
        error = copyFiles(plan.files, failedAt);
    if (!error)
        error = finishFolders(plan.folders, failedAt);
    if (error)
        return describe(error, failedAt);
    return std::nullopt;
}

Outcome removeTree(const QString &path)
{
    // remove_all removes a link itself and never descends through one.
    std::error_code error;
    fs::remove_all(pathOf(path), error);
    if (error)
        return describe(error, pathOf(path));
    return std::nullopt;
}

Outcome makeFolders(const QString &path)
{
    std::error_code error;
    fs::create_directories(pathOf(path), error);
    if (error)
        return describe(error, pathOf(path));
    if (!fs::is_directory(pathOf(path), error))
        return describe(std::make_error_code(std::errc::not_a_directory), pathOf(path));
    return std::nullopt;
}

Outcome moveItem(const QString &from, const QString &to)
{
    if (exists(to))
        return describe(std::make_error_code(std::errc::file_exists), pathOf(to));
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return describe(lastError(), pathOf(from));
    return std::nullopt;
}

Outcome moveToTrash(const QString &path)
{
    // Qt moves the item into ./files/ and reports success when the data folder is missing.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder))
        return QStringLiteral("No folder for the Trash.");
    QFile item(path);
    if (!item.moveToTrash())
        return item.errorString();
    return std::nullopt;
}

bool exists(const QString &path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

qsizetype longestName(const QString &folder)
{
    const long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return longest > 0 ? qsizetype(longest) : qsizetype(NAME_MAX);
}

} // namespace FileTree
