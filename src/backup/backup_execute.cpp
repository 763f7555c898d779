// A backup run from start to end: settings, the connection, the passes over every folder pair
// (backup_folder_pass.cpp, backup_deletion_pass.cpp), the counts and the result files.
#include "backup/backup_execute.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "backup/backup_exceptions.h"
#include "backup/backup_execute_internal.h"
#include "backup/backup_xml_utility.h"
#include "backup/failure_reason.h"
#include "backup/failure_reason_file.h"
#include "base/app_log.h"
#include "base/string_utility.h"
#include "core/event_names.h"
#include "platform/posix/posix_file_system.h"

namespace tessarine {

using namespace backup_execute;

namespace {

constexpr char kShareBackupFolder[] = "\\zereda\\backup\\";

}  // namespace

CBackupExecute::CBackupExecute(Dependencies dependencies)
    : shareFactory_(std::move(dependencies.shareFactory)),
      fileList_(dependencies.fileList),
      messageSink_(dependencies.messageSink),
      namedEvents_(dependencies.namedEvents),
      clock_(dependencies.clock),
      backupFolderPath_(std::move(dependencies.backupFolderPath)),
      systemInfo_(dependencies.systemInfo),
      loadCommonSetting_(std::move(dependencies.loadCommonSetting)),
      loadBackupSetting_(std::move(dependencies.loadBackupSetting)),
      profileStore_(dependencies.profileStore),
      progress_(dependencies.progress),
      shutdownAfterBackup_(dependencies.shutdownAfterBackup),
      fileSystem_(dependencies.localFileSystem),
      restoreMarks_(std::move(dependencies.restoreMarksPath)) {
    if (fileSystem_ == nullptr) {
        ownedFileSystem_ = std::make_unique<PosixFileSystem>();
        fileSystem_ = ownedFileSystem_.get();
    }
    if (!loadCommonSetting_)
        loadCommonSetting_ = [](CCommonSetting& record) { return record.Load(); };
    if (!loadBackupSetting_)
        loadBackupSetting_ = [](CBackupSetting& record) { return record.Load(); };

    // The error list's capacity is fixed for the executor's life.
    const int defaultCapacity = CBackupSetting::DefaultBackupErrorMaxCount();
    errorList_.capacity = defaultCapacity;
    try {
        CBackupSetting setting(profileStore_);
        const int ret = loadBackupSetting_(setting);
        if (ret != 0) {
            LOG_ERROR("Load BackupSetting Error. ret:" + IntToString(ret) +
                      " BackupErrorMaxCount:" + IntToString(defaultCapacity));
        } else if (setting.backupErrorMaxCount < 0) {
            LOG_ERROR("Invalid BackupErrorMaxCount:" + IntToString(setting.backupErrorMaxCount) +
                      " Use:" + IntToString(defaultCapacity));
        } else {
            errorList_.capacity = setting.backupErrorMaxCount;
        }
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
    }
}

CBackupExecute::~CBackupExecute() = default;
int CBackupExecute::ThreadCore() {
    LOG_BANNER("BackupExecute Start up");
    LOG_METHOD();
    LOG_NOTICE("ThreadCore Start");
    // Read once: the scheduler may set the next run's mode while this one ends.
    shutdownMode_ = GetShutdownMode();
    SetBackupRunning(1);

    // Signalled and closed at every ending of the run; nothing in the program waits for it.
    EventHandle backupComplete = namedEvents_.Open(std::string(kEventBackupComplete));
    if (!backupComplete) LOG_ERROR("Open Event Error. Name:" + std::string(kEventBackupComplete));

    shutdownAfterBackup_.store(1);
    progress_.totalCount.store(-1);
    progress_.doneCount.store(0);
    runResultCode_ = 0;  // a run with nothing to copy writes no result files and succeeded
    ++progress_.runsStarted;

    RunOutcome outcome;
    try {
        Run(outcome);
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
    } catch (...) {
        LOG_ERROR("Catch Unknown Exception.");
    }

    if (share_) {
        // Copies queued ahead of a pass that was cut short (stop flag, lost device) are not
        // made; the next run finds their files without rows and copies them.
        share_->DropQueuedCopies();
        if (!connectedHost_.empty()) share_->Cancel(connectedHost_);
        share_.reset();
    }
    queuedCopies_.clear();
    connectedHost_.clear();
    SetBackupRunning(0);
    if (outcome.reported) {
        NotifyBackupResult(outcome.result, outcome.isNotify, outcome.popupTimeout);
    } else if (shutdownMode_ == 1) {
        // The tray waits for this to end its backup before shutdown, also when nothing ran.
        messageSink_.Post(ShutdownBackupComplete{});
    }
    progress_.lastResultCode.store(outcome.reported ? runResultCode_ : -1);
    ++progress_.runsEnded;
    SignalBackupComplete(backupComplete);
    LOG_NOTICE("ThreadCore End Execute:" + IntToString(errorList_.executeCount) +
               " Success:" + IntToString(errorList_.successCount));
    LOG_BANNER("BackupExecute Finish");
    if (shutdownMode_ == 1) CallJudgeShutdown();
    return outcome.result;
}

void CBackupExecute::Run(RunOutcome& outcome) {
    LOG_METHOD();
    errorList_.Clear();
    ClearCandidates();
    connectionFailures_ = 0;

    CCommonSetting common(profileStore_);
    int ret = loadCommonSetting_(common);
    if (ret != 0 || common.userName.empty()) {
        LOG_ERROR("CommonSetting Error. ret:" + IntToString(ret) + " User:" + common.userName +
                  " Password:" + kMaskedPassword);
        return;
    }
    CBackupSetting backup(profileStore_);
    ret = loadBackupSetting_(backup);
    if (ret != 0 || backup.folderPairs[0].source.empty()) {
        LOG_ERROR("BackupSetting Error. ret:" + IntToString(ret) +
                  " Source:" + backup.folderPairs[0].source);
        return;
    }
    outcome.reported = true;
    outcome.isNotify = backup.isNotifyBackupComplete;
    outcome.popupTimeout = common.popupTimeout;
    folderPairs_ = backup.folderPairs;
    for (int i = 0; i < kBackupFolderPairCount; ++i)
        exclusions_[i] = ExclusionFilter(folderPairs_[i].exclusions);
    const bool mirroring = backup.isDeletedFileBackup;
    const std::time_t startTime = clock_.Now();

    const int connectResult = ConnectShare(common);
    if (connectResult != kShareConnected && connectResult != kShareCredentialConflict) {
        // The host name alone is often empty: the address is what can be acted on.
        LOG_ERROR_CODE(connectResult, "SMB Connnection Error. Param:" + common.hostName + ", " +
                                          common.userName + ", " + kMaskedPassword +
                                          " Address:" + common.ipv4Address);
        WriteResultFiles(startTime, clock_.Now(), 1);
        return;
    }
    if (shutdownMode_ == 1 && messageBoxForShutdownBackup_) messageBoxForShutdownBackup_();

    int result = 0;
    // No restore runs beside a backup (both hold the backup running flag): the marks are
    // what restores that were cancelled or killed left.
    unfinishedRestores_ = mirroring ? restoreMarks_.Read() : std::set<std::string>{};
    try {
        progress_.totalCount.store(CountBackupTargets(mirroring));
        progress_.doneCount.store(0);
        LOG_NOTICE("BackupFileCountMax = " + IntToString(progress_.totalCount.load()));

        for (int i = 0; i < kBackupFolderPairCount; ++i) {
            if (IsStopRequested()) {
                LOG_TRACE("ThreadCore() Finish App.");
                break;
            }
            const std::string& source = folderPairs_[i].source;
            if (source.empty()) break;
            if (!CheckFolderPair(i, true)) {
                result = 1;
                continue;
            }
            const int rowCount = fileList_.GetBackupFileCount(i);
            if (rowCount < 1) {
                LOG_NOTICE("ExecuteFullBackup Start  SetNo = " + IntToString(i));
                RecordSourceMount(i);
                ExecuteFullBackup(i, source);
            } else {
                // Rows are not marked "INIT" before the pass: nothing reads that mark, and
                // marking every row (and again "COMPLETE" after the run) rewrote the whole
                // table twice per run. Rows the pass writes carry "ADD" or "UPDATE" as before.
                LOG_NOTICE("ExecuteDiffBackup Start  SetNo = " + IntToString(i));
                if (mirroring) LoadBackupList(i);
                storedTimes_.reserve(static_cast<std::size_t>(rowCount));
                fileList_.GetBackupTimes(i, storedTimes_);
                ExecuteDiffBackup(i, source, mirroring);
                storedTimes_.clear();
                // A walk cut short by the stop flag has not seen every entry: what it did not
                // reach must not be taken for deleted.
                if (mirroring && !IsStopRequested() && IsSourceMountUnchanged(i))
                    ExecuteDeletedFileBackup(i);
                ClearCandidates();
                claimedNames_.clear();
            }
        }

        fileList_.UpdateBackupStatus("COMPLETE");
        if (errorList_.executeCount >= 1) {
            const std::time_t endTime = clock_.Now();
            if (errorList_.successCount >= 1) ForwardResultFile(common.ipv4Address, endTime);
            int resultCode = 0;
            if (errorList_.executeCount != errorList_.successCount) {
                resultCode = 2;
                result = 1;
            }
            if (!WriteResultFiles(startTime, endTime, resultCode)) result = 1;
        }
    } catch (const DeviceConnectionLost& lost) {
        LOG_ERROR_CODE(lost.error, "SMB Connection Lost. Address:" + common.ipv4Address +
                                       " Failures:" + IntToString(kConnectionFailureLimit));
        EndAfterFailure(startTime);
        result = 1;
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        EndAfterFailure(startTime);
        result = 1;
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception ") + e.what());
        EndAfterFailure(startTime);
        result = 1;
    } catch (...) {
        LOG_ERROR("Catch Unknown Exception");
        EndAfterFailure(startTime);
        result = 1;
    }
    outcome.result = result;
}

void CBackupExecute::EndAfterFailure(std::time_t startTime) {
    ClearCandidates();
    claimedNames_.clear();
    storedTimes_.clear();
    try {
        fileList_.UpdateBackupStatus("COMPLETE");
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
    }
    WriteResultFiles(startTime, clock_.Now(), 2);
}

int CBackupExecute::ConnectShare(const CCommonSetting& common) {
    LOG_METHOD();
    if (shareFactory_) share_ = shareFactory_();
    if (!share_) {
        LOG_ERROR("No Device Share");
        return -1;
    }
    LOG_TRACE("Connect:\\\\" + common.ipv4Address);
    share_->Cancel(common.ipv4Address);
    const int result = share_->Connect(common.ipv4Address, common.userName, common.userPassword);
    if (result == kShareConnected || result == kShareCredentialConflict) {
        connectedHost_ = common.ipv4Address;
        LOG_TRACE("Connected. Result:" + IntToString(result));
    }
    return result;
}

bool CBackupExecute::CheckFolderPair(int settingNumber, bool report) {
    const BackupFolderPair& pair = folderPairs_[settingNumber];
    if (!fileSystem_->IsFolder(pair.source).value) {
        if (report) {
            LOG_ERROR("Source Folder Not Exist. Path:" + pair.source);
            errorList_.AddFailure(pair.source, FailureReason::kSourceMissing);
        }
        return false;
    }
    if (pair.destination.empty()) {
        if (report) {
            LOG_ERROR("Destination Folder Not Set. Source:" + pair.source);
            errorList_.AddFailure(pair.source, FailureReason::kDestinationNotSet);
        }
        return false;
    }
    return true;
}

void CBackupExecute::RecordSourceMount(int settingNumber) {
    // Only a later mirroring pass needs it: a failure here must not keep the backup from running.
    try {
        const std::string& source = folderPairs_[settingNumber].source;
        fileList_.SetSourceMount(source, fileSystem_->MountRoot(source));
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
    }
}

bool CBackupExecute::IsSourceMountUnchanged(int settingNumber) {
    const std::string& source = folderPairs_[settingNumber].source;
    const std::string mountRoot = fileSystem_->MountRoot(source);
    std::string recorded;
    if (fileList_.GetSourceMount(source, &recorded) != 0 || recorded.empty()) {
        fileList_.SetSourceMount(source, mountRoot);
        return true;
    }
    if (recorded == mountRoot) return true;
    // A disk that is not mounted leaves an empty folder in its place: its copies stay.
    LOG_ERROR("Source Folder Mount Changed. Nothing Deleted. Path:" + source + " Was:" + recorded +
              " Now:" + mountRoot);
    errorList_.AddFailure(source, FailureReason::kSourceMountChanged);
    return false;
}

void CBackupExecute::ExecuteFullBackup(int settingNumber, const std::string& folderPath) {
    LOG_METHOD();
    try {
        BackupFolder(settingNumber, folderPath, false, false, false);
    } catch (const CBackupExecuteException&) {
        throw;  // logged where it was raised
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        throw CBackupExecuteException(0);
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
        throw CBackupExecuteException(0);
    }
}

void CBackupExecute::ExecuteDiffBackup(int settingNumber, const std::string& folderPath,
                                       bool mirroring) {
    LOG_METHOD();
    try {
        BackupFolder(settingNumber, folderPath, true, mirroring, false);
    } catch (const CBackupExecuteException&) {
        throw;
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        throw CBackupExecuteException(1);
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
        throw CBackupExecuteException(1);
    }
}

void CBackupExecute::NoteShareOutcome(int error) {
    if (!IsConnectionLoss(error)) {
        connectionFailures_ = 0;
        return;
    }
    ++connectionFailures_;
    lastConnectionError_ = error;
}

void CBackupExecute::CheckConnection() const {
    if (connectionFailures_ >= kConnectionFailureLimit)
        throw DeviceConnectionLost{lastConnectionError_};
}

int CBackupExecute::GetFileCountForTarget(const std::string& folderPath, int settingNumber,
                                          bool removeFound) {
    LOG_METHOD();
    LOG_TRACE("SetNo = " + IntToString(settingNumber) + " Folder:" + folderPath);
    int count = 0;
    try {
        CountEntries(settingNumber, folderPath, true, removeFound, count);
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        throw CBackupExecuteException(1);
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
        throw CBackupExecuteException(1);
    }
    return count;
}

void CBackupExecute::CountEntries(int settingNumber, const std::string& folderPath, bool followLink,
                                  bool removeFound, int& count) {
    // Counting needs only names and kinds: the status of an entry is read by the pass itself,
    // right before it decides, so nothing it decides on is older than the pass.
    LocalFolder local =
        fileSystem_->ReadFolder(folderPath, {.followLink = followLink, .kindsOnly = true});
    DropExcluded(settingNumber, folderPath, local.entries);
    if (local.openError != 0) {
        // Reported by the backup pass; here it only must not look like a deletion.
        if (removeFound) KeepCandidatesBelow(folderPath);
        return;
    }
    std::string path;
    for (const LocalEntry& entry : local.entries) {
        if (IsStopRequested()) return;
        ++count;
        if (entry.statusError != 0) {
            // Reported by the pass.
            if (removeFound) KeepCandidatesBelow(JoinLocalPath(folderPath, entry.name));
            continue;
        }
        // Paths are needed only to descend and to match deletion candidates.
        if (!removeFound && !entry.isFolder) continue;
        path = JoinLocalPath(folderPath, entry.name);
        if (removeFound) RemoveFromBackupList(path, entry.isFolder);
        if (entry.isFolder) CountEntries(settingNumber, path, false, removeFound, count);
    }
    if (IsStopRequested()) return;
    if (local.readError != 0 && removeFound) KeepCandidatesBelow(folderPath);
}

int CBackupExecute::ForwardResultFile(const std::string& address, std::time_t endTime) {
    LOG_METHOD();
    CBackupXMLUtility resultFile(backupFolderPath_, systemInfo_);
    try {
        resultFile.CreateServerResultFile(endTime, &folderPairs_,
                                          static_cast<std::uint32_t>(errorList_.successCount));
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
        return 1;
    }
    const std::string target =
        "\\\\" + address + kShareBackupFolder + resultFile.GetServerResultFileName();
    LOG_TRACE("Forward to:" + target);
    if (const IoStatus copied =
            share_->CopyToShare(resultFile.GetServerResultFilePath(), target, CancelFlag());
        !copied) {
        LOG_ERROR_CODE(copied.error, "Server Result File Copy Error. file:" +
                                         resultFile.GetServerResultFilePath() + " " + target);
        return 1;
    }
    return 0;
}

std::string CBackupExecute::MakeDestinationPath(const BackupFolderPair& pair,
                                                const std::string& sourcePath) {
    const std::string& target = pair.destination;
    const char separator = IsSmbUrl(target) ? '/' : '\\';
    std::string rest = sourcePath.size() > pair.source.size()
                           ? EscapeForDestination(target, sourcePath.substr(pair.source.size()))
                           : std::string();
    for (char& c : rest) {
        if (c == '/') c = separator;
    }
    if (rest.empty()) return target;
    // One separator between the two parts, whichever side brings it.
    const bool targetEnds = !target.empty() && target.back() == separator;
    const bool restBegins = rest.front() == separator;
    if (targetEnds && restBegins) return target + rest.substr(1);
    if (targetEnds || restBegins) return target + rest;
    return target + separator + rest;
}

std::string CBackupExecute::MakeDestinationPath(int settingNumber,
                                                const std::string& sourcePath) const {
    return MakeDestinationPath(folderPairs_[settingNumber], sourcePath);
}

std::string CBackupExecute::RelativeToSource(int settingNumber, const std::string& path) const {
    const std::string& source = folderPairs_[settingNumber].source;
    if (path.size() <= source.size() || path.compare(0, source.size(), source) != 0) return {};
    std::size_t start = source.size();
    while (start < path.size() && path[start] == '/') ++start;
    return path.substr(start);
}

int CBackupExecute::CountBackupTargets(bool mirroring) {
    LOG_METHOD();
    int total = 0;
    for (int i = 0; i < kBackupFolderPairCount; ++i) {
        if (folderPairs_[i].source.empty()) break;
        // A pair that cannot be reached is reported by the run; its rows are not deletions.
        if (!CheckFolderPair(i, false)) continue;
        if (mirroring) LoadBackupList(i);
        total += GetFileCountForTarget(folderPairs_[i].source, i, mirroring);
        if (mirroring) total += static_cast<int>(fileCandidates_.size() + folderCandidates_.size());
        ClearCandidates();
    }
    return total;
}

void CBackupExecute::SetBackupRunning(int state) {
    if (ThreadControlBlock* block = GetControlBlock();
        block != nullptr && block->executorRunning != nullptr)
        block->executorRunning->store(state);
    messageSink_.Post(RefreshBackupNow{});
    messageSink_.Post(ExecuteStateChanged{});
}

void CBackupExecute::NotifyBackupResult(int result, bool notify, int popupTimeout) {
    LOG_METHOD();
    if (shutdownMode_ == 1) messageSink_.Post(ShutdownBackupComplete{});
    // A run that did nothing and failed in nothing gives no pop-up.
    if (result == 0 && errorList_.executeCount == 0) return;
    if (!notify) return;
    messageSink_.Post(BalloonRequest{kBalloonBackupResult, result, popupTimeout});
}

bool CBackupExecute::WriteResultFiles(std::time_t start, std::time_t end, int resultCode) {
    runResultCode_ = resultCode;
    LOG_METHOD();
    // The reasons of an earlier run must not stand beside this run's detail result.
    CFailureReasonFile reasons(backupFolderPath_);
    reasons.Remove();
    bool written = true;
    try {
        CBackupXMLUtility clientResult(backupFolderPath_, systemInfo_);
        clientResult.CreateClientResultFile(start, end, resultCode);
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        written = false;
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
        written = false;
    }
    try {
        CBackupXMLUtility detailResult(backupFolderPath_, systemInfo_);
        detailResult.CreateDetailResultFile(errorList_);
    } catch (const CAppException& e) {
        LOG_ERROR(Describe(e));
        written = false;
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
        written = false;
    }
    // Only the result window reads the reasons: a run whose reasons could not be written
    // (logged) still ends as its copies did.
    if (written) reasons.Write(errorList_);
    return written;
}

void CBackupExecute::SignalBackupComplete(EventHandle& event) {
    if (event) event->Set();
    event.reset();
}

void CBackupExecute::CallJudgeShutdown() {
    if (!judgeShutdown_) return;
    try {
        judgeShutdown_();
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Catch Unknown Exception. ") + e.what());
    }
}

const std::atomic<int>* CBackupExecute::CancelFlag() const {
    const ThreadControlBlock* block = GetControlBlock();
    return block != nullptr ? block->stopRequested : nullptr;
}

}  // namespace tessarine
