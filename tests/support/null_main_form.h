#pragma once

#include "core/forms_services.h"

namespace norva::test {

// A main window that takes every call and does nothing; fakes override the
// calls they record.
class TNullMainForm : public IMainForm {
public:
    void SetButtonsPort(std::uint8_t) override {}
    void SetPowerPort(std::uint8_t) override {}
    void OnMainsInput(bool) override {}
    void OnReserveInput(bool) override {}
    void OnAuxPowerInput(bool) override {}
    void OnDoorInput(bool) override {}
    void OnEmergencyStartInput(bool) override {}
    void OnEmergencyStopInput(bool) override {}
    void HideLoadingPanel() override {}
    bool NextBootEngineerModeChecked() const override { return false; }
    void SetEngineerModeChecked(bool) override {}
    void HideServiceChecks() override {}
    void SetSoundOffPanelColor(std::uint32_t) override {}
    void SetLinkIndicatorColor(int, std::uint32_t) override {}
};

}  // namespace norva::test
