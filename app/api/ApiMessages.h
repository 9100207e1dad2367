#pragma once
// Messages the control API sends to the view. Texts travel by value in
// WindowMessage::text.
#include <cstdint>

constexpr uint32_t WM_API_MAKE_CALL = 0x502;  // text: number to dial
constexpr uint32_t WM_API_HOLD_CALL = 0x503;
constexpr uint32_t WM_API_RESUME_CALL = 0x504;
constexpr uint32_t WM_API_TRANSFER_CALL = 0x505;  // text: transfer target
constexpr uint32_t WM_API_COMPLETE_TRANSFER = 0x506;
