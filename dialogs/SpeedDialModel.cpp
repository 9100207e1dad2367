/*
 * Keeps the speed dial entries in memory and mirrors them in the current user's registry values,
 * one name and one number per slot. Load fills the memory copy and FaceOf turns it into button
 * texts, so Load has to come first. Edits go to the store and to memory in one call.
 */
#include "SpeedDialModel.h"

#include "RegistryKey.h"
#include "Settings.h"
#include "ViewLayout.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;

namespace {

const zarn::platform::RegPath kProduct{kKeySoftware, kKeyVendor, kKeyProduct};
std::string NameValue(int slot) { return "SpeedName" + std::to_string(slot); }
std::string PhoneValue(int slot) { return "SpeedPhone" + std::to_string(slot); }

}  // namespace

CSpeedDialModel::CSpeedDialModel(std::shared_ptr<RegistryStore> store)
    : m_store(store ? std::move(store) : RegistryStore::Default()) {}

std::string CSpeedDialModel::Read(const std::string& name) const {
    return m_store->GetString(RegRoot::CurrentUser, kProduct, name).value_or("");
}

void CSpeedDialModel::Load() {
    // A missing value reads as empty, so the numbers stay hidden until "1" has been stored.
    m_showPhone = Read("SpeedDialShowPhone") == "1";
    for (int i = 0; i < kSlots; ++i) {
        m_entries[static_cast<size_t>(i)] = {Read(NameValue(i)), Read(PhoneValue(i))};
    }
}

CSpeedDialModel::Face CSpeedDialModel::FaceOf(int slot) const {
    const Entry& e = At(slot);
    Face face;
    face.enabled = !e.phone.empty();
    // This looks for a typed backslash followed by the letter n, not a real line break.
    // "Front\nDesk" splits at 5 and resumes at 7, giving two lines. Such a name takes both lines,
    // so its number is not shown even when numbers are switched on.
    size_t split = e.name.find("\\n");
    if (split != std::string::npos) {
        face.text = e.name.substr(0, split) + "\n" + e.name.substr(split + 2);
        face.top = 5;
    } else if (m_showPhone) {
        face.text = e.name + "\n" + e.phone;
        face.top = 5;
    } else {
        face.text = e.name;
        face.top = 15;
    }
    return face;
}

std::string CSpeedDialModel::NumberToDial(int slot) const {
    if (slot < 0 || slot >= kSlots) return {};
    // Reads the store rather than m_entries, so a number changed there since Load is the one
    // dialled.
    return Read(PhoneValue(slot));
}

bool CSpeedDialModel::Edit(int slot, const std::string& name, const std::string& phone) {
    if (slot < 0 || slot >= kSlots) return false;
    CRegistryKey key(m_store, HKEY_CURRENT_USER, {kKeySoftware, kKeyVendor, kKeyProduct});
    bool ok = key.SetString(NameValue(slot), name);
    // SetString stands before ok so that the number is written even when writing the name failed.
    ok = key.SetString(PhoneValue(slot), phone) && ok;
    m_entries[static_cast<size_t>(slot)] = {name, phone};
    return ok;
}

bool CSpeedDialModel::SetShowPhone(bool on) {
    CRegistryKey key(m_store, HKEY_CURRENT_USER, {kKeySoftware, kKeyVendor, kKeyProduct});
    m_showPhone = on;
    return key.SetString("SpeedDialShowPhone", on ? "1" : "0");
}

bool CSpeedDialModel::IsLightText(const std::string& colourName) {
    uint32_t bgr = zarn::app::ColorFromName(colourName);
    unsigned r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
    // The weights add up to 1000, so the sum runs from 0 to 255,000. Pure yellow gives 225,930 and
    // counts as light; pure blue gives 29,070 and does not.
    return 299 * r + 587 * g + 114 * b > 140'000;
}
