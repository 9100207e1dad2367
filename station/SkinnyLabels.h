#pragma once
// Label codes in the CallManager's display texts: the byte 0x80 followed by
// a label number stands for a text the phone holds in its language file
// (key "idSccpLabelNN", NN the number in two upper-case hexadecimal digits).
#include <cstdint>
#include <functional>
#include <string>

namespace skinny {

constexpr unsigned char kLabelMark = 0x80;

// The language file key of a label number.
std::string LabelKey(uint8_t label);

// The text with every label code replaced by its text, set off from the
// text beside it by one blank. `lookup` gives a key's text, or the key itself
// when it has none: such a code, and a mark that ends the text, are dropped
// and reported through `dropped` (the label number, or -1 for a lone mark).
std::string ExpandLabels(const std::string& text,
                         const std::function<std::string(const std::string&)>& lookup,
                         const std::function<void(int label)>& dropped = {});

}  // namespace skinny
