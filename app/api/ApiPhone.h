#pragma once
// What the control API needs from the phone. The view implements it (through
// CStationApiPhone or its own class); tests plug in a recording fake. Every
// method is called on the user-interface thread.
#include <cstdint>
#include <string>

class IApiPhone {
public:
    virtual ~IApiPhone() = default;

    // The view and its station both exist.
    virtual bool HasStation() = 0;

    // View messages (sent, so each has run when the call returns).
    virtual void MakeCall(const std::string& number) = 0;      // WM_API_MAKE_CALL
    virtual void AcceptCall() = 0;                             // WM_ACCEPT_CALL
    virtual void HoldCall() = 0;                               // WM_API_HOLD_CALL
    virtual void ResumeCall() = 0;                             // WM_API_RESUME_CALL
    virtual void TransferCall(const std::string& target) = 0;  // WM_API_TRANSFER_CALL
    virtual void CompleteTransfer() = 0;                       // WM_API_COMPLETE_TRANSFER

    // Station operations.
    virtual void EndCall() = 0;
    virtual void SendDialDigits(const std::string& digits) = 0;  // digits, '*' and '#'
    virtual bool IsRingIn() = 0;
    virtual void StopRinger() = 0;        // the ringer's mode 1
    virtual uint32_t FirstCallRef() = 0;  // call reference of the first call slot, 0 = none

    // The application's allow-popup flag.
    virtual void SetAllowPopup(bool allow) = 0;
};
