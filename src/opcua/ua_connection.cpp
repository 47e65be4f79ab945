/*
 * Runs the server's side of one client connection over plain byte buffers: received bytes go in
 * through Receive and the bytes to send come back. Receive cuts the stream into messages and
 * HandleMessage enforces the order Hello, OpenSecureChannel, service requests. Requests in chunks
 * are joined by Reassemble before they are dispatched, and each answer passes through Frame, which
 * applies the limits taken from the client's Hello. A protocol error ends in Fail, after which the
 * connection takes no more input. The trace budget, message counter and channel ids live in the
 * hub and are shared by its connections.
 */
#include "opcua/ua_connection.h"

#include "opcua/ua_reader.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_services_session.h"
#include "opcua/ua_writer.h"

#include <algorithm>

namespace norva {
namespace {

constexpr std::uint32_t kActivateSession = 467;
// Kind and chunk letter (4 bytes), message size (4) and secure channel id (4). It is both the
// least size of an OPN, CLO or MSG and the position where reading goes on after the channel id.
constexpr std::uint32_t kSecureHeaderSize = 12;

// ACK is missing on purpose of the protocol: it is what the server sends, so from a client it is
// as invalid as an unknown kind.
bool ClientType(const QByteArray& type)
{
    return type == "HEL" || type == "OPN" || type == "CLO" || type == "MSG" || type == "ERR";
}

bool ChunkLetter(char c) { return c == 'F' || c == 'C' || c == 'A'; }

}  // namespace

TUA_Connection::TUA_Connection(TUA_ConnectionHub& hub, QString peer, QString localAddress)
    : hub_(hub), peer_(std::move(peer)), localAddress_(std::move(localAddress))
{
}

// Reports even the count of a second still running, as this connection will not come back to do
// it. The hub must therefore outlive its connections.
TUA_Connection::~TUA_Connection() { ReportSkippedTrace(true); }

QString TUA_Connection::EndpointUrl() const
{
    return QStringLiteral("opc.tcp://") + localAddress_ + u':' + QString::number(hub_.Port);
}

// Returns the Error frame instead of sending it, so callers must pass it on as their answer.
// Clearing the buffer drops whatever the client sent after the faulty message, and closing_ makes
// further Receive calls return nothing.
QByteArray TUA_Connection::Fail(UA_StatusCode status, const QString& reason)
{
    closing_ = true;
    buffer_.clear();
    DebugLine(QStringLiteral("OPC UA: ошибка 0x%1 (%2), соединение %3 закрыто")
                      .arg(status, 8, 16, QLatin1Char('0'))
                      .arg(reason, peer_));
    return UA_ErrorMessage(status, reason);
}

QByteArray TUA_Connection::Receive(const QByteArray& bytes, int maxMessages)
{
    // The 24 hours are there to leave the message count as the limit that matters.
    TWorkBudget budget(maxMessages, std::chrono::hours(24));
    return Receive(bytes, budget);
}

QByteArray TUA_Connection::Receive(const QByteArray& bytes, TWorkBudget& budget)
{
    QByteArray out;
    if (closing_)
        return out;
    // Bytes may end in the middle of a message, and the budget may run out before the buffer does.
    // The rest stays here for the next call, which may pass no new bytes and just carry on.
    buffer_ += bytes;
    ReportSkippedTrace(false);
    // The order of the two tests matters: budget is taken only when there is a message to spend it
    // on.
    while (HasWholeMessage() && budget.Take()) {
        const QByteArray type = buffer_.left(3);
        // Anything that is not a client's message cannot be resynchronised.
        if (!ClientType(type) || !ChunkLetter(buffer_[3])) {
            out += Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("invalid message type"));
            break;
        }
        const std::uint32_t size = UA_FrameSize(buffer_);
        const bool secure = type == "OPN" || type == "CLO" || type == "MSG";
        // A MSG that claims 8 to 11 bytes would have no room for its channel id, so the secure
        // kinds need 12 where the others need 8.
        if (size < (secure ? kSecureHeaderSize : 8)) {
            out += Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("invalid message size"));
            break;
        }
        if (size > receiveLimit_) {
            out += Fail(UA_BadTcpMessageTooLarge, QStringLiteral("message too large"));
            break;
        }
        const QByteArray msg = buffer_.left(size);
        buffer_.remove(0, size);
        // Decided once for the request and its answer, so both are logged or both are skipped and
        // counted as one. The clock counts in units of 100 ns; dividing by 10000 gives the
        // milliseconds the budget works in.
        const bool logged = hub_.Debug && hub_.Trace.Open(UA_DateTimeNow(hub_.Clock) / 10000);
        TUA_CodecContext ctx(hub_.Clock);
        ctx.ReadTraceOn = ctx.WriteTraceOn = logged && hub_.HexDump;
        UA_PacketHeader header;
        ReadMessageHeader(ctx, msg, header);
        if (logged)
            LogMessage('>', UA_MaskSecrets(msg), {});
        // Drops the lines of the header read above, so the trace logged after the answer holds
        // just what HandleMessage decoded.
        ctx.ReadTraceLines.clear();
        const QByteArray answer = HandleMessage(ctx, msg, header);
        if (logged) {
            if (hub_.HexDump && !ctx.ReadTraceLines.isEmpty()) {
                for (const QString& line : std::as_const(ctx.ReadTraceLines))
                    hub_.Log(UA_AlignTraceLine(line, UA_TraceColumnEquals, UA_TraceColumnBracket));
                hub_.Log(QString());
                hub_.Trace.Spend(int(ctx.ReadTraceLines.size()) + 1);
            }
            if (!answer.isEmpty())
                LogMessage('<', answer, ctx.WriteTraceLines);
        }
        out += answer;
    }
    return out;
}

bool TUA_Connection::HasWholeMessage() const
{
    if (closing_ || buffer_.size() < 8)
        return false;
    // A header that is no message is a whole thing to act on too.
    if (!ClientType(buffer_.left(3)) || !ChunkLetter(buffer_[3]))
        return true;
    const std::uint32_t size = UA_FrameSize(buffer_);
    // A bad size counts as whole, so that Receive refuses it at once. If it waited instead, a
    // message announcing more than the limit would be buffered first. A valid size of 300 with 100
    // bytes received gives false until the other 200 arrive.
    return size < 8 || size > receiveLimit_ || std::uint64_t(buffer_.size()) >= size;
}

void TUA_Connection::LogLine(const QString& line) { hub_.ClientLine(line); }

void TUA_Connection::DebugLine(const QString& line)
{
    // Asks Room and not Open: a debug line that finds no room is dropped without being added to
    // the count of skipped messages.
    if (hub_.Debug && hub_.Log && hub_.Trace.Room(UA_DateTimeNow(hub_.Clock) / 10000)) {
        hub_.Trace.Spend(1);
        hub_.Log(line);
    }
}

void TUA_Connection::ReportSkippedTrace(bool all)
{
    const std::int64_t now = UA_DateTimeNow(hub_.Clock) / 10000;
    const int skipped = hub_.Trace.TakeSkipped(now, all);
    if (skipped > 0 && hub_.Log)
        hub_.Log(QStringLiteral("OPC UA: сообщений не записано в журнал: %1 (не более %2 строк в секунду на всех клиентов)")
                     .arg(skipped)
                     .arg(TUA_TraceBudget::LinesPerSecond));
}

// A window lasts 1000 ms from the call that opened it: opened at 5000, it still holds at 5999 and
// is replaced at 6000. A clock set back also opens a new one, as the old window could otherwise
// last until the clock caught up. Room asks for one free line, and the caller reports what it used
// through Spend.
bool TUA_TraceBudget::Room(std::int64_t nowMs)
{
    if (nowMs < windowStart_ || nowMs - windowStart_ >= 1000) {
        skippedDone_ += skipped_;
        skipped_ = 0;
        used_ = 0;
        windowStart_ = nowMs;
    }
    return used_ < LinesPerSecond;
}

bool TUA_TraceBudget::Open(std::int64_t nowMs)
{
    if (Room(nowMs))
        return true;
    ++skipped_;
    return false;
}

int TUA_TraceBudget::TakeSkipped(std::int64_t nowMs, bool all)
{
    // While the window is running its count stays put, so one busy second gives one report and not
    // one for each Receive. Moving the count and zeroing skipped_ keeps Room from adding it again
    // when it opens the next window.
    if (all || nowMs < windowStart_ || nowMs - windowStart_ >= 1000) {
        skippedDone_ += skipped_;
        skipped_ = 0;
    }
    return std::exchange(skippedDone_, 0);
}

QByteArray TUA_Connection::HandleMessage(TUA_CodecContext& ctx, const QByteArray& msg, const UA_PacketHeader& header)
{
    // Comes before the Hello check, so a client that gives up before its Hello is closed without
    // an Error frame in return.
    if (header.type == uptERR) {
        // The client gave up on us: nothing to answer.
        closing_ = true;
        return {};
    }
    if (!hello_) {
        if (header.type != uptHEL)
            return Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("Hello expected"));
        return HandleHello(ctx, msg);
    }
    switch (header.type) {
    case uptHEL:
        return Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("second Hello"));
    case uptOPN:
        return HandleOpen(ctx, msg, header);
    case uptCLO:
        // The id is compared only while a channel is open; a Close without one simply ends the
        // connection.
        if (channel_.Open() && header.secureChannelId != channel_.ChannelId)
            return Fail(UA_BadSecureChannelIdInvalid, QStringLiteral("unknown secure channel"));
        closing_ = true;
        return {};
    case uptMSG:
        return HandleMsg(ctx, msg, header);
    default:
        return Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("invalid message type"));
    }
}

QByteArray TUA_Connection::HandleHello(TUA_CodecContext& ctx, const QByteArray& msg)
{
    if (msg[3] != 'F')
        return Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("Hello in chunks"));
    UA_rdHello hello;
    qint64 pos = 8;
    if (ReadHello(ctx, msg, hello, pos) != UA_STATUSCODE_GOOD)
        return Fail(UA_STATUSCODE_BADDECODINGERROR, QStringLiteral("Hello does not decode"));
    const UA_rdAcknowledge ack = UA_AcknowledgeFor(hello);
    QByteArray out;
    WriteAcknowledge(ctx, out, ack);
    // The limits are those the Acknowledge advertised.
    receiveLimit_ = ack.ReceiveBufferSize;
    sendLimits_ = TUA_SendLimits::For(hello);
    maxMessageSize_ = ack.MaxMessageSize;
    maxChunkCount_ = ack.MaxChunkCount;
    // Set last, since a present hello_ is what lets HandleMessage accept the other kinds. The
    // limits above are in place by then.
    hello_ = hello;
    return out;
}

QByteArray TUA_Connection::HandleOpen(TUA_CodecContext& ctx, const QByteArray& msg, const UA_PacketHeader& header)
{
    qint64 pos = kSecureHeaderSize;
    UA_AsymmAlgHeader asym;
    if (ReadAsymmetricHeader(ctx, msg, asym, pos) != UA_STATUSCODE_GOOD)
        return Fail(UA_STATUSCODE_BADDECODINGERROR, QStringLiteral("OpenSecureChannel does not decode"));
    if (asym.SecurityPolicyUri != UA_PolicyNoneUri)
        return Fail(UA_BadSecurityPolicyRejected, QStringLiteral("only the policy None is offered"));
    UA_OPNHdr opn;
    if (ReadOpnRequest(ctx, msg, opn, pos) != UA_STATUSCODE_GOOD)
        return Fail(UA_STATUSCODE_BADDECODINGERROR, QStringLiteral("OpenSecureChannel does not decode"));
    if (opn.RequestType == UA_SECURITYTOKENREQUESTTYPE_RENEW) {
        if (!channel_.Open() || header.secureChannelId != channel_.ChannelId)
            return Fail(UA_BadSecureChannelIdInvalid, QStringLiteral("renewal of an unknown secure channel"));
        // A renewal keeps the channel id and the running sequence numbers and changes only the
        // token: the first one turns 11 into 12.
        ++channel_.TokenId;
    } else {
        // A client may ask for a new channel while one is open, naming id 0 or the current one.
        // The new channel replaces the old, its sequence starts over, and messages with the old id
        // are refused from then on.
        if (channel_.Open() && header.secureChannelId != 0 && header.secureChannelId != channel_.ChannelId)
            return Fail(UA_BadSecureChannelIdInvalid, QStringLiteral("unknown secure channel"));
        channel_ = TUA_Channel();
        channel_.ChannelId = hub_.NextChannelId++;
        channel_.TokenId = TUA_Channel::FirstToken;
    }
    // Must be set before the response is built, because UA_OpenResponse writes it out.
    channel_.CreatedAt = UA_DateTimeNow(hub_.Clock);
    return UA_OpenResponse(ctx, channel_, opn);
}

QByteArray TUA_Connection::HandleMsg(TUA_CodecContext& ctx, const QByteArray& msg, const UA_PacketHeader& header)
{
    if (!channel_.Open() || header.secureChannelId != channel_.ChannelId)
        return Fail(UA_BadSecureChannelIdInvalid, QStringLiteral("unknown secure channel"));
    QByteArray whole;
    // A final chunk with nothing pending is a complete request and skips the joining. With
    // something pending, the same letter marks the last chunk of that request.
    if (msg[3] == 'F' && !pending_) {
        whole = msg;
    } else {
        QByteArray answer;
        if (!Reassemble(ctx, msg, &whole, &answer))
            return answer;
    }
    const QByteArray& message = whole;
    UA_MSGHdr request;
    qint64 pos = kSecureHeaderSize;
    const UA_StatusCode status = ReadMsgHeaders(ctx, message, request, pos);
    const std::uint32_t type = request.RequestTypeId ? NodeIdNumeric(*request.RequestTypeId) : 0;
    std::vector<TUaResponse> answers;
    // The channel itself is in order here, so a request that does not decode gets a fault and the
    // connection stays open, unlike the errors that go through Fail.
    if (status != UA_STATUSCODE_GOOD || pos > message.size()) {
        answers.push_back(UaFault(request, UA_STATUSCODE_BADDECODINGERROR));
    } else {
        answers = UA_DispatchService(hub_, *this, ctx, request, type, message, pos);
    }
    QByteArray out;
    // There may be no answer or several. They are framed in list order, which is also the order of
    // their sequence numbers.
    for (const TUaResponse& answer : answers)
        out += Frame(ctx, answer);
    return out;
}

// Returns true only when `whole` holds a complete request. False with an empty `answer` means
// there is nothing to send, either because more chunks are due or because the client abandoned the
// request; otherwise `answer` is to be sent.
bool TUA_Connection::Reassemble(TUA_CodecContext& ctx, const QByteArray& chunk, QByteArray* whole, QByteArray* answer)
{
    if (std::uint32_t(chunk.size()) < UA_ChunkHeaderSize) {
        *answer = Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("chunk shorter than its headers"));
        return false;
    }
    // The request id is the last 4 bytes of the chunk headers; the length check above makes sure
    // they are there.
    qint64 at = UA_ChunkHeaderSize - 4;
    TUA_CodecContext quiet;
    const auto requestId = std::uint32_t(ReadUnsigned(quiet, chunk, at, 4).value);
    if (pending_ && pending_->RequestId != requestId) {
        *answer = Fail(UA_BadTcpMessageTypeInvalid, QStringLiteral("chunks of two requests interleaved"));
        return false;
    }
    const char letter = chunk[3];
    if (letter == 'A') {
        pending_.reset();  // the client abandoned this request
        return false;
    }
    if (!pending_) {
        // The headers of the first chunk become those of the joined message. With the letter set
        // to F it reads like a request that came in one piece.
        pending_ = TPendingRequest{requestId, chunk.left(UA_ChunkHeaderSize), 0, false};
        pending_->Message[3] = 'F';
    }
    ++pending_->Chunks;
    // Chunks of a refused request are still counted but no longer stored. The refusal is sent at
    // its final chunk, so the client gets one answer for the request.
    if (!pending_->Refused) {
        // The length before this chunk. Cutting back to it drops the chunk that broke the limit
        // and keeps what came before, so the request headers can still be read. A first chunk is
        // not cut, as it is the one that carries them.
        const qsizetype headLength = pending_->Message.size();
        pending_->Message += chunk.mid(UA_ChunkHeaderSize);
        const std::uint64_t body = std::uint64_t(pending_->Message.size()) - UA_ChunkHeaderSize;
        if (std::uint32_t(pending_->Chunks) > maxChunkCount_ || body > maxMessageSize_) {
            // Only the request header of the first chunk is kept, to answer with.
            pending_->Refused = true;
            if (pending_->Chunks > 1)
                pending_->Message.truncate(headLength);
            pending_->Message.squeeze();
        }
    }
    if (letter == 'C')
        return false;
    TPendingRequest done = std::move(*pending_);
    pending_.reset();
    qint64 sizeAt = 4;
    QByteArray size;
    WriteUnsigned(quiet, size, std::uint64_t(done.Message.size()), 4);
    // The size copied from the first chunk covers that chunk alone; it is replaced by the length
    // of the joined message.
    done.Message.replace(sizeAt, 4, size);
    if (!done.Refused) {
        *whole = std::move(done.Message);
        return true;
    }
    UA_MSGHdr request;
    qint64 pos = kSecureHeaderSize;
    // Without readable headers there is no request handle to address a fault to, so the connection
    // is closed instead.
    if (ReadMsgHeaders(quiet, done.Message, request, pos) != UA_STATUSCODE_GOOD || !request.RequestTypeId) {
        *answer = Fail(UA_BadTcpMessageTooLarge, QStringLiteral("request above the message size or chunk count"));
        return false;
    }
    DebugLine(QStringLiteral("OPC UA: запрос %1 от %2 больше %3 байт или %4 частей, отклонён")
                      .arg(requestId)
                      .arg(peer_)
                      .arg(maxMessageSize_)
                      .arg(maxChunkCount_));
    *answer = Frame(ctx, UaFault(request, UA_BadRequestTooLarge));
    return false;
}

QByteArray TUA_Connection::Frame(TUA_CodecContext& ctx, const TUaResponse& response)
{
    QByteArray out = UA_ServiceResponse(ctx, channel_, response.Request, channel_.ChannelId, response.TypeId,
                                        response.Result, response.Body, sendLimits_);
    // Empty means the answer is beyond the client's limits and no sequence number was used, so the
    // fault below takes the next one.
    if (!out.isEmpty())
        return out;
    const std::uint64_t payload = UA_ServicePayloadSize(response.TypeId, std::uint64_t(response.Body.size()));
    LogLine(QStringLiteral("OPC UA: ответ на запрос %1 клиента %2 (%3 байт в %4 частях) больше, чем клиент принимает: "
                           "отказ BadResponseTooLarge")
                .arg(response.Request.RequestId)
                .arg(peer_)
                .arg(sendLimits_.MessageSizeFor(payload))
                .arg(sendLimits_.ChunksFor(payload)));
    // The fault is how the client learns why: it goes in one chunk, whatever its message size.
    const TUA_SendLimits oneChunk{sendLimits_.ChunkSize, 0, 0};
    return UA_ServiceResponse(ctx, channel_, response.Request, channel_.ChannelId, UA_ServiceFaultTypeId,
                              UA_BadResponseTooLarge, {}, oneChunk);
}

// The session gets a copy of the send limits as they are now, so the Hello must have been handled
// before. Its log callback holds a pointer to this connection and must not be called once the
// connection is gone. A null pointer ends the current session.
void TUA_Connection::SetSession(std::unique_ptr<TUaSessionState> session)
{
    session_ = std::move(session);
    if (session_) {
        session_->SendLimits = sendLimits_;
        session_->Log = [this](const QString& line) { LogLine(line); };
    }
}

void TUA_Connection::LogMessage(char direction, const QByteArray& bytes, const QStringList& trace)
{
    hub_.Log(QStringLiteral("[%1]%2").arg(hub_.Counter, 4, 10, QLatin1Char('0'))
                 .arg(direction == '>' ? QStringLiteral("->") : QStringLiteral("<-"))
             + UA_PrintableText(bytes));
    hub_.Log(QString());
    hub_.Trace.Spend(2);
    if (hub_.HexDump) {
        // A large message is dumped as far as the second's lines go, not whole.
        const QStringList dump = UA_HexDumpLines(bytes);
        const qsizetype lines = dump.size() + trace.size();
        // Two lines are held back for the note on what was left out and the closing blank line.
        // With 32 lines left and 50 to show, 30 are printed, the note says 20, and 32 are spent.
        const qsizetype shown = std::min<qsizetype>(lines, std::max(0, hub_.Trace.Left() - 2));
        for (qsizetype i = 0; i < shown; ++i) {
            hub_.Log(i < dump.size() ? dump[i]
                                     : UA_AlignTraceLine(trace[i - dump.size()], UA_TraceColumnEquals,
                                                         UA_TraceColumnBracket));
        }
        if (shown < lines)
            hub_.Log(QStringLiteral("... строк дампа не показано: %1").arg(lines - shown));
        hub_.Log(QString());
        hub_.Trace.Spend(int(shown) + 2);
    }
    // Counted up after the request, so a request logged as 0005 has its answer under 0006.
    if (direction == '>')
        ++hub_.Counter;
}

// Works on a copy for the log; the message that is handled keeps its password. Anything but an
// ActivateSession request with a password comes back unchanged.
QByteArray UA_MaskSecrets(const QByteArray& msg)
{
    if (!msg.startsWith("MSG"))
        return msg;
    TUA_CodecContext quiet;
    UA_MSGHdr header;
    qint64 pos = kSecureHeaderSize;
    if (ReadMsgHeaders(quiet, msg, header, pos) != UA_STATUSCODE_GOOD || !header.RequestTypeId
        || NodeIdNumeric(*header.RequestTypeId) != kActivateSession)
        return msg;
    const qint64 bodyPos = pos;
    UA_ClientAlgSignature request;
    ReadActivateSessionRequest(quiet, msg, request, pos);
    if (request.userPassword.isEmpty())
        return msg;
    QByteArray masked = msg;
    // The search starts at the request body, so equal bytes in the headers are not taken for the
    // password. Replacing it with as many asterisks keeps the length, and the size field and dump
    // still agree with the message.
    const qsizetype at = masked.indexOf(request.userPassword, bodyPos);
    if (at >= 0)
        masked.replace(at, request.userPassword.size(), QByteArray(request.userPassword.size(), '*'));
    return masked;
}

QString UA_PrintableText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // As a signed char a byte above 127 would be negative. Bytes that are not ASCII become
        // dots one by one, so a Cyrillic letter in UTF-8 shows as two.
        const auto b = std::uint8_t(c);
        text += (b < 32 || b > 127) ? QChar(u'.') : QChar(char16_t(b));
    }
    return text;
}

// Keeps text from a client on one log line: control characters, line breaks among them, and the
// Unicode line and paragraph separators become dots. Letters of any script stay, unlike in
// UA_PrintableText.
QString UA_LogSafe(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = u'.';
    }
    return text;
}

QStringList UA_HexDumpLines(const QByteArray& bytes)
{
    QStringList lines;
    // 40 bytes give lines of 16, 16 and 8.
    for (qsizetype at = 0; at < bytes.size(); at += 16)
        lines << UA_HexBytes(bytes.constData() + at, std::min<qsizetype>(16, bytes.size() - at));
    return lines;
}

QString UA_AlignTraceLine(const QString& line, int equalsColumn, int bracketColumn)
{
    QString out = line;
    // Moves the first `mark` to the given 1-based column. For column 10, a mark at 6 gets 4 blanks
    // before it, and one at 14 loses the 4 characters just before it. Without the mark, or with a
    // column of 0 or less, the line stays as it is.
    const auto align = [&out](QChar mark, int column) {
        const qsizetype at = out.indexOf(mark);
        if (at < 0 || column <= 0)
            return;
        const qsizetype n = at + 1;  // 1-based
        if (n < column)
            out.insert(at, QString(column - n, u' '));
        else if (n > column)
            out.remove(column - 1, n - column);
    };
    // The equals sign goes first, because moving it shifts a bracket that follows it.
    align(u'=', equalsColumn);
    align(u'[', bracketColumn);
    return out;
}

}  // namespace norva
