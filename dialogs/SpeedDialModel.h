#pragma once
// Speed dial: ten named numbers (`SpeedName<i>`, `SpeedPhone<i>`, i = 0..9)
// and the flag `SpeedDialShowPhone` of the product key. The buttons dialog
// shows them and hands back the number of the tapped one; the editor writes a
// row as soon as the user changes it. No Qt.
#include <array>
#include <memory>
#include <string>

#include "RegistryStore.h"

class CSpeedDialModel {
public:
    static constexpr int kSlots = 10;
    struct Entry {
        std::string name;
        std::string phone;
    };
    // What a slot's button shows: its text (lines split by '\n'), how far
    // below the button's top the text starts [px], and whether it can be tapped.
    struct Face {
        std::string text;
        int top = 15;
        bool enabled = false;
    };

    // An empty store means the user's settings store.
    explicit CSpeedDialModel(std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);

    void Load();
    const Entry& At(int slot) const { return m_entries.at(static_cast<size_t>(slot)); }
    bool ShowPhone() const { return m_showPhone; }
    Face FaceOf(int slot) const;

    // The number of a tapped slot, read afresh from the settings.
    std::string NumberToDial(int slot) const;

    // A user's change in the editor: writes the row's name and number at
    // once. False, with nothing stored, when no row is chosen (slot < 0).
    bool Edit(int slot, const std::string& name, const std::string& phone);
    // Writes SpeedDialShowPhone "1" or "0".
    bool SetShowPhone(bool on);

    // Whether a text colour (sDpColor) is too light to read on the plain
    // light grey button, which then turns dark grey.
    static bool IsLightText(const std::string& colourName);

private:
    std::string Read(const std::string& name) const;

    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    std::array<Entry, kSlots> m_entries;
    bool m_showPhone = false;
};
