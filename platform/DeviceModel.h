#pragma once
// The device model, in place of the handheld's OEM information text: the
// firmware's product name (/sys/class/dmi/id/product_name) or, on boards
// without DMI, the device-tree model (/proc/device-tree/model).
// $ZARN_DEVICE_MODEL, when set, replaces it, so that every model's path can be
// taken on any machine.
#include <initializer_list>
#include <string>

namespace zarn::platform {

constexpr size_t kMaxDeviceModelChars = 256;

// The model text as read, trimmed, at most kMaxDeviceModelChars characters;
// empty when nothing names the model.
std::string DeviceModel();
// The same, read below another root folder than "/" (tests).
std::string ReadDeviceModel(const std::string& root);
// Whether the upper-cased model text contains one of the upper-case needles.
bool DeviceModelContainsUpper(const std::string& model, std::initializer_list<const char*> needles);

}  // namespace zarn::platform
