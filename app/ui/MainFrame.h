#pragma once
// The main window: the frame around the phone view with the Tools menu. It
// loads the settings, the language and the profile when it is made, runs
// every command id through one dispatcher, turns typed digits into keypad
// presses, and saves and stops everything in order when it closes. It is the
// station's host (IStationHost).
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AdminLoginModel.h"
#include "AudioRouteSelector.h"
#include "FrameCommands.h"
#include "ProfilesDlg.h"
#include "Settings.h"
#include "StationHost.h"

class QMenu;
class QAction;
class QTimer;
class QUrl;
class CApiServer;
class CSharedMemoryApi;
class CStationApiPhone;
class CHotkeysDlg;

namespace zarn::app {

class CZARNView;
class CCallBalloon;
class CCallNotification;

class CMainFrame : public QMainWindow, public IStationHost {
    Q_OBJECT
public:
    explicit CMainFrame(std::shared_ptr<zarn::platform::RegistryStore> store = nullptr,
                        QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Start-up after construction: the view's initial update and the window's size.
    void OnInitialUpdate();
    CZARNView* View() const { return m_view; }
    CSettings& Settings() { return m_settings; }

    // Every command id of the menu and the view's buttons.
    void OnCommand(int id);
    void ReloadLanguage(const std::string& language);
    // Makes a profile active and loads it into the frame's values.
    void LoadProfile(const std::string& name);
    const CAdminGate& AdminGate() const { return m_adminGate; }
    void Dial(const std::string& number);
    // A number chosen in a dialog that ended with OK: dialled 30 ms later,
    // from the event loop after the dialog has gone, once.
    void DialAfterDialog(const std::string& number);
    void OnConfiguration();
    // The dialogs of the directory commands (FrameDirectoryCommands.cpp).
    void OnDirectory();
    void OnCallLog();
    void OnDialingRules();
    void OnUserLogin();
    void BringWindowToFront();
    // Opens the help file at `topic` ("Main_Contents" when empty) with the
    // desktop's handler (FrameHelp.cpp); `SetUrlOpener` replaces the handler.
    void OnHelp(const std::string& topic);
    void SetUrlOpener(std::function<bool(const QUrl&)> open) { m_openUrl = std::move(open); }
    bool Closed() const { return m_closed; }
    // The hot keys dialog while it runs; null otherwise.
    CHotkeysDlg* HotkeysDialog() const { return m_hotkeysDlg; }

    // Control API (FrameApi.cpp): made after the single-instance lock is held;
    // reports "started" once the window shows.
    void StartControlApi();
    void ReportStarted();
    CSharedMemoryApi* Api() const { return m_api.get(); }
    bool AllowPopup() const { return m_allowPopup; }
    void SetAllowPopup(bool allow) { m_allowPopup = allow; }

    // Incoming-call balloon (CallBalloon.cpp): commands 10 (Answer) and 11
    // (Ignore); true when the command was one of them.
    bool OnBalloonCommand(int id);
    void ShowCallBalloon(const std::string& text, int seconds, bool balloon, bool blink) override;
    void SetCallFromText(const std::string& text) override;
    void HideCallBalloon() override;
    void StopBalloonTimer() override;
    CCallBalloon* Balloon() const { return m_balloon; }

    // IStationHost
    std::shared_ptr<const CFrameSettings> Frame() override { return m_settings.Frame(); }
    std::shared_ptr<const CAppSettings> App() override { return m_settings.App(); }
    void SetFrameMac(const std::string& mac) override;
    int WifiSignal() override;
    bool IsMainWindowForeground() override { return m_foreground; }
    void BringToFront() override;
    // Device audio routes (FrameAudioRoutes.cpp), switched by the call states
    // from the receive thread and the user-interface thread.
    void SetLoudspeakerRoute() override;
    bool UseSpeaker() const override;
    void SetAudioRoute() override;
    void EnableSymbolAudio(bool on) override;
    const CAudioRouteSelector& AudioRoutes() const { return *m_audioRoutes; }
    // What the Phone Features dialog does at once: the loudspeaker route, the
    // ring tone through the view's player, the call's microphone and speaker.
    CProfilesDlg::Hooks ProfileHooks();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class SettingsHost;
    void BuildMenu();
    void RelabelMenu();
    // The menu and the view in the language loaded last.
    void RelabelWindow();
    void RunCustomCommand(int n);
    // Speed dial, hot keys, skins, statistics and About (FrameToolDialogs.cpp).
    void RunToolDialog(Command command);
    void OnProfiles();
    void OnAdminLogin();
    void OnClose();

    std::unique_ptr<SettingsHost> m_settingsHost;
    CSettings m_settings;
    std::unique_ptr<CAudioRouteSelector> m_audioRoutes;  // made with the view
    CZARNView* m_view = nullptr;
    QMenu* m_tools = nullptr;
    std::map<int, QAction*> m_actions;       // by command id
    std::map<std::string, QMenu*> m_popups;  // by language key
    std::atomic<bool> m_foreground{false};
    QTimer* m_dialTimer = nullptr;
    std::string m_dialNumber;
    bool m_closed = false;
    // Control API, destroyed in StopControlApi before the view's station goes.
    void StopControlApi();
    std::atomic<bool> m_allowPopup{true};
    std::unique_ptr<CStationApiPhone> m_apiPhone;
    std::unique_ptr<CSharedMemoryApi> m_api;
    std::unique_ptr<CApiServer> m_apiServer;
    // Incoming-call balloon and its LEDs.
    void OnBalloonTick();
    CCallBalloon* m_balloon = nullptr;
    std::unique_ptr<CCallNotification> m_notification;
    QTimer* m_balloonTimer = nullptr;  // the frame's 1-s balloon tick
    std::mutex m_balloonTextLock;
    std::string m_balloonText;
    CAdminGate m_adminGate;
    std::function<bool(const QUrl&)> m_openUrl;
    CHotkeysDlg* m_hotkeysDlg = nullptr;
};

}  // namespace zarn::app
