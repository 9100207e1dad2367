/*
 * Reads the kernel's one-value text files for each power supply, gathers them into a CPowerStatus,
 * and maps that status to an icon number. A file that is missing reads as an empty line, so each
 * caller decides what empty means. Nothing is kept between calls.
 */
#include "PowerStatus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

std::string ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// Accepts plain digits only, so a sign or a unit gives nullopt. Nine digits always fit an int.
std::optional<int> ReadNumber(const std::filesystem::path& file) {
    std::string text = ReadLine(file);
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::atoi(text.c_str());
}

}  // namespace

std::string PowerSupplyRoot() {
    const char* root = std::getenv("ZARN_POWER_SUPPLY_ROOT");
    return root && *root ? root : "/sys/class/power_supply";
}

CPowerStatus ReadPowerSupply(const std::string& root) {
    namespace fs = std::filesystem;
    CPowerStatus status;
    std::error_code ec;
    std::vector<fs::path> supplies;
    // With the error code, a folder that cannot be opened gives an empty range, and the status
    // keeps its defaults.
    for (const auto& entry : fs::directory_iterator(root.empty() ? PowerSupplyRoot() : root, ec))
        supplies.push_back(entry.path());
    // Directory order is unspecified; sorting makes the choice of battery the same on every read.
    std::sort(supplies.begin(), supplies.end());
    for (const fs::path& supply : supplies) {
        std::string type = ReadLine(supply / "type");
        if (type == "Battery") {
            // Only an explicit "0" rules a battery out; one without a "present" file counts as
            // present.
            if (status.batteryPresent || ReadLine(supply / "present") == "0") continue;
            std::optional<int> capacity = ReadNumber(supply / "capacity");
            // A battery without a readable charge is passed over, so the next one can still be
            // taken.
            if (!capacity) continue;
            status.batteryPresent = true;
            status.percent = *capacity;
        } else if (type == "Mains" || type == "USB" || type == "Wireless") {
            if (ReadLine(supply / "online") == "1") status.externalPower = true;
        }
    }
    return status;
}

std::optional<int> BatteryImage(const CPowerStatus& status) {
    if (!status.batteryPresent) return std::nullopt;
    if (status.externalPower) return 211;
    struct Step {
        int above;  // the image is shown when the charge is above this [%]
        int image;
    };
    // The steps fall and the comparison is strict, so the first match wins: 86 gives 222, 85 gives
    // 221, 10 gives 214, and 9 matches none.
    static constexpr Step kSteps[] = {{99, 211}, {85, 222}, {75, 221}, {65, 220}, {55, 212},
                                      {45, 219}, {35, 218}, {25, 213}, {15, 217}, {9, 214}};
    for (const Step& step : kSteps)
        if (status.percent > step.above) return step.image;
    return std::nullopt;
}
