/*
 * Turns each control API call into either a window message with an optional text or a direct call
 * on the station. The station is fetched through m_station on every call and its pointer is never
 * stored, so a replaced station is picked up by the next call. Without one, direct operations do
 * nothing and queries answer false or 0; the message methods do not check for it.
 */
#include "StationApiPhone.h"

#include "ApiMessages.h"
#include "Skinny.h"
#include "StationMessages.h"

CStationApiPhone::CStationApiPhone(zarn::platform::HWND view, std::function<CSkinny*()> station,
                                   std::function<void(bool)> setAllowPopup)
    : m_view(view), m_station(std::move(station)), m_setAllowPopup(std::move(setAllowPopup)) {}

void CStationApiPhone::Send(uint32_t msg, const std::string& text) {
    zarn::platform::SendMessage(m_view, msg, 0, 0, text);
}

// The window is tested first, so m_station is not called once the window is gone.
bool CStationApiPhone::HasStation() { return zarn::platform::IsWindow(m_view) && m_station(); }

void CStationApiPhone::MakeCall(const std::string& number) { Send(WM_API_MAKE_CALL, number); }
void CStationApiPhone::AcceptCall() { Send(WM_ACCEPT_CALL); }
void CStationApiPhone::HoldCall() { Send(WM_API_HOLD_CALL); }
void CStationApiPhone::ResumeCall() { Send(WM_API_RESUME_CALL); }
void CStationApiPhone::TransferCall(const std::string& target) {
    Send(WM_API_TRANSFER_CALL, target);
}
void CStationApiPhone::CompleteTransfer() { Send(WM_API_COMPLETE_TRANSFER); }

void CStationApiPhone::EndCall() {
    if (CSkinny* station = m_station()) station->EndCall();
}

void CStationApiPhone::SendDialDigits(const std::string& digits) {
    if (CSkinny* station = m_station()) station->SendDialDigits(digits);
}

bool CStationApiPhone::IsRingIn() {
    CSkinny* station = m_station();
    return station && station->IsRingIn();
}

void CStationApiPhone::StopRinger() {
    if (CSkinny* station = m_station()) station->OnSetRinger(1);
}

uint32_t CStationApiPhone::FirstCallRef() {
    CSkinny* station = m_station();
    // A result of 0 also stands for no station.
    return station ? station->CallRef(0) : 0;
}

void CStationApiPhone::SetAllowPopup(bool allow) {
    // An empty callback is accepted here and the request is dropped; m_station has no such test
    // and must hold a callable, since calling an empty std::function throws.
    if (m_setAllowPopup) m_setAllowPopup(allow);
}
