/*
 * Feeds raw byte strings to ExpandLabels and compares the text it returns and the label numbers it
 * reports to a second callback. A code is the byte 0x80 followed by one number byte, and the
 * number picks a text through the lookup.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "SkinnyLabels.h"

using skinny::ExpandLabels;

TEST(SkinnyLabels, KnownCodesBecomeTextsAndOthersAreDropped) {
    const std::map<std::string, std::string> texts = {
        {"idSccpLabel17", "From"}, {"idSccpLabel18", "Connected"}, {"idSccpLabel7F", "Last"}};
    auto lookup = [&](const std::string& key) {
        auto it = texts.find(key);
        // An unknown key comes back unchanged: for number 0x01 the lookup returns idSccpLabel01,
        // and the expected text has no trace of it.
        return it == texts.end() ? key : it->second;
    };
    struct Case {
        const char* name;
        std::string raw;
        std::string shown;
        // Numbers passed to the callback, in order; -1 is expected when 0x80 is the last byte and
        // no number follows.
        std::vector<int> dropped;
    } cases[] = {
        {"no code", "Connected (Muted) \xE9", "Connected (Muted) \xE9", {}},
        {"a code alone", "\x80\x18", "Connected", {}},
        {"a code before text",
         "\x80\x17"
         "100",
         "From 100",
         {}},
        {"a code before a blank", "\x80\x17 100", "From 100", {}},
        {"a code after text", "Line 1\x80\x18", "Line 1 Connected", {}},
        {"two codes", "\x80\x17\x80\x18", "From Connected", {}},
        {"the highest number", "\x80\x7F", "Last", {}},
        {"an unknown code",
         "A\x80\x01"
         "B",
         "AB",
         {0x01}},
        {"a zero number", std::string("\x80\0X", 3), "X", {0}},
        {"a lone mark at the end", "Busy\x80", "Busy", {-1}},
        {"a mark as the number",
         "\x80\x80"
         "X",
         "X",
         {0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> dropped;
        EXPECT_EQ(ExpandLabels(c.raw, lookup, [&](int label) { dropped.push_back(label); }),
                  c.shown);
        EXPECT_EQ(dropped, c.dropped);
    }
    EXPECT_EQ(skinny::LabelKey(0x0A), "idSccpLabel0A");
}
