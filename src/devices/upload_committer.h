#pragma once

#include "core/gui_hand_over.h"

#include <QSaveFile>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace norva {

// Puts uploaded files in place (flushed to disk, then renamed) on a thread of
// its own: on the panel's card the flush of a large file takes seconds, which
// the GUI thread must not spend. Files are committed one at a time, in order;
// the result comes back to the GUI thread.
//
// Threads: made, finished and destroyed on the GUI thread, where `done` runs;
// fed from one thread (the TCP link's reader), which is joined before Finish;
// the worker only commits. jobs_ and stop_ are guarded by mutex_.
class TUploadCommitter {
public:
    // `error` is empty when the file is in place; `addsName` is the caller's, handed back.
    using TDone = std::function<void(const QString& name, std::int64_t size, bool addsName, const QString& error)>;

    explicit TUploadCommitter(TDone done);
    ~TUploadCommitter() { Finish(); }
    TUploadCommitter(const TUploadCommitter&) = delete;
    TUploadCommitter& operator=(const TUploadCommitter&) = delete;

    // `file` holds all its bytes; it is not touched on this thread any more.
    // `addsName`: no file of that name was there when the upload began.
    void Commit(std::unique_ptr<QSaveFile> file, const QString& name, std::int64_t size, bool addsName);
    // Commits what is still waiting and ends the thread; results not delivered
    // by then are dropped, and later files are committed at once.
    void Finish();

private:
    struct TJob {
        std::unique_ptr<QSaveFile> file;
        QString name;
        std::int64_t size = 0;
        bool addsName = false;
    };

    void Work();

    TDone done_;
    TGuiHandOver hand_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TJob> jobs_;
    bool stop_ = false;
    std::thread worker_;  // started on the first file
};

}  // namespace norva
