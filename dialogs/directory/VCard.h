#pragma once
// A small vCard reader (versions 2.1, 3.0 and 4.0) for the device contacts:
// line unfolding, quoted-printable soft breaks, value escapes, parameters in
// both the bare 2.1 form and the TYPE= form, CHARSET (converted to UTF-8),
// and of the properties only N, FN and TEL.
#include <string>
#include <string_view>
#include <vector>

struct CVCardTel {
    std::vector<std::string> types;  // lower case: "work", "cell", "fax", ...
    std::string number;
};

struct CVCard {
    std::string version;
    std::string formattedName;  // FN
    std::string familyName;     // N, first component
    std::string givenName;      // N, second component
    std::vector<CVCardTel> tels;
};

// Every BEGIN:VCARD ... END:VCARD block of the text; text outside blocks,
// unknown properties and lines without a colon are skipped.
std::vector<CVCard> ParseVCards(std::string_view text);

// The contact slots of a device contact, in their fixed order.
enum class CContactSlot { Work, Work2, Mobile, Home, Home2, Car, Radio, Assistant, Count };
const char* ContactSlotLabel(CContactSlot slot);

// The telephone numbers of a card placed on the slots (empty: slot unused).
// Fax numbers are skipped; "cell" goes to Mobile, "car" to Car, "x-radio" or
// "radio" to Radio, "x-assistant" or "assistant" to Assistant, "work" to Work
// then Work2, "home" to Home then Home2, any other number to the first free
// of Work, Work2, Home and Home2. A number that finds no free slot is dropped.
std::vector<std::string> PlaceNumbers(const CVCard& card);
