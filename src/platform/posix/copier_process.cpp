#include "platform/posix/copier_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace tessarine::posix {

namespace {

void Forget(ChildProcess& process) {
    if (process.pidfd >= 0) ::close(process.pidfd);
    process = ChildProcess{};
}

}  // namespace

int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

int SignalPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

bool SetUpChannelDescriptors(int in, int out, const int (&channel)[4]) {
    // A program started with 0, 1 or 2 closed gets channel ends among them: each end is first
    // moved above 2, since dup2 onto the same number would keep FD_CLOEXEC and the child would
    // lose its channel at exec.
    const bool oneDescriptor = in == out;
    if (in <= STDERR_FILENO) in = ::fcntl(in, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (oneDescriptor)
        out = in;
    else if (out <= STDERR_FILENO)
        out = ::fcntl(out, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (in < 0 || out < 0) return false;
    bool errorIsChannel = false;
    for (const int fd : channel) errorIsChannel = errorIsChannel || fd == STDERR_FILENO;
    if (errorIsChannel || ::fcntl(STDERR_FILENO, F_GETFD) < 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return false;
        if (null == STDERR_FILENO) {
            if (::fcntl(null, F_SETFD, 0) < 0) return false;
        } else if (::dup2(null, STDERR_FILENO) < 0) {
            return false;
        }
    }
    // `in` and `out` are above 2: each dup2 makes a new descriptor without FD_CLOEXEC.
    return ::dup2(in, STDIN_FILENO) >= 0 && ::dup2(out, STDOUT_FILENO) >= 0;
}

ChildProcess StartChannelProcess(const std::string& program, const char* option, int in, int out,
                                 const int (&channel)[4]) {
    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::string path = program;
    std::string argument = option;
    char* const argv[] = {path.data(), argument.data(), nullptr};
    const pid_t parent = ::getpid();
    sigset_t none;
    ::sigemptyset(&none);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // Killed with the program (strictly: with this thread); and a program that died before
        // this line is caught by the check after it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (!SetUpChannelDescriptors(in, out, channel)) ::_exit(127);
        ::close_range(3, ~0U, 0);  // nothing else of the program's (sockets, databases)
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ChildProcess child;
    if (pid < 0) return child;
    child.pid = pid;
    child.ourChild = true;
    child.pidfd = OpenPidfd(pid);  // without one, waitpid serves alone
    return child;
}

bool HasEnded(ChildProcess& process) {
    if (!process.Running()) return true;
    if (process.ourChild) {
        const pid_t ended = ::waitpid(process.pid, nullptr, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR)) return false;
    } else {
        pollfd ending{process.pidfd, POLLIN, 0};
        if (::poll(&ending, 1, 0) == 0) return false;
    }
    Forget(process);
    return true;
}

bool AwaitEnd(ChildProcess& process, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!HasEnded(process)) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count()) + 1;
        }
        if (process.pidfd >= 0) {
            pollfd ending{process.pidfd, POLLIN, 0};
            ::poll(&ending, 1, wait);
        } else if (wait < 0) {
            while (::waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            Forget(process);
        } else {
            ::usleep(2000);
        }
    }
    return true;
}

void KillAndForget(ChildProcess& process) {
    if (!process.Running()) return;
    if (process.pidfd >= 0)
        SignalPidfd(process.pidfd, SIGKILL);
    else if (process.ourChild)
        ::kill(process.pid, SIGKILL);  // unreaped: its number is still its own
    AwaitEnd(process, -1);
}

}  // namespace tessarine::posix
