// The copier forker: one process of the copier program that has loaded the SMB library once
// and forks each further copier from itself. A copier's own program start loads some 150
// shared libraries (about 35 ms of processor time, most of it in the kernel); a fork of a
// process that has them loaded takes a few milliseconds. The program asks for a copier over a
// socket, handing over the copier's two pipe ends, and gets back its process id and a pidfd.
//
// The forked copiers are the forker's children and are killed with it (the parent-death
// signal), as the forker is killed with the program: it must outlive them (CopierPool ends its
// copiers first).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/posix/copier_process.h"

namespace tessarine {

inline constexpr char kCopierForkerOption[] = "--copier-forker";

// The forker's side: serves requests on `control` until the program closes it. Returns the
// process's exit code (0 when the program closed the socket).
int RunCopierForker(int control);

namespace posix {

// The program's side.
class CopierForker {
public:
    explicit CopierForker(std::string program);
    // Ends the forker (and so any copier it forked that is still running).
    ~CopierForker();
    CopierForker(const CopierForker&) = delete;
    CopierForker& operator=(const CopierForker&) = delete;

    // Starts the forker (once), without waiting for its program to load. False when it could
    // not start or has failed.
    bool Start();
    // A copier forked with `in` as its standard input and `out` as its standard output,
    // serving as RunShareCopier does; waits for the forker to be ready (it is started by the
    // first call). Not running when the forker could not start or did not answer: a forker
    // that failed once is not asked again, and its caller starts copiers itself then. Callers
    // may be on several threads.
    ChildProcess Fork(int in, int out);
    // From any thread, at the pool's end: a Fork waiting for the forker returns at once, and
    // every later one fails, without an error logged (errno ECANCELED).
    void Interrupt();

private:
    bool StartLocked();
    // The forker's next message: a number and the pidfd that came with it (-1: none); false
    // when none came in time or it was malformed.
    bool AwaitAnswer(std::int32_t& answer, int& pidfd);
    void GiveUp(const char* why);

    const std::string program_;
    // Start never waits for a fork under way (which waits for the forker's load): the start
    // and the exchanges have locks of their own.
    std::mutex startMutex_;     // forker_ and control_, set once
    std::mutex exchangeMutex_;  // one request and its answer at a time; ready_
    ChildProcess forker_;
    int control_ = -1;
    bool ready_ = false;
    std::atomic<bool> unusable_{false};
    std::atomic<bool> interrupted_{false};
    int interrupt_ = -1;  // an eventfd, written by Interrupt
};

}  // namespace posix
}  // namespace tessarine
