#pragma once
// The phone view: the skinned keypad and call buttons, the text lines and
// status icons, laid out from the layout table for the current orientation.
// The registration supervision it owns holds the station (CSkinny). Station
// messages arrive as Qt events through one CStationWindow.
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CallView.h"
#include "ProfileMenu.h"
#include "StationSoundPlayer.h"
#include "StationWindow.h"
#include "ViewLayout.h"
#include "WaveFilePlayer.h"

class CSettings;
class CSkinny;
class IStationHost;
class IStationEvents;
class QListWidget;

namespace zarn::app {

class CSkinButton;
class CSkinLabel;
class CStatusIcon;
class CViewSupervision;
class CViewHotKeys;

class CZARNView : public QWidget {
    Q_OBJECT
public:
    // `onCommand` runs the frame's command of a button (Speed Dial, ...).
    CZARNView(CSettings& settings, IStationHost& host, std::function<void(int)> onCommand,
              QWidget* parent = nullptr);
    ~CZARNView() override;

    void OnInitialUpdate();
    void PositionButtons();
    void LoadSkin(const std::string& name);
    void SetKeypadTextColor(const std::string& colourName);
    void SetFunctionTextColor(const std::string& colourName);
    void LoadLanguageTexts();
    // Stops the timers, the registration worker and the station (the close sequence).
    void CloseView();

    // Keys that reach the frame.
    void PressKeypad(int keypadId);
    void Backspace();
    void OnButtoncall();
    // The number after the dialing rules: shown in the number entry and, when
    // there is a station, placed as a call.
    void DialNumber(const std::string& number);
    // Whether the station reports a CallManager Express (false without a station).
    bool IsCallManagerExpress() const;
    void RefreshCallIcon();
    // The Options sheet changed what registration uses: WM_RESET_SKINNY with
    // lParam 1 to the registration supervision, which starts again at the
    // configured CallManager.
    void OnRegistrationSettingsChanged();

    zarn::platform::HWND Handle() const { return m_window.Handle(); }
    Orientation CurrentOrientation() const { return m_orientation; }
    CSkinButton* Button(int id) const;
    CSkinLabel* Label(int id) const;
    CStatusIcon* Icon(int id) const;
    bool HasSkin() const { return m_skinLoaded; }
    bool HasStation() const { return Station() != nullptr; }
    // The station of the registration supervisor; null before the first attempt and after close.
    std::shared_ptr<CSkinny> Station() const;
    // The Wi-Fi signal of the registration checks (any thread; 0 without a wireless adapter).
    int WifiSignalForChecks() const;
    // Key-switch dialing: off hook first when no call is connected.
    void GoOffHookForKeys();
    // A key of the focused window; true when a device button took it (HotKeyGlue.cpp).
    bool OnHardwareKey(int qtKey, bool release, bool autoRepeat);
    CViewHotKeys* HotKeys() const { return m_hotKeys.get(); }

    // Profile label and battery icon (ZarnViewMenus.cpp). `load` makes a
    // profile current (the frame's LoadProfile); `configure` runs the
    // profiles dialog modally.
    struct ProfileHooks {
        std::function<void(const std::string&)> load;
        std::function<void()> configure;
    };
    void SetProfileHooks(ProfileHooks hooks) { m_profileHooks = std::move(hooks); }
    // Shows the profile menu below the profile label and runs the chosen command.
    void OnProfileLabel();
    void OnProfileSelected(int id);
    void OnBatteryIcon();
    // The profile label: a blank and the current profile's name.
    void ShowProfileName();
    // The registration supervision (null before the initial update).
    CViewSupervision* Supervision() const { return m_supervision.get(); }

    // Calls (ZarnViewCalls.cpp).
    // The control API's report sink, given to every station the supervisor makes.
    void SetStationEvents(IStationEvents* events);
    IStationEvents* StationEvents() const { return m_events.load(); }
    // Whether the control API allows bringing the window to the front.
    void SetPopupQuery(std::function<bool()> allowed) { m_popupAllowed = std::move(allowed); }
    void OnStateMachine();
    void SetLineText(int line, const std::string& text);
    void SetAnswerButton(const std::string& captionKey, bool enable);
    void SetCallIcon(CallIconKind kind);
    void SetVoiceMailIcon(bool on);
    void SetForwardIcon(bool on);
    void OnAcceptCall();
    void OnButtonanswer();
    void OnButtonhangup();
    void OnButtontransfer();
    void OnButtonflash();
    void OnButtonmute();
    void OnButtoncanceltx();
    void ShowRecentCalls(bool show);
    void ToggleRecentCalls();
    void OnRecentCallClick(int row);
    const CKeypadEntry& Keypad() const { return m_keypad; }
    QListWidget* RecentList() const { return m_recent; }
    // The program's WAV player and the station's view of it (outlive the station).
    CWaveFilePlayer& Player() { return m_player; }
    IStationSounds* StationSounds() { return &m_sounds; }
    // Plays a file of the program's Sounds folder once, stopping what plays.
    void PlayProgramSound(const std::string& file);
    // Runs `use` with the station (null when there is none), kept alive meanwhile.
    void WithStation(const std::function<void(CSkinny*)>& use);

signals:
    // A language was loaded off the user-interface thread (provisioning): the
    // window's texts follow it.
    void LanguageLoaded();

protected:
    void customEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void OnStationMessage(const zarn::platform::WindowMessage& message);
    zarn::platform::LRESULT OnSentMessage(const zarn::platform::WindowMessage& message);
    // Registration: handed to the registration supervisor (ViewSupervision.cpp).
    void OnResetSkinny(zarn::platform::LPARAM lParam);
    void StartSupervision();
    void OnSupervisionMessage(const zarn::platform::WindowMessage& message);
    // Hardware keys (HotKeyGlue.cpp).
    void StartHotKeys();
    void MirrorNumberEntry();
    void CreateCallControls();
    // A call button's press; false for a button that is not one.
    bool OnCallButton(int id);
    // The call messages; false for a message handled elsewhere.
    bool OnCallMessage(const zarn::platform::WindowMessage& message);
    CallSnapshot Snapshot(CSkinny& station) const;
    void OnDigit(char digit);
    void SendKeypadDigit(char digit);
    void ApplyButton(int id, const ButtonChange& change);
    void GrowRecentCalls();

    CSettings& m_settings;
    IStationHost& m_host;
    std::function<void(int)> m_onCommand;
    std::string m_oemInfo;
    Orientation m_orientation = Orientation::Portrait;
    std::map<int, CSkinButton*> m_buttons;
    std::map<int, CSkinLabel*> m_labels;
    std::map<int, CStatusIcon*> m_icons;
    QPixmap m_background;
    bool m_skinLoaded = false;
    CKeypadEntry m_keypad;  // the typed number (the hidden entry of the form) and its flags
    std::atomic<IStationEvents*> m_events{nullptr};  // read by the registration worker
    std::function<bool()> m_popupAllowed;
    QListWidget* m_recent = nullptr;
    std::string m_answerCaption = "idButtonAnswer";
    bool m_closed = false;
    QTimer* m_recentGrow = nullptr;  // the recent-calls list's opening steps
    int m_recentHeight = 0;
    CProfileMenu m_profileMenu;
    ProfileHooks m_profileHooks;

    CWaveFilePlayer m_player;  // before the supervision: the station's threads play through it
    CStationSoundPlayer m_sounds{m_player};
    std::unique_ptr<CViewSupervision> m_supervision;  // owns the station
    std::unique_ptr<CViewHotKeys> m_hotKeys;
    CStationWindow m_window;  // last member: unregistered first
};

}  // namespace zarn::app
