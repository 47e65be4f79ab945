#pragma once

#include "core/model_services.h"
#include "core/tiles_services.h"
#include "model/guarded.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace norva {

class IUA_XML_NODE;
class TminimalBaseObject;

// One named value of a loop, device or sub-channel: a measured, reported or
// configured value, a command, an alarm or an error condition.
class TRegister : public IRegisterValue {
public:
    TRegister() = default;
    ~TRegister() override;
    TRegister(const TRegister&) = delete;
    TRegister& operator=(const TRegister&) = delete;

    std::int32_t GetValue() const override { return value_; }
    // Tells every tile showing it and recomputes the active flag, only on a change.
    void SetValue(std::int32_t value) override;
    // A condition comes or goes: the value becomes 1 or 0 and the tiles show
    // it, so alarm and error tiles follow the reports.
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

    // Every tile showing the register hooks itself on and off; a second tile
    // on the same register does not take the first one's place.
    void AddTile(IAdvWidget* tile);
    void RemoveTile(IAdvWidget* tile);
    // The tiles still alive, in hook-on order.
    std::vector<IAdvWidget*> Tiles() const;

private:
    std::int32_t value_ = 0;
    bool active_ = false;
    void ShowOnTiles();

    std::vector<TGuarded<IAdvWidget>> tiles_;
};

}  // namespace norva
