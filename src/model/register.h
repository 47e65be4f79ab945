#pragma once

#include "core/model_services.h"
#include "core/tiles_services.h"
#include "model/guarded.h"

#include <QString>

#include <cstdint>

namespace norva {

class IUA_XML_NODE;
class TminimalBaseObject;

// One named value of a loop, device or sub-channel: a measured, reported or
// configured value, a command, an alarm or an error condition.
class TRegister : public IRegisterValue {
public:
    TRegister() = default;
    TRegister(const TRegister&) = delete;
    TRegister& operator=(const TRegister&) = delete;

    std::int32_t GetValue() const override { return value_; }
    // Tells the bound tile and recomputes the active flag, only on a change.
    void SetValue(std::int32_t value) override;
    // A condition comes or goes: the value becomes 1 or 0 and the bound tile
    // shows it, so alarm and error tiles follow the reports.
    void SetActive(bool active);
    bool Active() const { return active_; }
    // Asks the owner to have the hardware report this register.
    void Request() override;
    // Has the owner send this register as a command.
    void Execute();

    TminimalBaseObject* Owner = nullptr;
    QString Id;
    QString name;
    QString rus_name;
    std::int32_t RegCode = 0;
    std::int32_t WidgetId = 0;
    QString WidgetParams;
    bool FromConfiguration = false;
    int OpcUaNodeId = 0;
    TColor Color = 0;
    bool HasColor = false;
    IUA_XML_NODE* OpcUaNode = nullptr;

    // Set by the register tile itself when it is created.
    void BindTile(IAdvWidget* tile) { tile_.Set(tile); }
    IAdvWidget* Tile() const { return tile_.Get(); }

private:
    std::int32_t value_ = 0;
    bool active_ = false;
    TGuarded<IAdvWidget> tile_;
};

}  // namespace norva
