// Which program the share's copier processes run. The desktop program's own hidden copier mode
// loads the desktop's libraries with every copier (62-69 ms of processor time per start); the
// copier program beside it loads only what a copy needs (35-38 ms, the SMB library's own cost).
#pragma once

#include <string>

namespace tessarine {

// The running program itself, started in its hidden copier mode.
inline constexpr char kThisProgram[] = "/proc/self/exe";
// The copier program's file name.
inline constexpr char kCopierProgramName[] = "tessarine-copier";

// The copier program for the program at `runningProgram` (as /proc/self/exe names it): the one in
// the same folder (a build tree) or in ../libexec/tessarine-tool/ (an installation), when it is
// an executable file. kThisProgram when there is none, or when the running program's file was
// replaced or removed (an update installed while it runs: the copier beside it is then the new
// version, which need not speak this program's requests).
std::string CopierProgramFor(const std::string& runningProgram);

// `configured` unless it is kThisProgram, which becomes the copier program for this process (see
// CopierProgramFor), looked up anew at each call.
std::string ResolveCopierProgram(const std::string& configured);

}  // namespace tessarine
