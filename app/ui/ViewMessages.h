#pragma once
// Messages to the view that come from the frame or have no sender in the
// program (the station's own are in StationMessages.h, the control API's in
// ApiMessages.h).
#include <cstdint>

constexpr uint32_t WM_INCOMING_CALL_POPUP = 0x40D;
constexpr uint32_t WM_APPEND_LOG = 0x410;  // text: a log line
constexpr uint32_t WM_CLEAR_ENTRY = 0x416;
constexpr uint32_t WM_REFRESH_CALL_ICON = 0x42D;
constexpr uint32_t WM_APPLY_LINE_OPTIONS = 0x4FE;
constexpr uint32_t WM_VIEW_INITIALIZED = 0x501;
// Posted by the frame after the Skins dialog for what changed; the view
// applies the stored sSkin, sFnColor or sDpColor.
constexpr uint32_t WM_APPLY_SKIN = 0x52C;
constexpr uint32_t WM_APPLY_FUNCTION_TEXT_COLOR = 0x52D;
constexpr uint32_t WM_APPLY_KEYPAD_TEXT_COLOR = 0x52E;
constexpr uint32_t WM_HOOT_VOLUME = 0x752;
