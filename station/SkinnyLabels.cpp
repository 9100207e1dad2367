/*
 * Expands label codes in one pass over the text: plain bytes are copied, and each mark with its
 * number byte is replaced by what the lookup gives for the key that LabelKey builds.
 */
#include "SkinnyLabels.h"

#include <cstdio>

namespace skinny {

std::string LabelKey(uint8_t label) {
    char key[24];
    std::snprintf(key, sizeof key, "idSccpLabel%02X", label);
    return key;
}

std::string ExpandLabels(const std::string& text,
                         const std::function<std::string(const std::string&)>& lookup,
                         const std::function<void(int label)>& dropped) {
    if (text.find(static_cast<char>(kLabelMark)) == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 32);
    bool afterLabel = false;  // the last thing written was a label's text
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != kLabelMark) {
            // If a label gives "From" and "Bob" follows, the result is "From Bob"; a blank already
            // there is not doubled.
            if (afterLabel && c != ' ') out += ' ';
            out += static_cast<char>(c);
            afterLabel = false;
            continue;
        }
        if (i + 1 >= text.size()) {
            if (dropped) dropped(-1);
            break;
        }
        // The number byte is consumed here whatever its value, so a second 0x80 is a label number
        // and not a new mark.
        uint8_t label = static_cast<uint8_t>(text[++i]);
        std::string key = LabelKey(label);
        std::string value = lookup(key);
        if (value.empty() || value == key) {
            if (dropped) dropped(label);
            // afterLabel keeps its value, so text behind a dropped code is still set off from an
            // earlier label.
            continue;
        }
        if (!out.empty() && out.back() != ' ') out += ' ';
        out += value;
        afterLabel = true;
    }
    return out;
}

}  // namespace skinny
