/*
 * Turns vCard text into cards and spreads a card's telephone numbers over the fixed contact slots.
 * The text is first joined into logical lines, then each line is cut into name, parameters and raw
 * value. A value is split at its separators while still escaped, then decoded from
 * quoted-printable, converted to UTF-8 and unescaped, in that order; a separator that appears
 * through decoding therefore never splits a value. Nothing is kept between calls, and malformed
 * input is skipped or taken literally instead of being reported.
 */
#include "VCard.h"

#include "Directory.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, and bytes
// above 0x7F are negative where char is signed.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at unescaped separators; quoted parts ("...") are kept whole when
// `quotes` is set (parameter lists).
std::vector<std::string> SplitUnescaped(std::string_view s, char sep, bool quotes = false) {
    // Starting with one empty part means the result is never empty, so callers may read parts[0]
    // unchecked; "a;;b" gives "a", "" and "b".
    std::vector<std::string> parts(1);
    bool inQuote = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // The backslash stays with its character, because unescaping comes later: "a\;b;c" splits
        // into "a\;b" and "c".
        if (c == '\\' && i + 1 < s.size()) {
            parts.back() += c;
            parts.back() += s[++i];
        } else if (quotes && c == '"') {
            inQuote = !inQuote;
            parts.back() += c;
        } else if (c == sep && !inQuote) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            // A lone backslash at the very end also lands here and is kept.
            out += s[i];
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the '='. In "=41" at i = 0, 2 < 3 holds and gives 'A'; a
        // cut-off or non-hex sequence is copied unchanged.
        if (s[i] == '=' && i + 2 < s.size()) {
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Well-formed UTF-8 only: no overlong forms, no surrogates (U+D800..DFFF),
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Continuation bytes follow; the second byte's range excludes what
        // the lead byte alone cannot.
        int n = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // C0, C1, F5..FF, or a stray continuation byte
        }
        // The lead byte and n more must fit: E2 82 at the end leaves 2 bytes with n = 2, so it is
        // rejected before s[i + 2] could be read.
        if (s.size() - i <= static_cast<size_t>(n)) return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high) return false;
        for (int k = 2; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Each byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// To UTF-8 from the named charset; text that cannot be converted is read as
// Latin-1, so a wrong label never loses the value.
std::string ToUtf8(const std::string& bytes, const std::string& charset) {
    std::string cs = Lower(charset);
    if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii")
        return IsValidUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return IsValidUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
    // UTF-8 needs at most four bytes for a character. If the buffer were still too small, iconv
    // would fail and the fallback below would apply.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // On failure the partly written output is dropped and the conversion restarts from the
    // original bytes, so the result never mixes two readings.
    if (rc == static_cast<size_t>(-1)) return IsValidUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
    // outLeft counts the unused tail, which would otherwise remain as NUL bytes in the text.
    out.resize(out.size() - outLeft);
    return out;
}

struct Property {
    std::string name;                // upper case, group removed
    std::vector<std::string> types;  // lower case
    std::string encoding;            // lower case
    std::string charset;
    std::string value;  // raw, still escaped
};

// Splits without regard to quotes and strips them afterwards, so a quoted "work,voice" still
// yields two types. Types are appended, so repeated TYPE parameters add up.
void AddTypes(std::vector<std::string>& types, std::string_view list) {
    for (auto& t : SplitUnescaped(list, ',')) {
        std::string v = Lower(t);
        v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
        if (!v.empty()) types.push_back(v);
    }
}

bool ParseProperty(const std::string& line, Property& p) {
    // The name and parameters end at the first colon outside quotes.
    size_t colon = std::string::npos;
    bool inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') inQuote = !inQuote;
        if (line[i] == ':' && !inQuote) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return false;
    p.value = line.substr(colon + 1);
    auto parts = SplitUnescaped(std::string_view(line).substr(0, colon), ';', true);
    std::string name = parts[0];
    // "item1.TEL" becomes "TEL"; the callers compare plain names.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    p.name = name;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& param = parts[i];
        size_t eq = param.find('=');
        if (eq == std::string::npos) {
            std::string bare = Lower(param);
            // Version 2.1 allows an encoding without its key. It must be recognised before the
            // types, or it would end up among them and the value would stay undecoded.
            if (bare == "quoted-printable" || bare == "base64" || bare == "8bit" || bare == "7bit")
                p.encoding = bare;
            else
                AddTypes(p.types, bare);  // 2.1: WORK;VOICE
            continue;
        }
        std::string key = Lower(param.substr(0, eq));
        std::string val = param.substr(eq + 1);
        if (key == "type") {
            AddTypes(p.types, val);
        } else if (key == "encoding") {
            p.encoding = Lower(val);
        } else if (key == "charset") {
            val.erase(std::remove(val.begin(), val.end(), '"'), val.end());
            p.charset = val;
        }
    }
    return true;
}

// Logical lines: CRLF, LF or CR ends a line; a line starting with a blank or
// tab continues the one before; in a quoted-printable value a line ending in
// '=' continues on the next line.
std::vector<std::string> LogicalLines(std::string_view text) {
    std::vector<std::string> physical;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // CRLF counts as one end. Otherwise an empty line would come between a folded line and
            // its continuation, which would then be attached to the empty one.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            physical.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Keeps a last line that has no line end.
    if (!cur.empty()) physical.push_back(std::move(cur));

    std::vector<std::string> lines;
    bool qpOpen = false;  // the line before ended in a quoted-printable soft break
    for (auto& l : physical) {
        // The soft break is tested before the folding rule, because a blank at the start of the
        // next line belongs to the value here and must not be removed.
        if (!lines.empty() && qpOpen) {
            lines.back().pop_back();  // the '='
            lines.back() += l;
        } else if (!lines.empty() && !l.empty() && (l[0] == ' ' || l[0] == '\t')) {
            lines.back() += l.substr(1);
        } else {
            lines.push_back(l);
        }
        const std::string& last = lines.back();
        // Looks at the joined line, so the parameters are still found after several soft breaks. A
        // base64 value ending in '=' does not count, as its head names another encoding.
        std::string head = Lower(last.substr(0, last.find(':')));
        qpOpen = head.find("quoted-printable") != std::string::npos && !last.empty() &&
                 last.back() == '=';
    }
    return lines;
}

// Undoes the quoted-printable form first, since the charset describes the bytes it stands for.
// Escapes are left for the caller to remove.
std::string DecodeValue(const Property& p, const std::string& raw) {
    std::string bytes = p.encoding == "quoted-printable" ? DecodeQuotedPrintable(raw) : raw;
    return ToUtf8(bytes, p.charset);
}

}  // namespace

std::vector<CVCard> ParseVCards(std::string_view text) {
    std::vector<CVCard> cards;
    bool inCard = false;
    for (const auto& line : LogicalLines(text)) {
        Property p;
        if (!ParseProperty(line, p)) continue;
        std::string value = Lower(TrimBlanks(p.value));
        if (p.name == "BEGIN" && value == "vcard") {
            // The card is added at its BEGIN, so a card whose END never comes is still returned
            // with what was read.
            cards.emplace_back();
            inCard = true;
            continue;
        }
        // Past this check at least one BEGIN has been seen, so cards.back() is valid.
        if (!inCard) continue;
        CVCard& card = cards.back();
        if (p.name == "END" && value == "vcard") {
            inCard = false;
        } else if (p.name == "VERSION") {
            card.version = TrimBlanks(p.value);
        } else if (p.name == "FN") {
            card.formattedName = TrimBlanks(Unescape(DecodeValue(p, p.value)));
        } else if (p.name == "N") {
            // Splitting comes before unescaping: "O\;Neil;Pat" gives family name "O;Neil" and
            // given name "Pat". Components after the second are ignored.
            auto parts = SplitUnescaped(p.value, ';');
            if (parts.size() > 0) card.familyName = TrimBlanks(Unescape(DecodeValue(p, parts[0])));
            if (parts.size() > 1) card.givenName = TrimBlanks(Unescape(DecodeValue(p, parts[1])));
        } else if (p.name == "TEL") {
            std::string number = TrimBlanks(Unescape(DecodeValue(p, p.value)));
            // "tel:+4420;ext=7" ends as "+4420". The cut at ';' below applies to numbers without
            // the prefix as well.
            if (Lower(number.substr(0, 4)) == "tel:") number = number.substr(4);  // 4.0 URI form
            size_t ext = number.find(';');  // tel: URI parameters
            if (ext != std::string::npos) number.resize(ext);
            if (!number.empty()) card.tels.push_back({p.types, number});
        }
    }
    return cards;
}

const char* ContactSlotLabel(CContactSlot slot) {
    // The labels are indexed by the enum value, so both lists must change together; Count and
    // values outside the range give an empty text.
    static const char* labels[] = {"Work",  "Work2", "Mobile", "Home",
                                   "Home2", "Car",   "Radio",  "Assistant"};
    int i = static_cast<int>(slot);
    return i >= 0 && i < static_cast<int>(CContactSlot::Count) ? labels[i] : "";
}

std::vector<std::string> PlaceNumbers(const CVCard& card) {
    using S = CContactSlot;
    std::vector<std::string> slots(static_cast<size_t>(S::Count));
    // Takes the first empty slot in the order given; when all are taken it returns without storing
    // the number.
    auto place = [&](std::initializer_list<S> choices, const std::string& number) {
        for (S s : choices) {
            auto& slot = slots[static_cast<size_t>(s)];
            if (slot.empty()) {
                slot = number;
                return;
            }
        }
    };
    // The card's order decides. An untyped number listed first takes Work, and a later "work"
    // number then goes to Work2.
    for (const auto& tel : card.tels) {
        auto has = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (std::find(tel.types.begin(), tel.types.end(), n) != tel.types.end())
                    return true;
            return false;
        };
        // The order of these tests is the priority among several types: "work,fax" is skipped, and
        // "work,cell" goes to Mobile.
        if (has({"fax"})) continue;
        if (has({"cell"}))
            place({S::Mobile}, tel.number);
        else if (has({"car"}))
            place({S::Car}, tel.number);
        else if (has({"x-radio", "radio"}))
            place({S::Radio}, tel.number);
        else if (has({"x-assistant", "assistant"}))
            place({S::Assistant}, tel.number);
        else if (has({"work"}))
            place({S::Work, S::Work2}, tel.number);
        else if (has({"home"}))
            place({S::Home, S::Home2}, tel.number);
        else
            place({S::Work, S::Work2, S::Home, S::Home2}, tel.number);
    }
    return slots;
}
