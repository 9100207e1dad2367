#pragma once
// The NAT probe servers the settings name when nothing else is stored; the
// main program's settings and the Stunprobe program share them.
inline constexpr const char* kDefaultProbeHost1 = "probe1.example.net";
inline constexpr const char* kDefaultProbeHost2 = "probe2.example.net";
inline constexpr const char* kDefaultProbePort = "4301";
