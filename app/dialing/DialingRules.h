#pragma once
// The dial command's logic: the dialing rules that turn a number written with
// an optional country prefix and a parenthesised area code into the digits
// that a dialing location prescribes, and the plan that plays a number on the
// keypad in key-switch mode.
//
// Dialing locations live in the settings store under HKEY_CURRENT_USER:
//  - "ControlPanel\Dial": dwords "HighLocID", "CurrentLoc", "UseDialingLocation";
//  - "ControlPanel\Dial\Locations": one multi-string per location, named by
//    its number: name, local format, long-distance format, international
//    format, area code, (unused), country code.
// SeedDialingLocations() creates two locations when the key is missing.
//
// Format templates: "E"/"e" is the country part, "F"/"f" the area part, "G"/"g"
// the subscriber number; every other character is copied.
//
// No Qt. Runs on the user-interface thread; every call reads the settings
// afresh, so a change applies to the next number.
#include <memory>
#include <string>
#include <vector>

#include "RegistryStore.h"

struct CDialingLocation {
    std::string name;
    std::string countryCode;
    std::string areaCode;
    std::string localFormat;
    std::string longDistanceFormat;
    std::string internationalFormat;
};

struct CDialingLocationInfo {
    int highLocId = 0;   // highest location number
    int currentLoc = 0;  // the location in use on this machine
    bool use = false;    // "UseDialingLocation" is 1
};

// One step of a number played on the keypad: wait `delayMs`, then press
// `keys` in order ('0'..'9', '*', '#'; '!' is the Flash action).
struct CDialChunk {
    int delayMs = 0;  // [ms] after the previous chunk
    std::string keys;
};

// What the dial command does with a number.
struct CDialPlan {
    std::string number;  // after the rules; placed as one call in normal mode
    bool keySwitch = false;
    // Key-switch mode only: the chunks to play. The caller schedules them on
    // its event loop (a pause never blocks the user-interface thread) and goes
    // off hook first when no call is connected.
    std::vector<CDialChunk> chunks;
};

class CDialingRules {
public:
    static constexpr int kPauseMs = 1000;             // [ms] per ','
    static constexpr int kMaxTotalPauseMs = 10000;    // [ms] further ',' are dropped
    static constexpr size_t kMaxLocationBytes = 256;  // a longer location value is unreadable
    static constexpr size_t kMaxSubscriberChars = 100;

    // An empty store means the user's settings store.
    explicit CDialingRules(std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);

    // The number after the rules; the input when they do not apply.
    std::string ApplyDialingRules(const std::string& number) const;
    // The rules, then the plan for normal or key-switch mode.
    CDialPlan PlanDial(const std::string& number, bool keySwitchMode) const;

    // True when "ControlPanel\Dial" exists; missing values stay 0 / false.
    bool GetDialingLocationInfo(CDialingLocationInfo& info) const;
    // True when the location's value was read; `location` is emptied otherwise.
    bool GetDialingLocation(int id, CDialingLocation& location) const;
    // Numbers of the stored locations in 1..high, ascending.
    std::vector<int> LocationIds(int high) const;

    // Keypad digits: digits kept, letters mapped (ABC 2 ... WXYZ 9), the rest
    // dropped; `keepStarPound` keeps '*' and '#' too.
    static std::string LettersToDigits(const std::string& text, bool keepStarPound = false);
    // The key-switch chunks of a number (pauses capped, unplayable characters traced, skipped).
    static std::vector<CDialChunk> KeypadChunks(const std::string& number);

private:
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
};

// Creates the two seeded locations (1 "Home", current, and 2 "Work"; country
// code 1, area code 425) when "ControlPanel\Dial" is missing. True when it seeded them.
bool SeedDialingLocations(std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);
// Writes one location (the seed and tests).
bool WriteDialingLocation(zarn::platform::RegistryStore& store, int id,
                          const CDialingLocation& location);
