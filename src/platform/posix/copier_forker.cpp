#include "platform/posix/copier_forker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/app_log.h"
#include "platform/posix/share_copier.h"

namespace tessarine {

namespace {

// How long the program waits for the forker's answer before it starts copiers itself.
constexpr int kAnswerMs = 5000;
// How often an idle forker reaps the copiers that ended.
constexpr int kReapMs = 500;
// How long an ending forker may take before it is killed.
constexpr int kForkerExitMs = 1000;

// One message of `bytes` with up to `count` descriptors.
bool SendWithDescriptors(int socket, const void* data, std::size_t bytes, const int* fds,
                         int count) {
    iovec part{const_cast<void*>(data), bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes);
}

// One message of exactly `bytes` and the descriptors that came with it (up to 2, the others
// -1; any more are closed). 1: received, 0: the other end closed, -1: an error or a message of
// another size.
int ReceiveWithDescriptors(int socket, void* data, std::size_t bytes, int (&fds)[2]) {
    fds[0] = fds[1] = -1;
    iovec part{data, bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    int taken = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (taken < 2)
                fds[taken++] = fd;
            else
                ::close(fd);
        }
    }
    if (got == 0 && taken == 0) return 0;
    if (got == static_cast<ssize_t>(bytes) && (message.msg_flags & MSG_CTRUNC) == 0) return 1;
    for (int& fd : fds)
        if (fd >= 0) ::close(fd), fd = -1;
    return -1;
}

// The forked copier: its channel becomes standard input and output, nothing else of the
// forker's stays open, and it ends with the forker.
[[noreturn]] void BecomeCopier(pid_t forker, int control, const int (&fds)[2]) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != forker) ::_exit(127);
    const int channel[4] = {control, -1, -1, -1};
    if (!posix::SetUpChannelDescriptors(fds[0], fds[1], channel)) ::_exit(127);
    ::close_range(3, ~0U, 0);
    EndShareCopier(RunShareCopier(STDIN_FILENO, STDOUT_FILENO));
}

// Reaps the copiers that have ended (without waiting for one still running).
void ReapEndedCopiers() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

int RunCopierForker(int in) {
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // The socket moves above 2, and standard input and output become /dev/null: the channels
    // handed over then never take the numbers the copiers' own become.
    const int control = ::fcntl(in, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (control < 0) return 1;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 1;
    if (null > STDERR_FILENO) ::close(null);
    const pid_t self = ::getpid();
    const std::int32_t loaded = 0;  // the first word: ready for requests
    if (!SendWithDescriptors(control, &loaded, sizeof(loaded), nullptr, 0)) return 1;
    for (;;) {
        ReapEndedCopiers();
        pollfd waiting{control, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, kReapMs);
        if (ready < 0 && errno != EINTR) return 1;
        if (ready <= 0) continue;
        char request = 0;
        int fds[2];
        const int got = ReceiveWithDescriptors(control, &request, 1, fds);
        if (got == 0) {
            // The program ends the forker once its copiers have ended: they are reaped here, so
            // that their resource use reaches the program with the forker's.
            ReapEndedCopiers();
            return 0;
        }
        if (got < 0) return 1;
        std::int32_t answer = -EINVAL;
        int pidfd = -1;
        if (fds[0] >= 0 && fds[1] >= 0) {
            const pid_t pid = ::fork();
            if (pid == 0) BecomeCopier(self, control, fds);
            if (pid < 0) {
                answer = -errno;
            } else {
                // Opened before it can be reaped here: the number is still this copier's.
                pidfd = posix::OpenPidfd(pid);
                answer = pidfd >= 0 ? pid : -errno;
                if (pidfd < 0) ::kill(pid, SIGKILL);  // one the program cannot follow
            }
        }
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
        const bool answered =
            SendWithDescriptors(control, &answer, sizeof(answer), &pidfd, pidfd >= 0 ? 1 : 0);
        if (pidfd >= 0) ::close(pidfd);
        if (!answered) return 1;
    }
}

namespace posix {

CopierForker::CopierForker(std::string program)
    : program_(std::move(program)), interrupt_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CopierForker::~CopierForker() {
    // It ends at the end of its requests (without its libraries' exit handlers), or is killed.
    // One that never said it was loaded has forked nothing and may still be loading: a run of a
    // few files would wait for that load (some 40 ms) only to end it.
    if (control_ >= 0) ::close(control_);
    if (!ready_ || !AwaitEnd(forker_, kForkerExitMs)) KillAndForget(forker_);
    if (interrupt_ >= 0) ::close(interrupt_);
}

void CopierForker::Interrupt() {
    interrupted_ = true;
    if (interrupt_ >= 0) ::eventfd_write(interrupt_, 1);
}

bool CopierForker::Start() {
    std::lock_guard lock(startMutex_);
    return StartLocked();
}

bool CopierForker::StartLocked() {
    if (unusable_) return false;
    if (forker_.Running()) return true;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        GiveUp("socket");
        return false;
    }
    const int channel[4] = {pair[0], pair[1], -1, -1};
    forker_ = StartChannelProcess(program_, kCopierForkerOption, pair[1], pair[1], channel);
    ::close(pair[1]);
    if (!forker_.Running()) {
        ::close(pair[0]);
        GiveUp("start");
        return false;
    }
    control_ = pair[0];
    return true;
}

void CopierForker::GiveUp(const char* why) {
    LOG_ERROR_CODE(errno,
                   std::string("Share Copier Forker Error. Step:") + why + " Program:" + program_);
    // A forker that is still there keeps the copiers it forked: it ends with this object.
    unusable_ = true;
}

bool CopierForker::AwaitAnswer(std::int32_t& answer, int& pidfd) {
    pidfd = -1;
    pollfd waiting[2] = {{control_, POLLIN, 0}, {interrupt_, POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(waiting, interrupt_ >= 0 ? 2 : 1, kAnswerMs);
    } while (ready < 0 && errno == EINTR);
    if (interrupted_) {
        errno = ECANCELED;
        return false;
    }
    if (ready <= 0) {
        if (ready == 0) errno = ETIMEDOUT;
        return false;
    }
    int received[2];
    const int got = ReceiveWithDescriptors(control_, &answer, sizeof(answer), received);
    if (got == 0) errno = EPIPE;
    if (received[1] >= 0) ::close(received[1]);
    pidfd = received[0];
    return got == 1;
}

ChildProcess CopierForker::Fork(int in, int out) {
    ChildProcess copier;
    if (interrupted_) {
        errno = ECANCELED;
        return copier;
    }
    if (!Start()) return copier;
    std::lock_guard lock(exchangeMutex_);
    if (unusable_) return copier;
    std::int32_t answer = -1;
    int pidfd = -1;
    if (!ready_) {
        // Its first word: loaded and waiting for requests.
        if (!AwaitAnswer(answer, pidfd) || answer != 0 || pidfd >= 0) {
            if (pidfd >= 0) ::close(pidfd);
            if (!interrupted_) GiveUp("start");
            return copier;
        }
        ready_ = true;
    }
    const char request = 'F';
    const int fds[2] = {in, out};
    if (!SendWithDescriptors(control_, &request, 1, fds, 2)) {
        GiveUp("request");
        return copier;
    }
    if (!AwaitAnswer(answer, pidfd) || answer <= 0 || pidfd < 0) {
        if (pidfd >= 0) ::close(pidfd);
        if (interrupted_) return copier;  // a copier it forks now ends with it
        if (answer < 0) errno = -answer;
        GiveUp("fork");
        return copier;
    }
    copier.pid = answer;
    copier.pidfd = pidfd;
    copier.ourChild = false;
    return copier;
}

}  // namespace posix
}  // namespace tessarine
