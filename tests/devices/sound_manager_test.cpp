/*
 * Checks what the sound manager writes to the speech pipe and what it tells its neighbours for
 * each message code. The fixture builds a dispatcher whose factory puts the real manager among
 * recorders; LED, button colour and UDP calls all land in one journal, so their order is checked
 * too. TPipeReader plays the speech process on a real FIFO under a temporary root. Reading the
 * lines or taking the journal empties it, so each check sees only what came since the last one.
 * The later tests take away the pipe, its reader or its free space.
 */
#include "devices/sound_manager.h"

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "support/fd_read.h"
#include "support/null_main_form.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace norva {
namespace {

// The LED manager's place: records the LED lists it is told to switch.
class TLedRecorder : public TManager {
public:
    explicit TLedRecorder(QStringList* journal) : TManager(nullptr, nullptr), journal_(journal) {}
    bool HandleMessage(int code, const QString& text) override
    {
        *journal_ << QStringLiteral("led %1 %2").arg(code).arg(text);
        return true;
    }

private:
    // Not owned: this is the fixture's journal, shared with the other recorders so that entries
    // from different neighbours keep their relative order.
    QStringList* journal_;
};

// Only GetSoundText matters here: it supplies the first tile's text, which a test changes through
// soundText. The removal and resend calls do nothing.
class TFakeMessages : public TManager, public IMsgManager {
public:
    TFakeMessages() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    QString GetSoundText() const override { return soundText; }
    bool RemoveByZone(const QString&) override { return false; }
    bool RemoveByLoop(const QString&) override { return false; }
    bool RemoveByDevice(const QString&, const QString&) override { return false; }
    bool RemoveByType(std::int32_t) override { return false; }
    void ResendAll(const QString&) override {}

    QString soundText = QStringLiteral("reset");
};

class TUdpRecorder : public TManager, public IUdpSender {
public:
    explicit TUdpRecorder(QStringList* journal) : TManager(nullptr, nullptr), journal_(journal) {}
    bool HandleMessage(int, const QString&) override { return true; }
    void SendTo(const QString& address, const QString& text) override
    {
        *journal_ << QStringLiteral("udp %1 %2").arg(address, text);
    }
    // Leaves no journal entry, so an announcement sent this way instead of through SendTo would
    // fail the comparisons.
    void BroadcastAddressed(const QString&, const QString&) override {}

private:
    QStringList* journal_;
};

class TPanelRecorder : public test::TNullMainForm {
public:
    explicit TPanelRecorder(QStringList* journal) : journal_(journal) {}
    void SetSoundOffPanelColor(std::uint32_t color) override
    {
        *journal_ << QStringLiteral("panel $%1").arg(color, 6, 16, QLatin1Char('0'));
    }

private:
    QStringList* journal_;
};

// The sound manager in slot 4 among recorders; the message manager and the
// UDP link can be left out.
class TSoundFactory : public IManagerFactory {
public:
    TSoundFactory(TGlobal& global, QStringList* journal) : global_(global), journal_(journal) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        switch (slot) {
        case TSlot::Led:
            return std::make_unique<TLedRecorder>(journal_);
        case TSlot::Sound: {
            auto made = std::make_unique<TSoundManager>(global_);
            // The dispatcher owns the manager; the factory keeps a plain pointer for the tests,
            // valid as long as the dispatcher lives.
            sound = made.get();
            return made;
        }
        case TSlot::Msg:
            if (!withMessages)
                return nullptr;
            {
                auto made = std::make_unique<TFakeMessages>();
                messages = made.get();
                return made;
            }
        case TSlot::Udp:
            return withUdp ? std::make_unique<TUdpRecorder>(journal_) : nullptr;
        default:
            return nullptr;
        }
    }

    // Both switches must be set before Start(), because the managers are created while the
    // dispatcher is being constructed.
    bool withMessages = true;
    bool withUdp = true;
    TSoundManager* sound = nullptr;
    TFakeMessages* messages = nullptr;

private:
    TGlobal& global_;
    QStringList* journal_;
};

// The speech process's end of the pipe: opened without blocking, read on demand.
class TPipeReader {
public:
    // With O_NONBLOCK the open returns at once although no writer has the FIFO open yet; a
    // blocking open would hang the test here.
    explicit TPipeReader(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK)) {}
    ~TPipeReader() { Close(); }
    TPipeReader(const TPipeReader&) = delete;
    TPipeReader& operator=(const TPipeReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Marks the end as closed, so that the destructor does not close the same number again
        // after a test has closed the reader midway.
        fd_ = -1;
    }

    // Every complete line written so far; the writer has finished by the time
    // the call under test returns.
    QStringList Lines()
    {
        // Bytes after the last line feed stay in pending_ for the next call. From "a\nb" this
        // returns "a" and keeps "b", which Partial() then shows.
        test::AppendAvailable(fd_, pending_);
        QStringList lines;
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
        }
        return lines;
    }
    QByteArray Partial() const { return pending_; }

private:
    int fd_;
    QByteArray pending_;
};

class SoundManagerTest : public ::testing::Test {
protected:
    SoundManagerTest()
    {
        global.EventContext = std::make_unique<TAliase>();
        global.MainForm = &panel;
    }

    QString PipePath() const { return root.Under("/norva/soundpipe"); }
    void MakePipe() const { ASSERT_EQ(::mkfifo(QFile::encodeName(PipePath()).constData(), 0600), 0); }
    void OpenReader()
    {
        reader.emplace(PipePath());
        ASSERT_TRUE(reader->IsOpen());
    }
    void Start()
    {
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        sound = factory.sound;
        ASSERT_NE(sound, nullptr);
    }
    // A pipe with its reader, the manager built, the start-up line read.
    void StartWithReader()
    {
        // The reader must be open before the manager is built: creation already writes "reset",
        // which would otherwise be dropped and logged as a missing reader.
        MakePipe();
        OpenReader();
        Start();
        ASSERT_EQ(reader->Lines(), QStringList{"reset"});
    }
    // Takes what the neighbours were told so far.
    QStringList TakeJournal() { return std::exchange(journal, {}); }
    const QStringList& Log() const { return global.LogSink.EarlyLog(); }

    // The order of these members counts. Those whose address or paths are handed on (root, runner,
    // journal) come before panel, global and factory, and so are destroyed after them.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    QStringList journal;
    TPanelRecorder panel{&journal};
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TSoundFactory factory{global, &journal};
    TSoundManager* sound = nullptr;
    std::optional<TPipeReader> reader;
};

// The two journal entries left by the codes that speak and by Reset, in the order they must come:
// first the LED list under code 0, then the button colour.
const QString kSoundOn[] = {QStringLiteral("led 0 LED_SOUNDOFF"), QStringLiteral("panel $008000")};

// Codes the manager does not know, here 7 and -1, write no line and leave LED and button alone,
// yet they return true and are announced. Break is the opposite: it writes its line and tells
// nobody.
TEST_F(SoundManagerTest, EachCodeWritesItsLinesAndAnnouncesAllButBreakAndReset)
{
    StartWithReader();
    factory.messages->soundText = QStringLiteral("Пожар в зоне 2");

    struct TCodeCase {
        int code;
        QString text;
        QStringList lines;
        bool soundOn;    // LED_SOUNDOFF off and the sound-off button green
        bool announced;
    };
    const TCodeCase cases[] = {
        {Code(TSoundCode::Break), "", {"break"}, false, false},
        {Code(TSoundCode::SpeakTemplate), "\"soundMsgTemplate=Внимание! Пожар\"", {"Внимание! Пожар"}, true, true},
        // The template's own text is not spoken: the first tile's is.
        {Code(TSoundCode::SpeakFirstMessage), "soundMsgTemplate=не это", {"reset", "Пожар в зоне 2"}, true, true},
        {Code(TSoundCode::SpeakText), "TIME Местное время 12 часов", {"TIME Местное время 12 часов"}, true, true},
        {Code(TSoundCode::Reset), "", {"reset"}, true, false},
        {7, "zonenum=3", {}, false, true},
        {-1, "x", {}, false, true},
    };
    for (const TCodeCase& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(sound->HandleMessage(c.code, c.text));
        EXPECT_EQ(reader->Lines(), c.lines);
        QStringList expected;
        if (c.soundOn)
            expected << kSoundOn[0] << kSoundOn[1];
        // The announcement repeats the message text as it came, quotes included, and not what was
        // spoken. For SpeakFirstMessage the pipe gets the tile's text while UDP still carries
        // "soundMsgTemplate=не это".
        if (c.announced)
            expected << "udp TopLevel request_a=sound_a;soundMsgTemplate=" + c.text + ";";
        EXPECT_EQ(TakeJournal(), expected);
    }
    EXPECT_EQ(reader->Partial(), QByteArray());
}

TEST_F(SoundManagerTest, CodeOneSpeaksWhatTheContextHolds)
{
    StartWithReader();
    // Nothing set yet: an empty line.
    sound->HandleMessage(Code(TSoundCode::SpeakTemplate), QString());
    // One empty line, which is not the same as no line: the manager still writes the line feed
    // when the item is missing.
    EXPECT_EQ(reader->Lines(), QStringList{""});
    // A message without the item speaks what an earlier event left.
    global.EventContext->SetValue("soundMsgTemplate", "Неисправность ШС 4");
    // The message's items are merged into the event context before the template is looked up. This
    // one adds zonenum and leaves soundMsgTemplate alone, so the older value is spoken.
    sound->HandleMessage(Code(TSoundCode::SpeakTemplate), QStringLiteral("zonenum=1"));
    EXPECT_EQ(reader->Lines(), QStringList{"Неисправность ШС 4"});
    EXPECT_EQ(global.EventContext->GetValue(u"zonenum"), "1");
}

TEST_F(SoundManagerTest, WithoutMessagesTheCurrentTextIsReset)
{
    factory.withMessages = false;
    factory.withUdp = false;
    StartWithReader();
    EXPECT_TRUE(sound->HandleMessage(Code(TSoundCode::SpeakFirstMessage), QStringLiteral("soundMsgTemplate=x")));
    // The first "reset" is the one this code writes ahead of any tile text; the second takes the
    // place of the text that no message manager could supply.
    EXPECT_EQ(reader->Lines(), QStringList({"reset", "reset"}));
    // No UDP link: nothing announced, nothing broken.
    EXPECT_EQ(TakeJournal(), QStringList({kSoundOn[0], kSoundOn[1]}));
}

TEST_F(SoundManagerTest, ReplayWritesResetAndTheFirstTilesText)
{
    StartWithReader();
    factory.messages->soundText = QStringLiteral("Тревога ШС 1");
    sound->ReplayCurrent();
    EXPECT_EQ(reader->Lines(), QStringList({"reset", "Тревога ШС 1"}));
    // The same lines and sound-on entries as SpeakFirstMessage, but without a UDP announcement.
    EXPECT_EQ(TakeJournal(), QStringList({kSoundOn[0], kSoundOn[1]}));
}

// The pipe carries one text or command per line, and "break" and "reset" on their own are what the
// Break and Reset codes write. A line break left inside a text would turn its tail into such a
// command, so all three sources of text are checked.
TEST_F(SoundManagerTest, LineBreaksInATextBecomeBlanks)
{
    StartWithReader();
    // Each break becomes one blank, and "\r\n" counts as a single break. Two line feeds in a row
    // give two blanks, as in the last case below.
    sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("Зона 1\nbreak\r\nreset\rконец"));
    EXPECT_EQ(reader->Lines(), QStringList{"Зона 1 break reset конец"});
    factory.messages->soundText = QStringLiteral("a\nreset");
    sound->ReplayCurrent();
    EXPECT_EQ(reader->Lines(), QStringList({"reset", "a reset"}));
    global.EventContext->SetValue("soundMsgTemplate", "b\n\nbreak");
    sound->HandleMessage(Code(TSoundCode::SpeakTemplate), QString());
    EXPECT_EQ(reader->Lines(), QStringList{"b  break"});
}

// A missing pipe stops a message before any of its effects: it returns false, its items do not
// reach the context, and neither LED, button nor UDP hears of it.
TEST_F(SoundManagerTest, WithoutThePipeNothingHappensAtAll)
{
    Start();  // no pipe: creation writes nothing and does not fail
    EXPECT_FALSE(sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("zonenum=5")));
    EXPECT_FALSE(sound->HandleMessage(Code(TSoundCode::Break), QString()));
    EXPECT_FALSE(global.EventContext->Contains(u"zonenum"));
    EXPECT_EQ(TakeJournal(), QStringList());
    EXPECT_FALSE(QFile::exists(PipePath()));  // never created by the panel

    // A pipe that goes away: the next message again does nothing.
    MakePipe();
    OpenReader();
    // The same manager finds the pipe that appeared after its creation, so the pipe has to be
    // looked for again at each message.
    EXPECT_TRUE(sound->HandleMessage(Code(TSoundCode::Break), QString()));
    EXPECT_EQ(reader->Lines(), QStringList{"break"});
    ASSERT_TRUE(QFile::remove(PipePath()));
    TakeJournal();
    // The reader still holds the removed FIFO open, so it is the path that decides. Code 7 would
    // return true and be announced if the pipe were there, although it writes no line.
    EXPECT_FALSE(sound->HandleMessage(7, QStringLiteral("zonenum=6")));
    EXPECT_EQ(TakeJournal(), QStringList());
    EXPECT_NE(global.EventContext->GetValue(u"zonenum"), "6");
    EXPECT_EQ(reader->Lines(), QStringList());
}

// A pipe without a reader differs from no pipe at all: the line is lost, but the message returns
// true and its other effects take place.
TEST_F(SoundManagerTest, WithoutAReaderLinesAreDroppedAndLoggedOncePerEpisode)
{
    MakePipe();
    Start();  // the start-up "reset" already finds no reader
    const QString noReader = QStringLiteral("Речевой канал /norva/soundpipe: строки не переданы (нет читающего процесса речи)");
    EXPECT_EQ(Log().count(noReader), 1);
    EXPECT_TRUE(sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("один")));
    EXPECT_TRUE(sound->HandleMessage(Code(TSoundCode::Break), QString()));
    EXPECT_EQ(Log().count(noReader), 1);
    // The rest of the message still happens.
    EXPECT_EQ(TakeJournal(), QStringList({kSoundOn[0], kSoundOn[1], "udp TopLevel request_a=sound_a;soundMsgTemplate=один;"}));

    OpenReader();
    sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("два"));
    // Only the new line arrives. The earlier "reset" and "один" were dropped, not kept for a later
    // reader, and this successful write ends the episode, so the next loss is logged again.
    EXPECT_EQ(reader->Lines(), QStringList{"два"});
    reader->Close();
    sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("три"));
    EXPECT_EQ(Log().count(noReader), 2);  // a new episode
}

TEST_F(SoundManagerTest, AFullPipeDropsTheMessageWholeAndGoesOn)
{
    StartWithReader();
    // Fill the pipe as a speech process that stopped reading would leave it.
    const int filler = ::open(QFile::encodeName(PipePath()).constData(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    // Each chunk is 1024 bytes with its own line feed. A pipe takes a write this small whole or
    // not at all, so the backlog later reads as complete lines of 1023 x, followed by empty ones
    // from the single-byte fill.
    const QByteArray chunk = QByteArray(1023, 'x') + '\n';
    while (::write(filler, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    // Shows that the loop ended because the pipe is full and not through some other write error.
    ASSERT_EQ(errno, EAGAIN);
    // No room left even for a short line.
    while (::write(filler, "\n", 1) > 0) {
    }
    ::close(filler);

    // Must return without waiting for room, and reports true although the line is lost.
    EXPECT_TRUE(sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("потеряно")));
    EXPECT_EQ(Log().count(QStringLiteral("Речевой канал /norva/soundpipe: строки не переданы (канал переполнен)")), 1);

    // The speech process catches up: nothing of the dropped message is there,
    // not even a piece that would run into the next line.
    const QStringList backlog = reader->Lines();
    EXPECT_FALSE(backlog.isEmpty());
    for (const QString& line : backlog)
        ASSERT_TRUE(line.isEmpty() || line == QString(1023, u'x')) << line.toStdString();
    // Nothing may remain without a line feed, or the next text would be glued to it.
    EXPECT_EQ(reader->Partial(), QByteArray());
    sound->HandleMessage(Code(TSoundCode::SpeakText), QStringLiteral("дошло"));
    EXPECT_EQ(reader->Lines(), QStringList{"дошло"});
}

// The byte form behind the pipe tests: breaks inside a text become blanks first, then one line
// feed closes it, so the number of line feeds equals the number of texts, even for an empty one.
TEST(SpeechPipeBytesTest, OneLineFeedEndsEachText)
{
    EXPECT_EQ(SpeechPipeBytes({"reset", "Пожар"}), QByteArray("reset\n") + QStringLiteral("Пожар\n").toUtf8());
    EXPECT_EQ(SpeechPipeBytes({""}), QByteArray("\n"));
    EXPECT_EQ(SpeechPipeBytes({"a\r\nb\nc\rd"}), QByteArray("a b c d\n"));
}

}  // namespace
}  // namespace norva
