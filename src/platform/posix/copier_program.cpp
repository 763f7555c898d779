#include "platform/posix/copier_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_paths.h"

namespace tessarine {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string CopierProgramFor(const std::string& runningProgram) {
    constexpr std::string_view kReplaced = " (deleted)";
    const std::size_t slash = runningProgram.rfind('/');
    if (slash == std::string::npos ||
        (runningProgram.size() >= kReplaced.size() &&
         runningProgram.compare(runningProgram.size() - kReplaced.size(), kReplaced.size(),
                                kReplaced) == 0))
        return kThisProgram;
    const std::string folder = runningProgram.substr(0, slash + 1);
    for (const std::string& candidate :
         {folder + kCopierProgramName,
          folder + "../libexec/tessarine-tool/" + kCopierProgramName}) {
        if (IsExecutableFile(candidate)) return candidate;
    }
    return kThisProgram;
}

std::string ResolveCopierProgram(const std::string& configured) {
    return configured == kThisProgram ? CopierProgramFor(GetExecutablePath()) : configured;
}

}  // namespace tessarine
