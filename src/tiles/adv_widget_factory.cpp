/*
 * Builds the tile for a register, choosing its class by the register's widget id. Both public
 * entry points reject a null register, reduce their own rule to one editable flag and pass it to
 * Make, where it matters for id 5 alone.
 */
#include "tiles/adv_widget_factory.h"

#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "model/register.h"
#include "tiles/adv_btn_widget.h"
#include "tiles/adv_digits_widget.h"
#include "tiles/adv_flag_widget.h"

namespace norva {

// Looked up afresh on each call. With no global object, dispatcher or loop manager the answer is
// false, so an "adr" register then gets the read-only tile.
bool TAdvWidgetFactory::AutoConfig() const
{
    if (!services_.global || !services_.global->ManagerDispatcher)
        return false;
    const auto* loops = services_.global->ManagerDispatcher->Get<IShleyfLookup>(TSlot::Shleyf);
    return loops && loops->AutoConfig();
}

tAdvWidget* TAdvWidgetFactory::CreateWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg) const
{
    if (!reg)
        return nullptr;
    // A register with another name is editable without AutoConfig() being asked at all.
    const bool editable = !(reg->name == u"adr" && !AutoConfig());
    return Make(host, width, height, fontSize, reg, editable);
}

tAdvWidget* TAdvWidgetFactory::CreateWidgetEx(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                                              bool readOnly) const
{
    if (!reg)
        return nullptr;
    return Make(host, width, height, fontSize, reg, !readOnly);
}

tAdvWidget* TAdvWidgetFactory::Make(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                                    bool editable) const
{
    // Id 3 has no case and ends in the default like unknown ids, so callers must be ready for
    // null.
    switch (reg->WidgetId) {
    case 1:
        return new tAdvDigitsWidget(host, width, height, fontSize, reg, services_);
    case 2:
        return new TadvFlagWidget(host, width, height, fontSize, reg, services_);
    case 4:
        return new TadvBtnWidget(host, width, height, fontSize, reg, services_);
    case 5:
        if (editable)
            return new tAdvDigitsWidgetWithEdt(host, width, height, fontSize, reg, services_);
        return new tAdvDigitsWidget(host, width, height, fontSize, reg, services_);
    default:
        return nullptr;
    }
}

}  // namespace norva
