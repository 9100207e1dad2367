// The battery icon from a power supply folder laid out as the kernel's
// power supply class is, and the device type and CallManager port rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "PowerStatus.h"
#include "RegistrationSupervisor.h"
#include "TempHome.h"

using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// Supply name -> its attribute files.
using Supplies = std::map<std::string, std::map<std::string, std::string>>;

// Lays out one folder per supply under a common root and returns the root's path. The root is
// created before the loop, so an empty map still gives an existing, empty folder. Each value ends
// in a newline, so the reader under test has to cope with it.
std::string MakeRoot(const TempHome& home, const Supplies& supplies) {
    std::string root = home.File("power_supply");
    std::filesystem::create_directories(root);
    for (const auto& [name, files] : supplies) {
        std::filesystem::create_directories(root + "/" + name);
        for (const auto& [file, text] : files)
            WriteFile(root + "/" + name + "/" + file, text + "\n");
    }
    return root;
}

}  // namespace

// Each charge step is pinned by its lowest value: 76 and 85 both expect 221, while 86 expects 222.
// Below 10 no image is expected.
TEST(PowerStatus, BatteryIconFollowsChargeAndKeepsItsImageWhenNothingIsKnown) {
    const std::map<std::string, std::string> ac = {{"type", "Mains"}, {"online", "1"}};
    const std::map<std::string, std::string> acOff = {{"type", "Mains"}, {"online", "0"}};
    // The capacity is text, not a number, so that a case can also write something unreadable such
    // as "lots".
    auto battery = [](const std::string& capacity) {
        return std::map<std::string, std::string>{
            {"type", "Battery"}, {"present", "1"}, {"capacity", capacity}};
    };
    // An empty image means that no icon is chosen, so the one on display stays.
    struct Case {
        const char* what;
        Supplies supplies;
        std::optional<int> image;
    } cases[] = {
        {"desktop without supplies", {}, std::nullopt},
        {"desktop on mains, no battery", {{"AC", ac}}, std::nullopt},
        {"battery on mains", {{"AC", ac}, {"BAT0", battery("30")}}, 211},
        {"full battery", {{"AC", acOff}, {"BAT0", battery("100")}}, 211},
        {"86 %", {{"BAT0", battery("86")}}, 222},
        {"85 %", {{"BAT0", battery("85")}}, 221},
        {"76 %", {{"BAT0", battery("76")}}, 221},
        {"66 %", {{"BAT0", battery("66")}}, 220},
        {"56 %", {{"BAT0", battery("56")}}, 212},
        {"46 %", {{"BAT0", battery("46")}}, 219},
        {"36 %", {{"BAT0", battery("36")}}, 218},
        {"26 %", {{"BAT0", battery("26")}}, 213},
        {"16 %", {{"BAT0", battery("16")}}, 217},
        {"10 %", {{"BAT0", battery("10")}}, 214},
        {"9 % keeps the icon", {{"BAT0", battery("9")}}, std::nullopt},
        {"unreadable charge", {{"BAT0", battery("lots")}}, std::nullopt},
        {"absent battery",
         {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "50"}}}},
         std::nullopt},
        {"first battery is the main one", {{"BAT0", battery("50")}, {"BAT1", battery("95")}}, 219},
    };
    for (const Case& c : cases) {
        // A new home for each case, because MakeRoot removes nothing: in a shared folder the AC
        // supply of one case would still be there for the next.
        TempHome home;
        EXPECT_EQ(BatteryImage(ReadPowerSupply(MakeRoot(home, c.supplies))), c.image) << c.what;
    }
}

TEST(SupervisionRules, DeviceTypesAndCallManagerPorts) {
    // An unknown or empty name falls back to 7, which is also the type of "7960". Case counts:
    // "TURRET" is 304, but "turret" gets the fallback.
    const std::pair<const char*, int> types[] = {
        {"7960", 7},     {"30 SP+", 1},   {"12 SP", 3},  {"TURRET", 304}, {"IPC", 30016},
        {"7970", 30006}, {"7905", 20000}, {"turret", 7}, {"", 7},         {"7960 ", 7}};
    for (const auto& [name, type] : types) EXPECT_EQ(DeviceTypeFromName(name), type) << name;
    // Ports 1 to 65535 are taken as they stand; anything else gives 2000. The whole text must be a
    // number: "20x0" does not count as 20.
    const std::pair<const char*, int> ports[] = {{"2000", 2000}, {"1", 1},     {"65535", 65535},
                                                 {"", 2000},     {"0", 2000},  {"65536", 2000},
                                                 {"20x0", 2000}, {"-1", 2000}, {"99999999", 2000}};
    for (const auto& [text, port] : ports) EXPECT_EQ(CallManagerPort(text), port) << text;
}
