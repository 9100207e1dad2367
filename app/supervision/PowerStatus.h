#pragma once
// Battery and external power from the kernel's power supply class
// (/sys/class/power_supply), and the battery icon image they give.
#include <optional>
#include <string>

struct CPowerStatus {
    bool batteryPresent = false;  // a battery was found and read
    bool externalPower = false;   // a mains, USB or wireless supply is online
    int percent = -1;             // the main battery's charge [%]; -1 unknown
};

// The folder read: $ZARN_POWER_SUPPLY_ROOT when set, else /sys/class/power_supply.
std::string PowerSupplyRoot();
// Reads the supplies below `root` (default PowerSupplyRoot()). The main
// battery is the first present battery in name order.
CPowerStatus ReadPowerSupply(const std::string& root = {});
// The battery icon's image for a status; nullopt keeps the image shown
// (below 10 %, or nothing known: a machine without a battery is not "full").
std::optional<int> BatteryImage(const CPowerStatus& status);
