#pragma once
// The phone as the control API drives it in the program: view requests are
// sent to the view window (the view handles them on the user-interface
// thread, where the requests run, so each send is a direct call); station
// operations go to the view's current station.
#include <functional>

#include "ApiPhone.h"
#include "Window.h"

class CSkinny;

class CStationApiPhone final : public IApiPhone {
public:
    // `station` gives the view's station (null while there is none);
    // `setAllowPopup` sets the application's allow-popup flag.
    CStationApiPhone(zarn::platform::HWND view, std::function<CSkinny*()> station,
                     std::function<void(bool)> setAllowPopup);

    bool HasStation() override;
    void MakeCall(const std::string& number) override;
    void AcceptCall() override;
    void HoldCall() override;
    void ResumeCall() override;
    void TransferCall(const std::string& target) override;
    void CompleteTransfer() override;
    void EndCall() override;
    void SendDialDigits(const std::string& digits) override;
    bool IsRingIn() override;
    void StopRinger() override;
    uint32_t FirstCallRef() override;
    void SetAllowPopup(bool allow) override;

private:
    void Send(uint32_t msg, const std::string& text = {});

    zarn::platform::HWND m_view;
    std::function<CSkinny*()> m_station;
    std::function<void(bool)> m_setAllowPopup;
};
