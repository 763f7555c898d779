// Starting and ending a copier process (share_copier.h) or the copier forker
// (copier_forker.h): a program of ours whose standard input and output are a channel to the
// caller, killed by the kernel when the thread that started it ends (the parent-death signal).
#pragma once

#include <sys/types.h>

#include <string>

namespace tessarine::posix {

// A process of ours, known by a pidfd: its number is never reused under us, whether it is our
// child (reaped here) or another's.
struct ChildProcess {
    pid_t pid = -1;
    int pidfd = -1;
    bool ourChild = false;  // reaped with waitpid; otherwise its parent reaps it

    bool Running() const { return pid > 0; }
};

// pidfd_open and pidfd_send_signal (glibc 2.36's <sys/pidfd.h> declares them without C
// linkage).
int OpenPidfd(pid_t pid);
int SignalPidfd(int pidfd, int signal);

// Starts `program option` with `in` as its standard input and `out` as its standard output
// (they may be one socket); the program's standard error, or /dev/null where that is missing
// or is one of `channel`'s descriptors (every descriptor of the channel, ours and the child's,
// -1 for none). No other descriptor of the caller's reaches it. pid -1 when it failed (errno).
ChildProcess StartChannelProcess(const std::string& program, const char* option, int in, int out,
                                 const int (&channel)[4]);

// True once the process has ended (reaped, when it is our child).
bool HasEnded(ChildProcess& process);
// Waits until it ends, at most `timeoutMs` (-1: no limit); true when it did.
bool AwaitEnd(ChildProcess& process, int timeoutMs);
// Kills it, waits for its end and forgets it.
void KillAndForget(ChildProcess& process);

// In a child between fork and exec, or after a fork without exec (async-signal-safe calls
// only): `in` becomes standard input and `out` standard output; standard error stays unless it
// is missing or one of `channel`'s descriptors (then /dev/null).
bool SetUpChannelDescriptors(int in, int out, const int (&channel)[4]);

}  // namespace tessarine::posix
