#pragma once
// Station-to-view window messages (posted unless marked "sent"). Texts travel
// by value in WindowMessage::text; wParam and lParam as listed.
#include <cstdint>

constexpr uint32_t WM_SKINNY_STATUS_TEXT = 0x411;      // text: status
constexpr uint32_t WM_SKINNY_PROMPT_TEXT = 0x412;      // text: prompt
constexpr uint32_t WM_SKINNY_LINE_TEXT = 0x413;        // wParam: slot; text: line text
constexpr uint32_t WM_SKINNY_DATE_TEXT = 0x414;        // text: date
constexpr uint32_t WM_SKINNY_STATE_CHANGED = 0x417;    // the view relabels its buttons
constexpr uint32_t WM_SKINNY_OUTGOING_NUMBER = 0x418;  // text: number ringing out
constexpr uint32_t WM_SKINNY_CALL_DURATION = 0x419;    // text: duration, empty when stopped
constexpr uint32_t WM_SKINNY_REGISTERED = 0x41A;       // wParam: port; text: CallManager address
constexpr uint32_t WM_ACCEPT_CALL = 0x4CF;
constexpr uint32_t WM_FORWARD_ALL_CHANGED = 0x4FF;  // lParam 1 sent, then lParam 0 posted
constexpr uint32_t WM_RESET_SKINNY = 0x734;         // lParam 0 after a failure, 1 for a new attempt
constexpr uint32_t WM_REFRESH_NAT_PORT = 0x736;     // sent
