#pragma once

#include "core/manager.h"
#include "core/manager_code.h"
#include "core/model_services.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace norva {

class TGlobal;
class TManagerDispatcher;

// One monitored control line of the panel, watched by the I/O co-processor.
class tlControl {
public:
    tlControl(TGlobal& global, TManagerDispatcher& registry, QString name, QString value1, QString value2,
              QString nickname);

    // Stores a changed state and raises its event: "0" 51, "1" 52, "2" 53, "3" 54.
    void SetState(const QString& state);
    const QString& GetState() const { return state_; }
    // "1" 1, "2" 2, "3" 4, anything else 0.
    std::uint8_t StateNumber() const;
    // "CS" + name + value 1 + value 2 to the co-processor.
    void SendConfig();

    const QString& Name() const { return name_; }
    const QString& Nickname() const { return nickname_; }
    QString Value1;
    QString Value2;

private:
    TGlobal& global_;
    TManagerDispatcher& registry_;
    QString name_;
    QString state_ = QStringLiteral("0");
    QString nickname_;
};

// The control-line manager's codes.
enum class TExitControlCode {
    Status = 1,
};

// The control-line manager (slot 17): the lines of this panel from table
// cl_cfg, their configuration sent at start-up, their reported states.
class TExitControlManager : public TManager, public IExitControl {
public:
    TExitControlManager(TGlobal& global, TManagerDispatcher& registry);
    ~TExitControlManager() override;

    // Always false.
    bool HandleMessage(int code, const QString& text) override;

    // (Re)builds the lines and configures the co-processor; false without table cl_cfg.
    bool LoadConfig();
    bool ClearControls();
    int ControlCount() const { return static_cast<int>(lines_.size()); }
    // Null when the index is not below the number of lines.
    tlControl* GetControl(int index) const;

    // IExitControl: "name=state=value1=value2".
    void ParseStatus(const QString& text) override;
    void SetLineState(const QString& line, const QString& state) override;

private:
    void SendLine(const QString& text);

    TGlobal& global_;
    TManagerDispatcher& registry_;
    std::vector<std::unique_ptr<tlControl>> lines_;
};

}  // namespace norva
