/*
 * Polls the listening socket and the accepted connections on one thread, splits what arrives into
 * frame events and acts on them. Bytes go from Read through the stream to Apply, which has file
 * pieces stored and queues texts, requests and failures on the link with Push; the GUI thread
 * takes them out with Next. Both threads share the link's queue and flags under its mutex, and an
 * eventfd wakes the poll when the GUI thread changes something. A connection at its input bound
 * leaves the poll until Next brings it below. Stop joins the thread before it closes the bell.
 */
#include "devices/tcp_reader.h"

#include <QScopeGuard>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norva {

namespace {

// One read takes at most this; a connection gets a few per wake-up, then the
// others have theirs.
constexpr std::size_t kReadSize = 65536;
// With reads of 65536 bytes this is at most 262144 bytes per connection and wake-up. What stays in
// the socket makes the next poll return at once, because poll reports a state, not a change.
constexpr std::int64_t kReadsPerWake = 4;
QString PeerOf(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // This fails when the peer is already gone; the connection is still handled, under the name
    // "?".
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return QStringLiteral("?");
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return QString::fromLatin1(text) + u':' + QString::number(ntohs(in->sin_port));
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text) + u':' + QString::number(ntohs(in6->sin6_port));
}

}  // namespace

TTcpLink::~TTcpLink() { ::close(fd); }

struct TTcpReader::TReading {
    TReading(std::shared_ptr<TTcpLink> l, std::int64_t maxUpload, std::chrono::nanoseconds settle)
        : link(std::move(l)), stream(maxUpload, settle) {}

    std::shared_ptr<TTcpLink> link;
    THdrStream stream;
    // Only a mark, because Read and Apply still hold a reference to the entry when it is set. Run
    // erases marked entries between its steps.
    bool over = false;  // ended, refused or dropped: goes from the list
    TUploadStorage::TUpload upload;  // the incoming file
};

TTcpReader::TTcpReader(TConfig config, THooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      storage_(config_.storage),
      buffer_(kReadSize),
      committer_(hooks_.committed)
{
    // Non-blocking, so neither side can hang on the bell. The counter keeps a ring that comes
    // before the poll starts, so no wake-up is lost between Run's look at the flags and its sleep.
    bell_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since Run uses the other members at once.
    thread_ = std::thread([this] { Run(); });
}

TTcpReader::~TTcpReader() { Stop(); }

void TTcpReader::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    // An explicit Stop is followed by the one from the destructor, which finds nothing left to
    // join.
    if (thread_.joinable()) {
        thread_.join();
        hand_.AfterJoin();
    }
    hand_.Stop();
    committer_.Finish();
    // Closed only after the join, when the reader no longer polls it. With -1 a later Wake does
    // nothing.
    if (bell_ >= 0) {
        ::close(bell_);
        bell_ = -1;
    }
}

void TTcpReader::Wake()
{
    const std::uint64_t one = 1;
    if (bell_ >= 0)
        [[maybe_unused]] const ssize_t n = ::write(bell_, &one, sizeof one);
}

void TTcpReader::Listen(int fd)
{
    {
        std::lock_guard lock(mutex_);
        listening_ = fd;
    }
    Wake();
}

void TTcpReader::Drop(const std::shared_ptr<TTcpLink>& link)
{
    // Gives back the place Accept counted, so this must run exactly once for each accepted link,
    // including one whose upload was refused.
    --open_;
    {
        std::lock_guard lock(link->mutex);
        // From here on Push discards what the reader still brings. The reader sees the mark on its
        // next pass, cancels the upload and lets go of its share of the link.
        link->dropped = true;
        link->input.clear();
        link->inputBytes = 0;
    }
    Wake();
}

bool TTcpReader::Next(const std::shared_ptr<TTcpLink>& link, TTcpInput* input, bool* gone)
{
    bool resume = false;
    {
        std::lock_guard lock(link->mutex);
        *gone = link->gone;
        if (link->input.empty()) {
            // The reader tells again when more comes.
            link->announced = false;
            return false;
        }
        *input = std::move(link->input.front());
        link->input.pop_front();
        link->inputBytes -= Cost(*input);
        // A paused socket is not in the poll set, so clearing the flag is not enough: the reader
        // must be woken to build the set anew.
        if (link->paused && link->inputBytes < config_.inputBytes) {
            link->paused = false;
            resume = true;
        }
    }
    if (resume)
        Wake();
    return true;
}

void TTcpReader::Uncount() { storage_.Uncount(); }

void TTcpReader::Run()
{
    const auto ended = qScopeGuard([this] {
        // Shut down: what was under way is not kept.
        for (auto& r : reading_)
            CancelUpload(*r);
        reading_.clear();
        hand_.WorkerEnded();
    });
    std::vector<pollfd> polled;
    std::vector<TReading*> polledReading;
    for (;;) {
        int listening = -1;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            listening = listening_;
        }
        for (auto& r : reading_) {
            bool dropped = false;
            {
                std::lock_guard lock(r->link->mutex);
                dropped = r->link->dropped;
            }
            if (dropped) {
                // The line goes through the trouble hook, because Push discards input for a
                // dropped link.
                const QString line = CancelUpload(*r);
                if (!line.isEmpty())
                    hand_.Post([this, line] { hooks_.trouble(line); });
                r->over = true;
            }
        }
        std::erase_if(reading_, [](const auto& r) { return r->over; });

        auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        // The bell is always entry 0 and the listening socket, unless it rests, entry 1. poll
        // skips negative descriptors, so a missing bell or a socket not yet set by Listen does no
        // harm here.
        polled.assign(1, pollfd{bell_, POLLIN, 0});
        polledReading.clear();
        if (now >= acceptRest_)
            polled.push_back(pollfd{listening, POLLIN, 0});
        else
            timeout = int(std::chrono::ceil<std::chrono::milliseconds>(acceptRest_ - now).count());
        const std::size_t firstLink = polled.size();
        for (auto& r : reading_) {
            if (r->stream.WaitsForSettle()) {
                // Rounded up: with a settle time of 10 ms and the last bytes 3.4 ms ago, 6.6 ms
                // are left and the poll waits 7. Rounding down would wake it before the path may
                // end. A time already past becomes 0, as a negative timeout would wait without
                // end.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(r->stream.LastArrival() + config_.pathSettle - now);
                const int ms = int(std::max<std::int64_t>(0, left.count()));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            // Left out altogether rather than polled for no events, since poll reports a hang-up
            // regardless and would return at once again and again. The settle time above still
            // counts for a paused connection.
            if (Paused(*r))
                continue;
            polled.push_back(pollfd{r->link->fd, POLLIN | POLLRDHUP, 0});
            polledReading.push_back(r.get());
        }
        // Without its bell the reader looks for new work now and then.
        if (bell_ < 0)
            timeout = timeout < 0 ? 50 : std::min(timeout, 50);
        const int n = ::poll(polled.data(), polled.size(), timeout);
        if (n < 0 && errno != EINTR) {
            // Out of memory for the poll: try again shortly rather than stop reading for good.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (polled[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(bell_, &count, sizeof count);
        }
        for (std::size_t i = firstLink; n > 0 && i < polled.size(); ++i) {
            if (polled[i].revents != 0)
                Read(*polledReading[i - firstLink]);
        }
        // After the reads: a connection accepted now is read on the next look.
        if (firstLink > 1 && polled[1].revents != 0)
            Accept();
        // Paths whose sender has paused end now.
        now = std::chrono::steady_clock::now();
        for (auto& r : reading_) {
            if (!r->over && r->stream.WaitsForSettle() && now >= r->stream.LastArrival() + config_.pathSettle)
                Apply(*r, r->stream.Settle());
        }
        std::erase_if(reading_, [](const auto& r) { return r->over; });
    }
}

void TTcpReader::Accept()
{
    int listening = -1;
    {
        std::lock_guard lock(mutex_);
        listening = listening_;
    }
    // Runs until accept4 has nothing more to give, so the listening socket must be non-blocking;
    // the flags passed here apply to the accepted socket only.
    for (;;) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of files or memory: the waiting connections stay queued a while.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                acceptRest_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            return;
        }
        const QString peer = PeerOf(fd);
        // Only this thread raises open_, so the count cannot pass the bound between the check and
        // the increment. With a bound of 32, the 33rd open connection is refused.
        if (open_.load() >= config_.maxClients) {
            ::close(fd);
            hand_.Post([this, peer] { hooks_.refused(peer); });
            continue;
        }
        ++open_;
        auto link = std::make_shared<TTcpLink>(fd, peer);
        // Posted before the connection joins the list, so the accepted hook is queued ahead of any
        // ready hook for the same link.
        hand_.Post([this, link] { hooks_.accepted(link); });
        reading_.push_back(std::make_unique<TReading>(std::move(link), config_.maxUpload, config_.pathSettle));
    }
}

bool TTcpReader::Paused(TReading& r)
{
    std::lock_guard lock(r.link->mutex);
    if (r.link->inputBytes >= config_.inputBytes)
        r.link->paused = true;
    return r.link->paused;
}

void TTcpReader::Read(TReading& r)
{
    // The bound is checked before each read, not within it, so the input can pass it by what one
    // read brings.
    for (std::int64_t reads = 0; reads < kReadsPerWake && !r.over && !Paused(r); ++reads) {
        const ssize_t n = ::recv(r.link->fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
            Apply(r, r.stream.Feed(QByteArrayView(buffer_.data(), n), std::chrono::steady_clock::now()));
            if (config_.afterRead)
                config_.afterRead(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Reached on 0, the peer's orderly close, and on errors other than the ones above.
        Ended(r);
        return;
    }
}

void TTcpReader::Ended(TReading& r)
{
    // No pause can come after a file's path any more.
    if (r.stream.WaitsForSettle())
        Apply(r, r.stream.Settle());
    // Settling may have refused the file, and RefuseUpload has then queued the closing line
    // itself.
    if (r.over)
        return;
    const QString line = CancelUpload(r);
    // Queued before gone is set, since nothing may follow gone.
    if (!line.isEmpty())
        Push(r, {TTcpInput::Trouble, {}, 0, line});
    bool announce = false;
    {
        std::lock_guard lock(r.link->mutex);
        r.link->gone = true;
        announce = !std::exchange(r.link->announced, true);
    }
    if (announce)
        hand_.Post([this, link = r.link] { hooks_.ready(link); });
    r.over = true;
}

void TTcpReader::Push(TReading& r, TTcpInput input)
{
    bool announce = false;
    {
        std::lock_guard lock(r.link->mutex);
        if (r.link->dropped)
            return;
        auto& queue = r.link->input;
        // What the reader did itself is one item however much it was.
        if (input.kind == TTcpInput::Progress && !queue.empty() && queue.back().kind == TTcpInput::Progress) {
            // Cost leaves size out, so merging keeps inputBytes right: three file pieces in a row
            // are one item of size 3 that costs 32.
            queue.back().size += input.size;
        } else {
            // Charged before the move empties the item; Next takes off the same amount. A text of
            // 100 bytes costs 132.
            r.link->inputBytes += Cost(input);
            queue.push_back(std::move(input));
        }
        announce = !std::exchange(r.link->announced, true);
    }
    if (announce)
        hand_.Post([this, link = r.link] { hooks_.ready(link); });
}

void TTcpReader::Apply(TReading& r, std::vector<TFrameEvent> events)
{
    for (TFrameEvent& e : events) {
        // A refusal in the middle of a batch discards the events after it.
        if (r.over)
            return;
        switch (e.kind) {
        case TFrameEvent::Text:
            Push(r, {TTcpInput::Text, std::move(e.payload), 0, {}});
            break;
        case TFrameEvent::Request:
            Push(r, {TTcpInput::Request, std::move(e.payload), 0, {}});
            break;
        case TFrameEvent::Skipped:
            Push(r, {TTcpInput::Skipped, {}, e.size, {}});
            break;
        case TFrameEvent::FileStart:
            StartUpload(r, e.payload, e.size);
            Push(r, {TTcpInput::Progress, {}, 1, {}});
            break;
        case TFrameEvent::FileData:
            WriteUpload(r, e.payload);
            Push(r, {TTcpInput::Progress, {}, 1, {}});
            break;
        case TFrameEvent::FileEnd:
            EndUpload(r);
            Push(r, {TTcpInput::Progress, {}, 1, {}});
            break;
        case TFrameEvent::Refused:
            RefuseUpload(r, QString::fromUtf8(e.payload),
                         QStringLiteral("объявлено %1 байт, допускается не более %2").arg(e.size).arg(config_.maxUpload));
            break;
        case TFrameEvent::Line:
        case TFrameEvent::Other:
            Push(r, {TTcpInput::Progress, {}, 1, {}});
            break;
        }
    }
}

// Uploads -------------------------------------------------------------------

void TTcpReader::StartUpload(TReading& r, const QByteArray& path, std::int64_t size)
{
    r.link->uploading = true;
    const TUploadStorage::TOutcome outcome = storage_.Start(r.upload, path, size);
    if (outcome.kind == TUploadStorage::TOutcome::Trouble)
        Push(r, {TTcpInput::Trouble, {}, 0, outcome.text});
    else if (outcome.kind == TUploadStorage::TOutcome::Refused)
        RefuseUpload(r, r.upload.Name(), outcome.text);
}

void TTcpReader::WriteUpload(TReading& r, const QByteArray& bytes)
{
    const TUploadStorage::TOutcome outcome = storage_.Write(r.upload, bytes);
    if (outcome.kind == TUploadStorage::TOutcome::Trouble)
        Push(r, {TTcpInput::Trouble, {}, 0, outcome.text});
    else if (outcome.kind == TUploadStorage::TOutcome::Refused)
        RefuseUpload(r, r.upload.Name(), outcome.text);
}

void TTcpReader::EndUpload(TReading& r)
{
    r.link->uploading = false;
    // Without a file to put in place, Take gives null and nothing is committed. The name and sizes
    // are read from the upload after Take.
    if (std::unique_ptr<QSaveFile> file = storage_.Take(r.upload))
        committer_.Commit(std::move(file), r.upload.Name(), r.upload.Received(), r.upload.AddsName());
}

QString TTcpReader::CancelUpload(TReading& r)
{
    // The exchange clears the mark even when no file is being written, so a second call returns an
    // empty line and the loss is told once.
    if (!r.link->uploading.exchange(false) || !r.upload.Writing())
        return {};
    storage_.Cancel(r.upload);
    return QStringLiteral("Приём файла %1 прерван: получено %2 из %3 байт, файл не сохранён")
        .arg(r.upload.Name())
        .arg(r.upload.Received())
        .arg(r.upload.Size());
}

void TTcpReader::RefuseUpload(TReading& r, const QString& name, const QString& why)
{
    // The partial file goes before the line is queued, so it is already cancelled when the GUI
    // thread reads of the refusal.
    storage_.Cancel(r.upload);
    r.link->uploading = false;
    Push(r, {TTcpInput::Refused, {}, 0,
             QStringLiteral("Файл %1 от %2 отклонён: %3; соединение закрыто").arg(name, r.link->peer, why)});
    // Nothing more is read; the GUI thread closes the connection once the line is logged.
    r.over = true;
}

}  // namespace norva
