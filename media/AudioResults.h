#pragma once
// Result numbers of the audio devices, streams and jitter buffer (Win32
// numbers; 0, 8, 9 and 87 stand beside the codec interface).
#include "AudioCodec.h"

enum : int {
    kMediaNotOpen = 110,  // device not open, or it refused to start
    kMediaAlreadyOpen = 157,
    kMediaDeviceError = 82,  // the device cannot be opened
    kMediaTimeout = 258,
    kMediaNoFreeBuffer = 84,
    kMediaNotStarted = 259,    // capture not started
    kMediaNoPlayBuffer = 112,  // no device buffer for playback
    kMediaNotReady = 21,       // jitter buffer not ready
    kMediaNoStream = 55,
    kMediaEchoState = 1352,  // echo cancellation already in the requested state
};
