#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace norva {

// One debounce rule: `Code` is raised once it has waited `Delay` ticks, unless
// `CancelCode` arrives first.
class TDelayObj {
public:
    TDelayObj(QString code, QString cancelCode, int delay)
        : Code(std::move(code)), CancelCode(std::move(cancelCode)), Delay(delay)
    {
    }
    void ResetCounter() { Counter = 0; }

    QString Code;
    QString CancelCode;
    int Delay = 0;
    int Counter = 0;  // shared by every pending occurrence of the rule
};

// What the debounce raises its codes through: the event engine.
class IDelayEngine {
public:
    virtual ~IDelayEngine() = default;
    virtual bool Busy() const = 0;
    // Clears the event context and raises the event.
    virtual void Raise(const QString& code) = 0;
};

// Delays power events: a code is raised only when its state has lasted the
// rule's delay, and a change undone in time raises nothing.
class TdelayManager {
public:
    static constexpr int kPowerDelay = 7;

    explicit TdelayManager(IDelayEngine& engine);
    ~TdelayManager();
    TdelayManager(const TdelayManager&) = delete;
    TdelayManager& operator=(const TdelayManager&) = delete;

    void AddRule(const QString& code, const QString& cancelCode, int delay);
    // The six rules of the mains, reserve and auxiliary power inputs.
    void AddPowerRules();
    // True when the code cancelled a pending entry or went pending; false for
    // a code without a rule.
    bool Filter(const QString& code);
    // Once a second.
    void Tick();

    // The codes waiting, in order; a rule may wait more than once.
    QStringList PendingCodes() const;
    const TDelayObj* Rule(const QString& code) const;

private:
    IDelayEngine& engine_;
    std::vector<std::unique_ptr<TDelayObj>> rules_;
    QList<TDelayObj*> pending_;
};

}  // namespace norva
