#pragma once
// The main window: the frame around the phone view with the Tools menu. It
// loads the settings, the language and the profile when it is made, runs
// every command id through one dispatcher, turns typed digits into keypad
// presses, and saves and stops everything in order when it closes. It is the
// station's host (IStationHost).
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "AdminLoginModel.h"
#include "FrameCommands.h"
#include "Settings.h"
#include "StationHost.h"

class QMenu;
class QAction;

namespace zarn::app {

class CZARNView;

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
    void BringWindowToFront();
    bool Closed() const { return m_closed; }

    // IStationHost
    std::shared_ptr<const CFrameSettings> Frame() override { return m_settings.Frame(); }
    std::shared_ptr<const CAppSettings> App() override { return m_settings.App(); }
    void SetFrameMac(const std::string& mac) override;
    int WifiSignal() override { return -100; }
    bool IsMainWindowForeground() override { return m_foreground; }
    void BringToFront() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class SettingsHost;
    void BuildMenu();
    void RelabelMenu();
    void RunCustomCommand(int n);
    void OnConfiguration();
    void OnProfiles();
    void OnAdminLogin();
    void OnClose();
    // Seams the dialing rules and the settings files fill in.
    std::string ApplyDialingRulesSeam(const std::string& number);
    void ImportSettingsSeam();
    void ExportSettingsSeam();

    std::unique_ptr<SettingsHost> m_settingsHost;
    CSettings m_settings;
    CZARNView* m_view = nullptr;
    QMenu* m_tools = nullptr;
    std::map<int, QAction*> m_actions;       // by command id
    std::map<std::string, QMenu*> m_popups;  // by language key
    std::atomic<bool> m_foreground{false};
    bool m_closed = false;
    CAdminGate m_adminGate;
};

}  // namespace zarn::app
