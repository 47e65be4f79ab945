#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norva {

// What a file system has left for unprivileged writers.
struct TDiskRoom {
    std::int64_t bytes = 0;
    std::int64_t inodes = -1;  // -1: the file system has no inode limit
};

// Where uploaded files go and what they may take: a file lands in the upload
// folder under the last component of the sender's path, and only while the
// archive's file system keeps its reserves of bytes and inodes and the folder
// stays within its bound of files. The bytes the uploads under way still bring
// count as taken already. Putting a finished file in place is the committer's.
//
// Threads: made and destroyed on the GUI thread; used, with its uploads, on the
// TCP link's reader thread only, except Uncount, which any thread may call
// (storedFiles_ is atomic).
class TUploadStorage {
public:
    struct TConfig {
        QString folder;  // where uploads are kept
        QString appDir;  // whose file system's room uploads must leave
        std::int64_t diskReserve = 0;
        std::int64_t inodeReserve = 0;
        int maxFiles = 0;
        // Free bytes and inodes of the file system holding a path; the file
        // system's own figures when not set.
        std::function<std::optional<TDiskRoom>(const QString& path)> diskRoom;
    };

    // One announced file on its way in.
    class TUpload {
    public:
        TUpload() = default;
        ~TUpload();  // a file still being written is dropped
        TUpload(const TUpload&) = delete;
        TUpload& operator=(const TUpload&) = delete;

        // Where it goes; the sender's path when that names no file here.
        const QString& Name() const { return name_; }
        std::int64_t Size() const { return size_; }
        std::int64_t Received() const { return received_; }
        // Its bytes are written; false once refused, failed, taken or dropped.
        bool Writing() const { return file_ != nullptr; }
        // No file of its name was there when it began.
        bool AddsName() const { return addsName_; }

    private:
        friend class TUploadStorage;
        TUploadStorage* storage_ = nullptr;  // set while its file is written
        std::unique_ptr<QSaveFile> file_;
        QString name_;
        std::int64_t size_ = 0;
        std::int64_t received_ = 0;
        bool addsName_ = false;
    };

    // What a step of an upload came to.
    struct TOutcome {
        enum Kind {
            Stored,   // written (or, once failed, read and dropped)
            Trouble,  // text: the line that tells it; the rest of its bytes are dropped
            Refused,  // text: why; the upload must stop
        } kind = Stored;
        QString text;
    };

    explicit TUploadStorage(TConfig config);
    TUploadStorage(const TUploadStorage&) = delete;
    TUploadStorage& operator=(const TUploadStorage&) = delete;

    const QString& Folder() const { return config_.folder; }

    // Begins `upload` of `size` bytes announced under the sender's `path`.
    TOutcome Start(TUpload& upload, const QByteArray& path, std::int64_t size);
    // Writes the next bytes of `upload`.
    TOutcome Write(TUpload& upload, const QByteArray& bytes);
    // All of `upload` came: its file, for the committer; null when it has none.
    std::unique_ptr<QSaveFile> Take(TUpload& upload);
    // Drops the file of `upload` and its count, if it has one.
    void Cancel(TUpload& upload);
    // A file counted as stored did not make it.
    void Uncount();

private:
    std::optional<TDiskRoom> DiskRoom() const;
    // Files in the upload folder, the uploads under way that add a name counted in.
    int StoredFiles();
    // Bytes announced and not yet received by the uploads being written.
    std::int64_t Owed() const;
    void Forget(TUpload& upload);

    const TConfig config_;
    std::vector<const TUpload*> writing_;
    std::chrono::steady_clock::time_point storedCounted_;
    // Files in the upload folder as last counted, kept up to date since; -1 until counted.
    std::atomic<int> storedFiles_{-1};
};

}  // namespace norva
