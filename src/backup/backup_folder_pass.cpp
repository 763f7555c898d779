// The copying passes of a backup run: each source folder is read whole, compared with its
// rows and with the device's listing, and its new, changed and missing entries are copied
// (queued ahead where the share makes several copies at once) and recorded.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_exceptions.h"
#include "backup/backup_execute.h"
#include "backup/backup_execute_internal.h"
#include "backup/failure_reason.h"
#include "base/app_log.h"
#include "base/string_utility.h"
#include "platform/share_name.h"
#include "platform/unc_path.h"

namespace tessarine {

using namespace backup_execute;

namespace {

// A name that cannot be reproduced on the share: '\' separates folders there.
bool IsRepresentableOnShare(const std::string& name) {
    return name.find('\\') == std::string::npos;
}

// Local entries whose names are one name on the share (`folded`: each entry's name as the share
// compares it). The entry that keeps the name is the one already in the file list, else the one
// the share holds under its exact name, else the first in byte order; every other one of the
// group loses it. Returns, per entry, the index of the entry it lost to, or -1.
std::vector<int> FindNameClashes(const std::vector<LocalEntry>& entries,
                                 const std::vector<std::string>& folded,
                                 const std::function<bool(std::size_t)>& preferred) {
    std::vector<int> loserOf(entries.size(), -1);
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return folded[x] < folded[y]; });
    for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first + 1;
        while (last < order.size() && folded[order[last]] == folded[order[first]]) ++last;
        if (last - first > 1) {
            std::size_t winner = order[first];
            for (std::size_t k = first; k < last; ++k) {
                const std::size_t candidate = order[k];
                const bool candidatePreferred = preferred(candidate);
                const bool winnerPreferred = preferred(winner);
                if (candidatePreferred != winnerPreferred) {
                    if (candidatePreferred) winner = candidate;
                } else if (entries[candidate].name < entries[winner].name) {
                    winner = candidate;
                }
            }
            for (std::size_t k = first; k < last; ++k)
                if (order[k] != winner) loserOf[order[k]] = static_cast<int>(winner);
        }
        first = last;
    }
    return loserOf;
}

}  // namespace

int CBackupExecute::ListDestination(const std::string& folder, DestinationListing& listing) {
    auto [entries, error] = share_->List(folder, "*");
    NoteShareOutcome(error);
    if (error != 0) {
        // A folder that is not there holds nothing; any other failure leaves it unknown.
        listing.known = error == ENOENT || error == ENOTDIR;
        if (!listing.known) LOG_ERROR_CODE(error, "List Folder Error. folder:" + folder);
        return error;
    }
    listing.known = true;
    listing.byFoldedName.reserve(entries.size());
    for (auto& entry : entries) {
        if (!entry.isFolder && IsTemporaryCopyName(entry.name)) {
            // Left by a copy that was cut off (a killed program, a dropped connection).
            const std::string leftover = JoinShareName(folder, entry.name);
            if (const IoStatus deleted = share_->DeleteFile(leftover))
                LOG_NOTICE("Removed Leftover Temporary File. file:" + leftover);
            else
                LOG_ERROR_CODE(deleted.error, "Leftover Delete Error. file:" + leftover);
            continue;
        }
        std::string folded = FoldShareName(entry.name);
        listing.byFoldedName.emplace(std::move(folded), std::move(entry));
    }
    return 0;
}

void CBackupExecute::BackupFolder(int settingNumber, const std::string& folderPath,
                                  bool differential, bool mirroring, bool destinationIsNew) {
    const bool isTop = folderPath == folderPairs_[settingNumber].source;
    LocalFolder local = fileSystem_->ReadFolder(folderPath, {.followLink = isTop});
    DropExcluded(settingNumber, folderPath, local.entries);
    if (local.openError != 0) {
        LOG_ERROR_CODE(local.openError, "Open Folder Error. folder:" + folderPath);
        errorList_.AddFailure(folderPath, ClassifyLocalReadError(local.openError));
        KeepCandidatesBelow(folderPath);
        return;
    }

    // One listing of the destination folder finds copies removed on the device, leftovers of
    // cut-off copies and names the device holds in another letter case. A folder this run
    // created is known to be empty.
    DestinationListing listing;
    if (destinationIsNew) {
        listing.known = true;
    } else {
        const std::string destination = MakeDestinationPath(settingNumber, folderPath);
        const int listError = ListDestination(destination, listing);
        if (isTop && (listError == ENOENT || listError == ENOTDIR)) {
            // Every copy would fail for this one cause: it is reported once, for the pair, and
            // its copies on the device (none can be reached) are left alone.
            LOG_ERROR_CODE(listError, "Destination Folder Not Exist. folder:" + destination);
            errorList_.AddFailure(folderPath, FailureReason::kDestinationMissing, destination);
            KeepCandidatesBelow(folderPath);
            return;
        }
    }

    // The sub-folders the walk will list next, where the device holds them under the same
    // name: a share that can lists them meanwhile (nothing below changes them before).
    if (listing.known && !destinationIsNew) {
        std::vector<std::string> below;
        for (const LocalEntry& entry : local.entries) {
            if (!entry.isFolder || entry.statusError != 0 || !IsRepresentableOnShare(entry.name))
                continue;
            const ShareEntry* onShare = listing.Find(FoldShareName(entry.name));
            if (onShare != nullptr && onShare->isFolder && onShare->name == entry.name)
                below.push_back(
                    MakeDestinationPath(settingNumber, JoinLocalPath(folderPath, entry.name)));
        }
        share_->PrefetchListings(below);
    }

    auto storedTimeOf = [&](const std::string& path, std::time_t& storedTime) {
        if (!differential) return false;
        if (const auto known = storedTimes_.find(path); known != storedTimes_.end()) {
            storedTime = known->second;
            return true;
        }
        // Not among the pair's rows read before the pass (or its time could not be read
        // there): the file list decides, and reports a row it cannot read.
        return fileList_.GetBackupInformation(settingNumber, path, nullptr, &storedTime) == 0;
    };
    std::vector<std::string> folded(local.entries.size());
    for (std::size_t i = 0; i < folded.size(); ++i)
        folded[i] = FoldShareName(local.entries[i].name);
    const std::vector<int> clashes = FindNameClashes(local.entries, folded, [&](std::size_t i) {
        std::time_t ignored = 0;
        const ShareEntry* onShare = listing.Find(folded[i]);
        return storedTimeOf(JoinLocalPath(folderPath, local.entries[i].name), ignored) ||
               (onShare != nullptr && onShare->name == local.entries[i].name);
    });
    QueueFolderCopies(settingNumber, folderPath, local, folded, clashes, listing, differential);
    // Mirroring: the folded paths of the live entries are claimed (see claimedNames_).
    const std::string foldedFolder = mirroring ? FoldShareName(folderPath) : std::string();

    for (std::size_t index = 0; index < local.entries.size(); ++index) {
        if (IsStopRequested()) {
            LOG_TRACE(differential ? "ExecuteDiffBackup() Finish App."
                                   : "ExecuteFullBackup() Finish App.");
            return;
        }
        CheckConnection();
        const LocalEntry& entry = local.entries[index];
        ++progress_.doneCount;
        const std::string path = JoinLocalPath(folderPath, entry.name);
        if (entry.statusError != 0) {
            LOG_ERROR_CODE(entry.statusError, "Get File Status Error. file:" + path);
            errorList_.AddFailure(path, ClassifyLocalReadError(entry.statusError));
            KeepCandidatesBelow(path);
            continue;
        }
        if (!IsRepresentableOnShare(entry.name)) {
            LOG_ERROR("Invalid File Name. file:" + path);
            errorList_.AddFailure(path, FailureReason::kNameRefused);
            continue;
        }
        if (clashes[index] >= 0) {
            // Both would land on one copy on the device: the second must not overwrite it.
            const std::string& other = local.entries[clashes[index]].name;
            LOG_ERROR("File Name Clash On Device. file:" + path +
                      " same as:" + JoinLocalPath(folderPath, other));
            errorList_.AddFailure(path, FailureReason::kCaseClash, other);
            KeepCandidatesBelow(path);
            continue;
        }
        // The entry still exists, so its copy must not be deleted, nor a copy that the device
        // takes for the same name (a change of letter case).
        if (mirroring) {
            RemoveFromBackupList(path, entry.isFolder);
            claimedNames_.insert(
                std::hash<std::string>{}(JoinLocalPath(foldedFolder, folded[index])));
        }

        std::time_t storedTime = 0;
        const bool stored = storedTimeOf(path, storedTime);
        const ShareEntry* onShare = listing.known ? listing.Find(folded[index]) : nullptr;
        if (!stored) {
            BackupNewEntry(settingNumber, folderPath, entry, onShare, listing.known, differential,
                           mirroring);
        } else if (entry.isFolder) {
            bool created = false;
            if (listing.known && (onShare == nullptr || !onShare->isFolder)) {
                // The copy of the folder was removed on the device: make it again.
                if (const int error = CreateFolder(settingNumber, path, listing.known, &created);
                    error != 0) {
                    errorList_.AddFailure(path, ClassifyCreateFolderError(error));
                    KeepCandidatesBelow(path);
                    continue;
                }
                LOG_NOTICE("Copy Missing On Device. folder:" + path);
                RecordRow(
                    [&] {
                        fileList_.UpdateBackupInformation(settingNumber, path, entry.lastWriteTime);
                    },
                    path);
            }
            BackupFolder(settingNumber, path, true, mirroring, created);
        } else {
            const bool changed = !SameTimeStamp(storedTime, entry.lastWriteTime);
            const bool missing = listing.known && (onShare == nullptr || onShare->isFolder ||
                                                   onShare->size != entry.size);
            if (!changed && !missing) continue;
            if (!changed) LOG_NOTICE("Copy Missing On Device. file:" + path);
            if (const int error = BackupFileOverwrite(settingNumber, path); error != 0) {
                errorList_.AddFailure(path, ClassifyCopyError(error));
                continue;
            }
            RecordRow(
                [&] {
                    fileList_.UpdateBackupInformation(settingNumber, path, entry.lastWriteTime);
                },
                path);
        }
    }
    SettleFolderCopies(folderPath, local);
    CheckConnection();
    if (local.readError != 0) {
        LOG_ERROR_CODE(local.readError, "Read Folder Error. folder:" + folderPath);
        errorList_.AddFailure(folderPath, ClassifyLocalReadError(local.readError));
        KeepCandidatesBelow(folderPath);
    }
}

void CBackupExecute::QueueFolderCopies(int settingNumber, const std::string& folderPath,
                                       const LocalFolder& local,
                                       const std::vector<std::string>& folded,
                                       const std::vector<int>& clashes,
                                       const DestinationListing& listing, bool differential) {
    for (std::size_t index = 0; index < local.entries.size(); ++index) {
        const LocalEntry& entry = local.entries[index];
        if (entry.isFolder || entry.statusError != 0 || !IsRepresentableOnShare(entry.name) ||
            clashes[index] >= 0)
            continue;
        const std::string path = JoinLocalPath(folderPath, entry.name);
        const ShareEntry* onShare = listing.known ? listing.Find(folded[index]) : nullptr;
        // Only the rows read before the pass are looked at here (a file not among them is
        // taken for new); the loop asks the file list itself, as it always did.
        const auto stored = differential ? storedTimes_.find(path) : storedTimes_.end();
        if (stored != storedTimes_.end()) {
            const bool changed = !SameTimeStamp(stored->second, entry.lastWriteTime);
            const bool missing = listing.known && (onShare == nullptr || onShare->isFolder ||
                                                   onShare->size != entry.size);
            if (!changed && !missing) continue;
        } else if (onShare != nullptr && !onShare->isFolder && onShare->name != entry.name) {
            continue;  // renamed on the device first (BackupNewEntry)
        }
        const CopyRequest request{path, MakeDestinationPath(settingNumber, path),
                                  listing.known && onShare == nullptr};
        queuedCopies_[path] = share_->QueueCopyToShare(request, CancelFlag());
    }
}

void CBackupExecute::SettleFolderCopies(const std::string& folderPath, const LocalFolder& local) {
    if (queuedCopies_.empty()) return;
    for (const LocalEntry& entry : local.entries) {
        const auto queued = queuedCopies_.find(JoinLocalPath(folderPath, entry.name));
        if (queued == queuedCopies_.end()) continue;
        const IoStatus copied = share_->TakeCopyResult(queued->second);
        queuedCopies_.erase(queued);
        LOG_TRACE("Copy Made Ahead Not Recorded. file:" + JoinLocalPath(folderPath, entry.name) +
                  " Result:" + IntToString(copied.error));
    }
}

void CBackupExecute::BackupNewEntry(int settingNumber, const std::string& folderPath,
                                    const LocalEntry& entry, const ShareEntry* onShare,
                                    bool listingKnown, bool differential, bool mirroring) {
    const std::string path = JoinLocalPath(folderPath, entry.name);
    const std::string destination = MakeDestinationPath(settingNumber, path);
    // The entry's row (the last column: 1 for a folder), written once its copy stands.
    const int isFolder = entry.isFolder ? 1 : 0;
    const auto addRow = [&] {
        RecordRow(
            [&] {
                fileList_.AddBackupInformation(settingNumber, path, destination,
                                               entry.lastWriteTime, isFolder);
            },
            path);
    };
    if (onShare != nullptr && onShare->isFolder == entry.isFolder && onShare->name != entry.name) {
        // The device holds the entry under another letter case (renamed here): it takes the
        // new name first, so the copies stand under the name the PC shows.
        const std::string current =
            JoinShareName(MakeDestinationPath(settingNumber, folderPath), onShare->name);
        const IoStatus renamed = share_->Rename(current, destination);
        NoteShareOutcome(renamed.error);
        if (!renamed) LOG_ERROR_CODE(renamed.error, "Rename Error. file:" + current);
        // Only the name changed: the copy is already whole (copying it again over SMB could
        // even bring the old case back through the server's name cache).
        if (renamed && !entry.isFolder && onShare->size == entry.size &&
            onShare->lastWriteTime == entry.lastWriteTime) {
            addRow();
            return;
        }
    }
    if (!entry.isFolder) {
        if (const int error = BackupFile(settingNumber, path); error != 0) {
            errorList_.AddFailure(path, ClassifyCopyError(error));
            return;
        }
        addRow();
        return;
    }
    bool created = false;
    if (const int error =
            CreateFolder(settingNumber, path, listingKnown && onShare == nullptr, &created);
        error != 0) {
        errorList_.AddFailure(path, ClassifyCreateFolderError(error));
        KeepCandidatesBelow(path);
        return;
    }
    // A full backup records the folder before its contents, a differential one after them.
    if (!differential) addRow();
    BackupFolder(settingNumber, path, differential, mirroring, created);
    if (differential) addRow();
}

void CBackupExecute::RecordRow(const std::function<void()>& write, const std::string& path) {
    try {
        write();
    } catch (const CAppException&) {
        // The copy is on the device but not in the file list: the entry counts as failed, so
        // the counts of the result files say what happened, and the next run copies it again.
        errorList_.AddFailure(path, FailureReason::kNotRecorded);
        throw;
    }
    errorList_.AddSuccess();
}

int CBackupExecute::BackupFile(int settingNumber, const std::string& sourcePath) {
    return CopyToDestination(settingNumber, sourcePath, false);
}

int CBackupExecute::BackupFileOverwrite(int settingNumber, const std::string& sourcePath) {
    return CopyToDestination(settingNumber, sourcePath, true);
}

int CBackupExecute::CopyToDestination(int settingNumber, const std::string& sourcePath,
                                      bool overwriteReadOnly) {
    const std::string destination = MakeDestinationPath(settingNumber, sourcePath);
    IoStatus copied;
    if (const auto queued = queuedCopies_.find(sourcePath); queued != queuedCopies_.end()) {
        const CopyTicket ticket = queued->second;
        queuedCopies_.erase(queued);
        copied = share_->TakeCopyResult(ticket);
    } else {
        copied = share_->CopyToShare(sourcePath, destination, CancelFlag());
    }
    // The share refuses to replace a read-only copy; it is made writable only to be replaced
    // (asked after the refusal, so an ordinary copy costs no extra request).
    if (copied.error == EACCES && overwriteReadOnly && share_->ClearReadOnly(destination))
        copied = share_->CopyToShare(sourcePath, destination, CancelFlag());
    if (!copied) LOG_ERROR_CODE(copied.error, "File Copy Error. file:" + sourcePath + destination);
    NoteShareOutcome(copied.error);
    return copied.error;
}

int CBackupExecute::CreateFolder(int settingNumber, const std::string& sourcePath, bool knownAbsent,
                                 bool* created) {
    const std::string destination = MakeDestinationPath(settingNumber, sourcePath);
    if (created != nullptr) *created = false;
    if (!knownAbsent && share_->IsFolder(destination).value) return 0;
    const int error = share_->CreateFolder(destination).error;
    if (error == 0) {
        NoteShareOutcome(0);
        if (created != nullptr) *created = true;
        return 0;
    }
    // Made meanwhile by someone else: as good as made by us, but not known to be empty.
    if (knownAbsent && error == EEXIST && share_->IsFolder(destination).value) return 0;
    LOG_ERROR_CODE(error, "Create Directory Error. folder:" + destination);
    NoteShareOutcome(error);
    return error;
}

void CBackupExecute::DropExcluded(int settingNumber, const std::string& folderPath,
                                  std::vector<LocalEntry>& entries) const {
    // A killed restore's copy in progress is no file of the user's (the next restore removes
    // it): copied, it would reach the device as a new file.
    std::erase_if(entries, [&](const LocalEntry& entry) {
        if (entry.isFolder || !IsTemporaryCopyName(entry.name)) return false;
        LOG_TRACE("Temporary Copy Not Backed Up. file:" + JoinLocalPath(folderPath, entry.name));
        return true;
    });
    const ExclusionFilter& filter = exclusions_[settingNumber];
    if (filter.Empty()) return;
    const std::string folder = RelativeToSource(settingNumber, JoinLocalPath(folderPath, "x"));
    const std::string prefix = folder.substr(0, folder.size() - 1);  // "" or "a/b/"
    std::erase_if(entries, [&](const LocalEntry& entry) {
        const std::string relative = prefix + entry.name;
        const bool excluded = entry.statusError != 0 ? filter.ExcludesEitherKind(relative)
                                                     : filter.Excludes(relative, entry.isFolder);
        if (excluded) LOG_TRACE("Excluded. file:" + JoinLocalPath(folderPath, entry.name));
        return excluded;
    });
}

}  // namespace tessarine
