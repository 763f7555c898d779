// What the files of CBackupExecute share: the run's view of a destination folder, the end of a
// run by a lost device, and the joins of local and device paths. Included by those files only.
#pragma once

#include <ctime>
#include <string>
#include <unordered_map>

#include "backup/backup_execute.h"
#include "base/app_exception.h"
#include "base/string_utility.h"
#include "base/time_utility.h"
#include "platform/device_share.h"
#include "platform/unc_path.h"

namespace tessarine {

// What the run knows of one destination folder: the share's entries by folded name, or that
// the folder could not be listed (the file list alone decides then).
struct CBackupExecute::DestinationListing {
    bool known = false;
    std::unordered_map<std::string, ShareEntry> byFoldedName;

    // `folded`: the name as the share compares it (FoldShareName).
    const ShareEntry* Find(const std::string& folded) const {
        const auto found = byFoldedName.find(folded);
        return found == byFoldedName.end() ? nullptr : &found->second;
    }
};

namespace backup_execute {

// Consecutive requests that found the device gone or silent before a run gives up. Each waits
// at most the share's request time-out (an SMB share fails every later request at once after
// one time-out), so a frozen device ends the run within about a minute.
inline constexpr int kConnectionFailureLimit = 3;

// Thrown through the passes when the device stopped answering; ends the run.
struct DeviceConnectionLost {
    int error = 0;
};

// The message of an exception for a log line; a code without a message text is named by number.
inline std::string Describe(const CAppException& e) {
    std::string message = e.GetErrorMessage();
    if (message.empty()) message = "Error Code:" + IntToString(e.GetErrorCode());
    return message;
}

inline std::string JoinLocalPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

inline bool IsSmbUrl(const std::string& path) { return path.rfind("smb://", 0) == 0; }

// An smb:// destination is percent-decoded when it is parsed: a '%' of a local name must reach
// it escaped, or "a%41.txt" would land on "aA.txt".
inline std::string EscapeForDestination(const std::string& destination, std::string name) {
    if (!IsSmbUrl(destination)) return name;
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '%')
            escaped += "%25";
        else
            escaped.push_back(c);
    }
    return escaped;
}

// A device folder joined with one name found in a listing of it.
inline std::string JoinShareName(const std::string& folder, const std::string& name) {
    const std::string escaped = EscapeForDestination(folder, name);
    if (IsSmbUrl(folder)) {
        return (!folder.empty() && folder.back() == '/') ? folder + escaped
                                                         : folder + "/" + escaped;
    }
    return JoinDevicePath(folder, escaped);
}

// Stored times are local 14-digit stamps: in the hour a clock change repeats, one stamp stands
// for two moments, and a file stamped in it matches either.
inline bool SameTimeStamp(std::time_t stored, std::time_t actual) {
    return stored == actual || ToTimeStamp(stored) == ToTimeStamp(actual);
}

}  // namespace backup_execute

}  // namespace tessarine
