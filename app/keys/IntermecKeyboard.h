#pragma once
// The push-to-talk key of the Intermec handhelds: CIntermecKeyboard patches
// the keyboard driver's device map (the KEYBD key under HARDWARE\DEVICEMAP
// of HKEY_LOCAL_MACHINE in the settings store) so that the key signals two named events, and
// restores exactly what it changed; CIntermecButtons turns the events into
// WM_HOTKEY posted to the view. The driver's named events do not exist on
// Linux, so there the thread only patches, waits to be stopped, and restores.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"
#include "RegistryStore.h"
#include "Window.h"

class CIntermecKeyboard {
public:
    // `deviceModel` as the device model reads it.
    CIntermecKeyboard(std::string deviceModel,
                      std::shared_ptr<zarn::platform::RegistryStore> store);
    virtual ~CIntermecKeyboard() = default;

    bool IsIntermecDevice() const;
    // True when every step succeeded; false on another device or at the first
    // failing step (what was done stays done, and Restore undoes it).
    bool Patch();
    // Writes back what Patch changed, and nothing else.
    bool Restore();

    static constexpr uint16_t kTableWord = 0x0303;  // at byte offset 6 of each table
    static constexpr uint16_t kConfigWord =
        0x0501;                                    // at byte offset 4 of the configuration's "Vkey"
    static constexpr size_t kMaxActiveConfig = 8;  // [characters]

private:
    struct WordPatch {
        zarn::platform::RegPath key;
        std::string value;
        size_t offset;
        uint16_t former;
    };
    struct EventPatch {
        zarn::platform::RegPath key;
        std::string value;
        std::optional<zarn::platform::RegValue> former;  // nullopt: the value did not exist
    };

    // Sets the word at `offset` of a byte table; nullopt (no table) when it is
    // missing and `missingIsNoTable`, false on any other failure.
    std::optional<bool> PatchWord(const zarn::platform::RegPath& key, const std::string& value,
                                  size_t offset, uint16_t word, bool missingIsNoTable);
    bool PatchTables(const zarn::platform::RegPath& key, bool& hadTables);
    bool PatchEvent(const zarn::platform::RegPath& key, const std::string& value,
                    const std::string& eventName);
    void SignalKeyboardChange();

    std::string m_model;
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    std::vector<WordPatch> m_words;    // in the order they were set
    std::vector<EventPatch> m_events;  // in the order they were set
};

// Where the push-to-talk key's changes come from: the driver's named events.
class IPushToTalkEvents {
public:
    virtual ~IPushToTalkEvents() = default;
    // The change event (auto-reset), pollable.
    virtual zarn::platform::Event& Delta() = 0;
    // Whether the key is down now.
    virtual bool StateDown() = 0;
};

class CIntermecButtons {
public:
    // `events` null: the driver's events are not present (Linux).
    CIntermecButtons(std::string deviceModel, std::shared_ptr<zarn::platform::RegistryStore> store,
                     zarn::platform::HWND view, IPushToTalkEvents* events = nullptr);
    ~CIntermecButtons();
    // Starts IntermecButtonsThread; false (nothing started) on other devices.
    bool Start();
    void Stop();

private:
    void Run();

    std::string m_model;
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    zarn::platform::HWND m_view;
    IPushToTalkEvents* m_events;
    zarn::platform::Event m_stop{zarn::platform::Event::Mode::Manual};
    std::thread m_thread;
};
