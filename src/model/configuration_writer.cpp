/*
 * Builds a queue of closures that write the configured registers loop by loop, then plays it back.
 * WriteConfiguration fills the queue and starts it; RunWriteSteps goes on until a step asks for a
 * pause, and the timer's tick resumes it at writeNext_. The queue, the index, the progress bar and
 * the done callback belong to one walk, and both its normal end and CancelWrite reset them before
 * the callback runs.
 */
#include "model/configuration_writer.h"

#include "core/global.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/register_list.h"
#include "model/sub_channel.h"

#include <QPointer>

#include <utility>

namespace norva {

namespace {

constexpr int kListLimit = 256;  // the walks count entries in a byte

}  // namespace

TConfigurationWriter::TConfigurationWriter(TShleyfManager& owner, TGlobal& global)
    : owner_(owner), global_(global), writeTimer_(std::chrono::milliseconds(kWritePauseMs))
{
    // Each tick serves one pause: the timer goes off first, and RunWriteSteps switches it on again
    // only when another pause is due.
    QObject::connect(&writeTimer_, &TNotifyTimer::Ticked, [this] {
        writeTimer_.SetEnabled(false);
        RunWriteSteps();
    });
}

void TConfigurationWriter::LogLine(const QString& line) const { global_.Log(line); }

void TConfigurationWriter::Stop() { writeTimer_.SetEnabled(false); }

bool TConfigurationWriter::WriteConfiguration(IProgressBar* progress, std::function<void()> done)
{
    // Refused before any member is touched, so the running walk keeps its queue, progress bar and
    // callback.
    if (Writing()) {
        LogLine(QStringLiteral("Запись конфигурации уже идёт: повторный запуск отклонён"));
        return false;
    }
    writeProgress_.Set(progress);
    writeDone_ = std::move(done);
    writeSteps_.clear();
    writeNext_ = 0;
    if (progress)
        progress->SetPosition(0);

    const auto configured = [](const TRegisterList& list) {
        std::vector<const TRegister*> out;
        for (int i = 0; i < list.Count() && i < kListLimit; ++i) {
            if (list.Get(i)->FromConfiguration)
                out.push_back(list.Get(i));
        }
        return out;
    };
    int total = 0;
    for (int l = 0; l < owner_.ShleyfCount() && l < kListLimit; ++l) {
        TNewShleyf* loop = owner_.GetShleyf(l);
        QPointer<TNewShleyf> loopRef(loop);
        const QString loopNumber = QString::number(loop->LoopNumber);
        // Queued ahead of the loop's register writes, so the loop is switched on before the first
        // of them goes out.
        writeSteps_.push_back({[loopRef] {
                                   if (loopRef)
                                       loopRef->EnableAll();
                               },
                               false, false});
        const auto write = [&](TminimalBaseObject* object, const TRegister* reg, const QString& logPrefix,
                               bool pause) {
            // The register pointer is raw, so the step uses it only while its owner, watched by
            // the QPointer, still exists. The log line is built now and shows the value at
            // queueing time.
            QPointer<TminimalBaseObject> ref(object);
            const QString line = logPrefix + QStringLiteral(" Регистр:%1 Значение:%2").arg(reg->rus_name).arg(reg->GetValue());
            writeSteps_.push_back({[this, ref, reg, line] {
                                       if (!ref)
                                           return;
                                       owner_.DebugLog(line);
                                       ref->WriteRegister(reg);
                                   },
                                   pause, true});
            ++total;
        };
        for (const TRegister* reg : configured(loop->DataRegisters()))
            write(loop, reg, QStringLiteral("Шлейф:") + loopNumber, false);
        for (int d = 0; d < loop->DeviceCount() && d < kListLimit; ++d) {
            TADevice* device = loop->DeviceAt(d);
            const QString devicePrefix = QStringLiteral("Шлейф:%1 АДР:%2").arg(loopNumber).arg(device->Address);
            for (const TRegister* reg : configured(device->DataRegisters()))
                write(device, reg, devicePrefix, true);
        }
        // A second pass over the devices, so that the device registers of the loop are queued
        // before its first sub-channel register.
        for (int d = 0; d < loop->DeviceCount() && d < kListLimit; ++d) {
            TADevice* device = loop->DeviceAt(d);
            const std::vector<TSubChannel*> subs = device->SubChannels();
            for (std::size_t s = 0; s < subs.size() && s < std::size_t(kListLimit); ++s) {
                const QString subPrefix = QStringLiteral("Шлейф:%1 АДР:%2 Подканал:%3")
                                              .arg(loopNumber)
                                              .arg(device->Address)
                                              .arg(subs[s]->Name);
                for (const TRegister* reg : configured(subs[s]->DataRegisters()))
                    write(subs[s], reg, subPrefix, true);
            }
        }
        // The loop ends as it was: a loop that was off is switched off again in
        // the hardware; one that was on stays on. Memory and settings are untouched.
        if (!loop->Enabled) {
            // Enabled is read here, while queueing, before the EnableAll step has run.
            writeSteps_.push_back({[loopRef] {
                                       for (int i = 0; loopRef && i < 3; ++i)
                                           loopRef->SendCommand(QStringLiteral("disable"));
                                   },
                                   false, false});
        }
    }
    // Added to what the bar already has: a maximum of 100 and 40 queued registers give 140.
    if (progress)
        progress->SetMaximum(progress->Maximum() + total);
    // The first steps run inside this call; when none of them has to pause, the callback has run
    // before it returns.
    RunWriteSteps();
    return true;
}

void TConfigurationWriter::RunWriteSteps()
{
    while (writeNext_ < writeSteps_.size()) {
        // The step is copied and the index moved on before it runs, so the closure outlives a
        // clearing of the queue by something it calls.
        const TWriteStep step = writeSteps_[writeNext_++];
        step.run();
        if (IProgressBar* bar = writeProgress_.Get(); bar && step.counts)
            bar->SetPosition(bar->Position() + 1);
        // The last step never waits: three device registers in one enabled loop take two pauses,
        // 1000 ms in all.
        if (step.pauseAfter && writeNext_ < writeSteps_.size()) {
            writeTimer_.SetEnabled(true);
            return;
        }
    }
    writeSteps_.clear();
    writeNext_ = 0;
    writeProgress_.Set(nullptr);
    // The callback is moved out after the state is reset, so it may start a new walk itself.
    if (auto done = std::exchange(writeDone_, {}))
        done();
}

// Also runs the callback, so whoever waits for the end of the walk is told of a cancelled one too.
void TConfigurationWriter::CancelWrite(const QString& why)
{
    LogLine(QStringLiteral("Запись конфигурации прервана: %1").arg(why));
    writeTimer_.SetEnabled(false);
    writeSteps_.clear();
    writeNext_ = 0;
    writeProgress_.Set(nullptr);
    if (auto done = std::exchange(writeDone_, {}))
        done();
}

}  // namespace norva
