// The kestrane command. A launch while Kestrane runs only hands its items over, so it is answered
// here with plain libdbus, before any of Qt is loaded; every other launch becomes the application
// (kestrane-app) with the same arguments and environment.
#include "launcher/ApplicationBinary.h"
#include "launcher/LaunchArguments.h"
#include "launcher/RunningInstance.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace {

// The items that exist; the others are named on standard error, as the application names them.
std::vector<std::string> existingItems(const std::vector<std::string> &arguments, const std::string &folder)
{
    std::vector<std::string> found;
    for (const std::string &argument : arguments) {
        const std::string path = LaunchArguments::absolutePath(argument, folder);
        struct stat status { };
        if (::stat(path.c_str(), &status) == 0)
            found.push_back(path);
        else
            std::fprintf(stderr, "kestrane: %s: no such file or folder\n", path.c_str());
    }
    return found;
}

// 0 or 1 when the running instance answered; absent when the application is to start.
std::optional<int> handOverToRunningInstance(const std::vector<std::string> &arguments)
{
    if (!LaunchArguments::onlyItems(arguments))
        return std::nullopt;
    const std::optional<std::string> folder = LaunchArguments::currentFolder();
    if (!folder)
        return std::nullopt;
    RunningInstance instance;
    if (!instance.isRunning())
        return std::nullopt;
    const std::vector<std::string> items = existingItems(arguments, *folder);
    if (!arguments.empty() && items.empty())
        return 1;
    switch (instance.handOver(items)) {
    case RunningInstance::Delivery::Taken:
        return 0;
    case RunningInstance::Delivery::NotRunning:
        return std::nullopt;
    case RunningInstance::Delivery::Refused:
        break;
    }
    std::fprintf(stderr, "Kestrane is running but did not take the items: %s\n", instance.error().c_str());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> status =
            handOverToRunningInstance(LaunchArguments::afterProgram(argc, argv)))
        return *status;
    const std::optional<std::string> folder = ApplicationBinary::commandFolder();
    const std::optional<std::string> application = folder ? ApplicationBinary::find(*folder) : std::nullopt;
    if (!application) {
        std::fprintf(stderr, "kestrane: the application (%s) is not installed beside this command\n",
            ApplicationBinary::fileName);
        return 127;
    }
    ApplicationBinary::exec(*application, argv);
    const std::string reason = std::generic_category().message(errno);
    std::fprintf(stderr, "kestrane: cannot start %s: %s\n", application->c_str(), reason.c_str());
    return 126;
}
