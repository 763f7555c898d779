// The mirroring pass of a backup run: the copies of entries that left the source folders are
// deleted from the device with their rows, unless the walk could not vouch for their absence.
#include <cerrno>
#include <functional>
#include <string>

#include "backup/backup_execute.h"
#include "backup/backup_execute_internal.h"
#include "backup/failure_reason.h"
#include "base/app_log.h"
#include "base/string_utility.h"
#include "platform/share_name.h"

namespace tessarine {

using namespace backup_execute;

void CBackupExecute::ExecuteDeletedFileBackup(int settingNumber) {
    LOG_METHOD();
    fileList_.BindBackupSettingStatusStatement(settingNumber);

    // A copy the device takes for a live entry's (a name that changed letter case only) is
    // that entry's copy now: only its old row goes.
    for (auto* candidates : {&fileCandidates_, &folderCandidates_}) {
        for (auto it = candidates->begin(); it != candidates->end();) {
            if (claimedNames_.count(std::hash<std::string>{}(FoldShareName(*it))) == 0) {
                ++it;
                continue;
            }
            LOG_TRACE("Copy Kept For Renamed Entry. file:" + *it);
            fileList_.DeleteBackupInformation(settingNumber, *it);
            it = candidates->erase(it);
        }
    }
    // A restore that did not end left what it had not brought back missing: no deletion.
    bool heldBack = false;
    for (auto* candidates : {&fileCandidates_, &folderCandidates_}) {
        std::erase_if(*candidates, [&](const std::string& path) {
            if (!RestoreMarks::Touches(path, unfinishedRestores_)) return false;
            LOG_NOTICE("Deletion Held Back For An Unfinished Restore. file:" + path);
            heldBack = true;
            return true;
        });
    }
    if (heldBack)
        errorList_.AddFailure(folderPairs_[settingNumber].source,
                              FailureReason::kMirroringHeldBack);
    const std::size_t doomed = fileCandidates_.size() + folderCandidates_.size();
    if (doomed > 0 &&
        doomed >= static_cast<std::size_t>(fileList_.GetBackupFileCount(settingNumber))) {
        // An emptied source folder is far more often a disk or share that is not there than a
        // user who deleted everything: keep the copies and say so.
        const std::string& source = folderPairs_[settingNumber].source;
        LOG_ERROR("Mirroring Would Delete Every Copy. Nothing Deleted. Path:" + source +
                  " Copies:" + IntToString(static_cast<int>(doomed)));
        errorList_.AddFailure(source, FailureReason::kMirroringHeldBack);
        ClearCandidates();
        return;
    }

    for (const std::string& source : fileCandidates_) {
        if (IsStopRequested()) {
            LOG_TRACE("ExecuteDeletedFileBackup() Finish App.");
            break;
        }
        CheckConnection();
        DeleteCopy(settingNumber, source, false);
        ++progress_.doneCount;
    }
    // Deeper folders sort after the folders that hold them, so they go first.
    for (auto it = folderCandidates_.rbegin(); it != folderCandidates_.rend(); ++it) {
        if (IsStopRequested()) {
            LOG_TRACE("ExecuteDeletedFileBackup() Finish App.");
            break;
        }
        CheckConnection();
        DeleteCopy(settingNumber, *it, true);
        ++progress_.doneCount;
    }
    ClearCandidates();
}

void CBackupExecute::DeleteCopy(int settingNumber, const std::string& source, bool isFolder) {
    std::string destination;
    std::time_t lastUpdate = 0;
    if (fileList_.GetBackupInformation(settingNumber, source, &destination, &lastUpdate) != 0) {
        LOG_ERROR("ERROR:" + source);
        return;
    }
    auto remove = [&] {
        return isFolder ? share_->RemoveFolder(destination) : share_->DeleteFile(destination);
    };
    IoStatus removed = remove();
    // A read-only copy is made writable only to be deleted.
    if (removed.error == EACCES) {
        const IoStatus cleared = share_->ClearReadOnly(destination);
        removed = cleared ? remove() : cleared;
    }
    if (isFolder && removed.error == ENOTEMPTY) {
        // Leftovers of cut-off copies must not keep the folder: they are ours to remove.
        DestinationListing listing;
        ListDestination(destination, listing);
        removed = share_->RemoveFolder(destination);
    }
    const int error = removed.error;
    NoteShareOutcome(error);
    if (removed) {
        fileList_.DeleteBackupInformation(settingNumber, source);
        errorList_.AddSuccess();
    } else if (error == ENOENT || error == ENOTDIR) {
        // The copy is already gone: only the row is left to drop.
        fileList_.DeleteBackupInformation(settingNumber, source);
    } else {
        // Anything else (a time-out, a refusal) leaves the copy and its row in place.
        LOG_ERROR_CODE(
            error,
            (isFolder ? "Folder Delete Error. file:" : "File Delete Error. file:") + destination);
        errorList_.AddFailure(source, ClassifyDeleteError(error));
    }
}

void CBackupExecute::LoadBackupList(int settingNumber) {
    LOG_METHOD();
    ClearCandidates();
    std::string source;
    std::string destination;
    std::time_t lastUpdate = 0;
    fileList_.BindBackupSettingStatement(settingNumber, 0);
    while (fileList_.GetBackupSetting(&source, &destination, &lastUpdate) == 0)
        fileCandidates_.insert(fileCandidates_.end(), source);
    fileList_.BindBackupSettingStatement(settingNumber, 1);
    while (fileList_.GetBackupSetting(&source, &destination, &lastUpdate) == 0)
        folderCandidates_.insert(folderCandidates_.end(), source);
    // The copies of excluded entries stay on the device (their rows too).
    if (!exclusions_[settingNumber].Empty()) {
        for (auto* candidates : {&fileCandidates_, &folderCandidates_}) {
            const bool isFolder = candidates == &folderCandidates_;
            std::erase_if(*candidates, [&](const std::string& path) {
                return exclusions_[settingNumber].ExcludesPathOrParent(
                    RelativeToSource(settingNumber, path), isFolder);
            });
        }
    }
    LOG_TRACE("Files:" + IntToString(static_cast<int>(fileCandidates_.size())) +
              " Folders:" + IntToString(static_cast<int>(folderCandidates_.size())));
}

void CBackupExecute::RemoveFromBackupList(const std::string& path, bool isDirectory) {
    if (isDirectory)
        folderCandidates_.erase(path);
    else
        fileCandidates_.erase(path);
}

void CBackupExecute::KeepCandidatesBelow(const std::string& path) {
    fileCandidates_.erase(path);
    folderCandidates_.erase(path);
    const std::string prefix = (!path.empty() && path.back() == '/') ? path : path + "/";
    for (auto* candidates : {&fileCandidates_, &folderCandidates_}) {
        auto it = candidates->lower_bound(prefix);
        while (it != candidates->end() && it->compare(0, prefix.size(), prefix) == 0)
            it = candidates->erase(it);
    }
}

void CBackupExecute::ClearCandidates() {
    fileCandidates_.clear();
    folderCandidates_.clear();
}

}  // namespace tessarine
