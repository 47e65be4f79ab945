/*
 * Polls two carrier files on a worker thread and turns each changed text into at most one link
 * report on the GUI thread. Execute filters out repeated texts and hands the rest to LinkChanged,
 * which filters again against the stored state and the port's "blocked" setting. Stop has to run
 * on the GUI thread, since the worker may be waiting for that thread.
 */
#include "devices/network_state_read_thread.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/gui_hand_over.h"

#include <QFile>
#include <QThread>

namespace norva {

namespace {

struct TPortFacts {
    const char* carrier;
    const char* blockSection;
    const char* ethPort;
    const char* upEvent;
    const char* downEvent;
    const char* logPrefix;
};

const TPortFacts kPorts[2] = {
    {"/sys/class/net/eth0/carrier", "BlockCheckEth1", "А", "63", "62", "eth0"},
    {"/sys/class/net/eth1/carrier", "BlockCheckEth2", "B", "65", "64", "eth1:"},
};

}  // namespace

TNetworkStateReadThread::TNetworkStateReadThread(TGlobal& global, std::chrono::milliseconds period)
    : global_(global), period_(period), handOver_(std::make_unique<TGuiHandOver>())
{
    for (int port = 0; port < 2; ++port)
        carrierPath_[std::size_t(port)] = global_.Paths.Map(QString::fromLatin1(kPorts[port].carrier));
}

TNetworkStateReadThread::~TNetworkStateReadThread() { Stop(); }

void TNetworkStateReadThread::Start()
{
    if (thread_)
        return;
    thread_.reset(QThread::create([this] { Execute(); }));
    thread_->setStackSize(4 * 1024 * 1024);
    thread_->start();
}

void TNetworkStateReadThread::Stop()
{
    // Comes before wait(): a worker blocked in a hand-over waits for this very thread, so waiting
    // first would deadlock.
    handOver_->Stop();
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
}

bool TNetworkStateReadThread::ReadCarrier(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.exists())
        return false;
    text->clear();
    if (file.open(QIODevice::ReadOnly)) {
        // The text is compared with "1" exactly, so "1\n" must lose its line end.
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        *text = line;
    }
    return true;
}

void TNetworkStateReadThread::Execute()
{
    do {
        for (std::size_t port = 0; port < 2; ++port) {
            QString text;
            if (!ReadCarrier(carrierPath_[port], &text))
                continue;
            // Without polled_, a first text that is empty would equal the initial carrier_ and
            // never be handed over.
            if (polled_[port] && text == carrier_[port])
                continue;
            polled_[port] = true;
            carrier_[port] = text;
            const bool up = text == u"1";
            if (!handOver_->Run([this, port, up] { LinkChanged(int(port), up); }))
                return;
        }
    } while (handOver_->Sleep(period_));
}

void TNetworkStateReadThread::LinkChanged(int port, bool up)
{
    // Starts as true, so a first "1" is silent while a first "0" reports the link down.
    bool& state = state_[std::size_t(port)];
    if (state == up)
        return;
    const TPortFacts& facts = kPorts[port];
    // Returning before the store keeps the old state: a link that drops while blocked and comes
    // back later reports neither change.
    if (global_.Settings.IniReadBool(QString::fromLatin1(facts.blockSection), QStringLiteral("blocked"), false))
        return;
    state = up;
    if (global_.MainForm)
        global_.MainForm->SetLinkIndicatorColor(port, up ? kUpColor : kDownColor);
    if (global_.EventContext && global_.Core) {
        global_.EventContext->Clear();
        global_.EventContext->SetValue(QStringLiteral("ethPort"), QString::fromUtf8(facts.ethPort));
        global_.Core->AddEvent(QString::fromLatin1(up ? facts.upEvent : facts.downEvent));
    }
    global_.Log(QString::fromLatin1(facts.logPrefix) + (up ? QStringLiteral("'true'") : QStringLiteral("'false'")));
}

}  // namespace norva
