#pragma once
// UTF-8 checks of the control API's requests and report texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn::api {

// Length of the valid UTF-8 character at text[i] (overlong forms, surrogates
// and values above U+10FFFF are not valid); 0 when there is none.
inline size_t Utf8CharLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t value;
    if ((c & 0xE0) == 0xC0) {
        n = 2, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, value = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

inline bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8CharLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace zarn::api
