#pragma once
// The media engine's diagnostic output: one line per entry on stderr, only
// while ZARN_DEBUG is set to a non-empty value other than "0".
#include <cstdarg>

namespace zarn::platform {

bool DebugOutEnabled();
void DebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zarn::platform
