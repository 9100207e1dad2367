#pragma once
// The phone view: the skinned keypad and call buttons, the text lines and
// status icons, laid out from the layout table for the current orientation.
// It owns the station (CSkinny) and the registration worker. Station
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

#include "StationWindow.h"
#include "ViewLayout.h"

class CSettings;
class CSkinny;
class IStationHost;

namespace zarn::app {

class CSkinButton;
class CSkinLabel;
class CStatusIcon;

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
    // The number after the dialing rules; the call itself is placed by the keypad and call logic.
    void DialNumber(const std::string& number);
    void RefreshCallIcon();
    // The Options sheet changed what registration uses: WM_RESET_SKINNY with
    // lParam 1, and from now on the configured server before the stored one.
    void OnRegistrationSettingsChanged();

    zarn::platform::HWND Handle() const { return m_window.Handle(); }
    Orientation CurrentOrientation() const { return m_orientation; }
    CSkinButton* Button(int id) const;
    CSkinLabel* Label(int id) const;
    CStatusIcon* Icon(int id) const;
    bool HasSkin() const { return m_skinLoaded; }
    bool HasStation() const;

protected:
    void customEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void OnStationMessage(const zarn::platform::WindowMessage& message);
    zarn::platform::LRESULT OnSentMessage(const zarn::platform::WindowMessage& message);
    // Registration: creates the station (or resets it) and registers with the
    // CallManager of the settings, on a worker thread, after the 2-s timer.
    void OnResetSkinny(zarn::platform::LPARAM lParam);
    void StartRegistrationWorker();
    void JoinWorker();
    void MirrorNumberEntry();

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
    std::string m_numberEntry;  // the typed number (the hidden entry of the form)
    bool m_closed = false;

    QTimer m_resetDelayTimer;        // view timer 166: starts the registration
    bool m_settingsChanged = false;  // a reset for changed settings: the configured server first
    std::mutex m_stationLock;        // guards m_station between the worker and this thread
    std::unique_ptr<CSkinny> m_station;
    std::thread m_worker;
    std::atomic<bool> m_closing{false};
    CStationWindow m_window;  // last member: unregistered first
};

}  // namespace zarn::app
