/*
 * Turns applied writes into log lines at a bounded rate. Applied first rolls the time window by
 * the injected clock, then either writes the request's own line or counts the request into a total
 * for its origin. Totals are written and dropped only from Roll, which Applied and Tick both call,
 * so when writes stop altogether the summary waits for the next Tick.
 */
#include "modbus/modbus_write_log.h"

#include <QStringList>

#include <algorithm>

namespace norva {
namespace {

const QString kOtherOrigins = QStringLiteral("прочих клиентов");

QString ValuesText(int count, const std::uint16_t* values)
{
    QStringList shown;
    for (int i = 0; i < count && i < TModBusWriteLog::kValuesShown; ++i)
        shown << QString::number(values[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (count > TModBusWriteLog::kValuesShown)
        text += QStringLiteral(", …");
    return text;
}

}  // namespace

// windowStart_ reads the member clock_, because the parameter has been moved from by then; clock_
// must therefore stay declared before windowStart_.
TModBusWriteLog::TModBusWriteLog(LineFn line, ClockFn clock)
    : line_(std::move(line)), clock_(std::move(clock)), windowStart_(clock_())
{
}

bool TModBusWriteLog::Applied(const QString& origin, int firstRegister, int count, const std::uint16_t* values,
                              bool changes)
{
    Roll(clock_());
    ++inWindow_;
    if (!stream_ && inWindow_ <= kLinesPerWindow) {
        if (changes)
            line_(QStringLiteral("Modbus TCP: запись от %1: регистр %2, регистров %3, значения %4")
                      .arg(origin)
                      .arg(firstRegister)
                      .arg(count)
                      .arg(ValuesText(count, values)));
        return true;
    }
    // The 21st request in a window opens the stream and is itself counted in the totals instead of
    // getting a line.
    if (!stream_) {
        stream_ = true;
        line_(QStringLiteral("Modbus TCP: больше %1 записей в секунду, записи сводятся в итог по клиентам до конца потока")
                  .arg(kLinesPerWindow));
    }
    Count(origin, firstRegister, count);
    return false;
}

void TModBusWriteLog::Tick() { Roll(clock_()); }

void TModBusWriteLog::Roll(TimePoint now)
{
    if (now < windowStart_ + kWindow)
        return;
    // Whole windows only: 2.5 s after the start gives 2, and the start moves by 2 s, so the
    // windows keep their grid.
    const auto windows = (now - windowStart_) / kWindow;
    // A window passed with no request at all when more than one has gone by.
    const int lastCount = windows == 1 ? inWindow_ : 0;
    windowStart_ += windows * kWindow;
    inWindow_ = 0;
    if (stream_ && lastCount <= kLinesPerWindow)
        EndStream();
}

void TModBusWriteLog::Count(const QString& origin, int firstRegister, int count)
{
    auto it = std::find_if(totals_.begin(), totals_.end(), [&](const TOriginTotals& t) { return t.origin == origin; });
    if (it == totals_.end()) {
        if (static_cast<int>(totals_.size()) < kMaxOrigins) {
            totals_.push_back({origin, 0, 0, firstRegister, firstRegister});
        } else if (totals_.back().origin != kOtherOrigins) {
            totals_.push_back({kOtherOrigins, 0, 0, firstRegister, firstRegister});
        }
        it = totals_.end() - 1;
    }
    ++it->requests;
    it->registers += count;
    it->low = std::min(it->low, firstRegister);
    // Three registers from 10 reach 12; a count of 0 is taken as 1, so the top never falls below
    // the first register.
    it->high = std::max(it->high, firstRegister + std::max(count, 1) - 1);
}

void TModBusWriteLog::EndStream()
{
    stream_ = false;
    for (const TOriginTotals& t : totals_)
        line_(QStringLiteral("Modbus TCP: поток записей закончился: от %1 применено запросов %2, регистров %3 (регистры с %4 по %5)")
                  .arg(t.origin)
                  .arg(t.requests)
                  .arg(t.registers)
                  .arg(t.low)
                  .arg(t.high));
    totals_.clear();
}

}  // namespace norva
