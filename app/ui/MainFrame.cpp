/*
 * Runs the main window from start to shutdown. The constructor loads the settings first, then
 * builds the menu and the view from them; OnInitialUpdate sizes the window and starts the view.
 * Menu entries and view buttons send their ids to OnCommand, which opens a dialog or starts a
 * program, while typed keys go to the hot keys first and then to the keypad. Calls that may come
 * from other threads are queued to the frame's thread or read an atomic. OnClose saves and stops
 * everything once.
 */
#include "MainFrame.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>
#include <filesystem>

#include "AboutModel.h"
#include "AdminLoginDlg.h"
#include "ApiServer.h"
#include "CallLog.h"
#include "CallNotification.h"
#include "DialGlue.h"
#include "DialingRules.h"
#include "NatProbe.h"
#include "OptionsDlg.h"
#include "Paths.h"
#include "Process.h"
#include "ProfilesDlg.h"
#include "QtTranslations.h"
#include "SharedMemoryApi.h"
#include "StationApiPhone.h"
#include "StationMessages.h"
#include "ViewLayout.h"
#include "ViewMessages.h"
#include "Window.h"
#include "ZarnApp.h"
#include "ZarnView.h"

#ifndef ZARN_VERSION_TEXT
#define ZARN_VERSION_TEXT ""
#endif

namespace zarn::app {
namespace {

// stat follows symbolic links, so a link to a regular file passes, while a directory, a device or
// a missing path does not. CustomCommandArgv uses this as its file test.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The settings load and save paths reach the frame through this.
class CMainFrame::SettingsHost final : public ISettingsHost {
public:
    explicit SettingsHost(CMainFrame& frame) : m_frame(frame) {}
    // Returns the language that the string table holds after the load, which need not be the one
    // asked for.
    std::string ReloadLanguage(const std::string& language) override {
        m_frame.ReloadLanguage(language);
        return theApp.Strings().GetLanguage();
    }
    std::string OwnerName() override { return DeviceOwnerName(); }
    void LoadProfile(const std::string& name, CFrameSettings& frame) override {
        // Fills the values passed in and does not go through UpdateFrame, unlike
        // CMainFrame::LoadProfile; publishing them is left to the caller.
        LoadProfileInto(*m_frame.m_settings.Store(), name, frame);
    }

private:
    CMainFrame& m_frame;
};

// The host must be built before m_settings, which takes a reference to it, so the two members have
// to stay declared in that order. The host itself just keeps a reference to the unfinished frame.
CMainFrame::CMainFrame(std::shared_ptr<zarn::platform::RegistryStore> store, QWidget* parent)
    : QMainWindow(parent),
      m_settingsHost(std::make_unique<SettingsHost>(*this)),
      m_settings(*m_settingsHost, std::move(store)) {
    setWindowTitle("Marvoline");
    // Comes before the menu and the view, since both are made from the settings. Host callbacks
    // during this call find m_view still null.
    m_settings.LoadAtStart(ZARN_VERSION_TEXT);
    SeedDialingLocations();
    BuildMenu();
    m_view = new CZARNView(
        m_settings, *this, [this](int id) { OnCommand(id); }, this);
    setCentralWidget(m_view);
    // Captures the view's handle by value and posts a message, so the callback does not touch a
    // widget from whichever thread switches the route.
    m_audioRoutes = std::make_unique<CAudioRouteSelector>([view = m_view->Handle()] {
        zarn::platform::PostMessage(view, WM_REFRESH_CALL_ICON, 0, 0);
    });
    m_view->SetPopupQuery([this] { return AllowPopup(); });
    connect(m_view, &CZARNView::LanguageLoaded, this, &CMainFrame::RelabelWindow);
    m_view->SetProfileHooks(
        {[this](const std::string& name) { LoadProfile(name); }, [this] { OnProfiles(); }});
    m_dialTimer = new QTimer(this);
    m_dialTimer->setSingleShot(true);
    // Dials a copy, so a DialAfterDialog call made while Dial is running cannot change the number
    // under it.
    connect(m_dialTimer, &QTimer::timeout, this, [this] { Dial(std::string(m_dialNumber)); });
}

CMainFrame::~CMainFrame() {
    // Covers a frame destroyed without having been closed. After a normal close both calls run a
    // second time, so they must tolerate repetition.
    if (m_view) m_view->CloseView();
    StopControlApi();
}

void CMainFrame::OnInitialUpdate() {
    Rect client = ClientSize(Orientation::Portrait);
    m_view->setMinimumSize(ClientSize(Orientation::ShortLandscape).width - 80,
                           ClientSize(Orientation::ShortLandscape).height);
    // The menu bar's height is added so that the view keeps the full client height below it.
    resize(client.width, client.height + menuBar()->sizeHint().height());
    m_view->resize(client.width, client.height);
    RelabelMenu();
    m_view->OnInitialUpdate();
}

void CMainFrame::BuildMenu() {
    CRegistryKey key = m_settings.OpenKey();
    // Titles are looked up by number: entry 2 reads the value CustomMenuTitle2. RunCustomCommand
    // builds the names of the file and its parameters the same way, so the numbering must agree.
    CustomMenuPlan plan = PlanCustomMenu([&](int n) {
        std::string title;
        key.GetString("CustomMenuTitle" + std::to_string(n), title);
        return title;
    });
    MenuEntry tools = ApplyCustomMenu(ToolsMenu(), plan);
    // A std::function because it calls itself for nested popups. Popups are remembered by language
    // key and actions by command id, which is how RelabelMenu finds them again.
    std::function<void(QMenu*, const MenuEntry&)> fill = [&](QMenu* menu, const MenuEntry& e) {
        for (const MenuEntry& child : e.children) {
            if (child.IsSeparator()) {
                menu->addSeparator();
            } else if (child.IsPopup()) {
                QMenu* popup = menu->addMenu(QString::fromStdString(child.text));
                m_popups[child.key] = popup;
                fill(popup, child);
            } else {
                QAction* action = menu->addAction(QString::fromStdString(child.text));
                // Copied for the lambda: the menu description is local to BuildMenu and gone by
                // the time the action is triggered.
                int id = child.id;
                m_actions[id] = action;
                connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
            }
        }
    };
    m_tools = menuBar()->addMenu(QString::fromStdString(tools.text));
    fill(m_tools, tools);
    if (auto it = m_actions.find(kIdExit); it != m_actions.end())
        it->second->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void CMainFrame::RelabelMenu() {
    std::function<void(const MenuEntry&)> walk = [&](const MenuEntry& e) {
        for (const MenuEntry& child : e.children) {
            // An entry without a language key keeps the text it has; if it is a popup, its
            // children are skipped too.
            if (child.key.empty()) continue;
            QString text = QString::fromStdString(theApp.GetString(child.key));
            if (child.IsPopup()) {
                if (auto it = m_popups.find(child.key); it != m_popups.end())
                    it->second->setTitle(text);
                walk(child);
            } else if (auto it = m_actions.find(child.id); it != m_actions.end()) {
                it->second->setText(text);
            }
        }
    };
    walk(ToolsMenu());
}

void CMainFrame::ReloadLanguage(const std::string& language) {
    theApp.Strings().LoadLanguage(language);
    RelabelWindow();
}

void CMainFrame::RelabelWindow() {
    ApplyQtTranslations(theApp.Strings().GetLanguage());
    // A language loaded from the constructor's settings load arrives before the view exists; then
    // just Qt's own translations are applied.
    if (!m_view) return;
    RelabelMenu();
    m_view->LoadLanguageTexts();
}

void CMainFrame::OnCommand(int id) {
    // The balloon's ids are tried before Resolve, so they need no case in the switch.
    if (OnBalloonCommand(id)) return;
    Command command = Resolve(id);
    switch (command) {
        case Command::None:
            theApp.TraceF("Unknown command %d", id);
            break;
        case Command::Exit:
            close();
            break;
        case Command::Test:
            break;
        case Command::Custom1:
        case Command::Custom2:
        case Command::Custom3:
        case Command::Custom4:
        case Command::Custom5:
            RunCustomCommand(CustomNumber(command));
            break;
        case Command::SpeedDial:
        case Command::Hotkeys:
        case Command::Skins:
        case Command::Statistics:
        case Command::About:
            RunToolDialog(command);
            break;
        case Command::Configuration:
            OnConfiguration();
            break;
        case Command::Directory:
            OnDirectory();
            break;
        case Command::CallLog:
            OnCallLog();
            break;
        case Command::DialingRules:
            OnDialingRules();
            break;
        case Command::UserLogin:
            OnUserLogin();
            break;
        case Command::PhoneFeatures:
            OnProfiles();
            m_view->ShowProfileName();  // deleting the active profile makes "Normal" current
            break;
        case Command::Support:
            OnAdminLogin();
            break;
        case Command::HelpTopics:
            OnHelp("");
            break;
        // The id resolved to a known command that has no case above, unlike None, which stands for
        // an id that Resolve does not know.
        default:
            theApp.TraceF("Command %d: the dialog is not available", id);
            break;
    }
}

void CMainFrame::OnConfiguration() {
    // Kept unchanged while the model edits its own copy, because EndConfiguration takes both the
    // values shown and the values chosen.
    CConfigurationForm shown = m_settings.BeginConfiguration();
    theApp.ReadAdapterMacs();
    COptionsModel model(shown, theApp.Net().GetAdapterMacs(), theApp.Net().GetLocalIpAddresses(),
                        theApp.GetString("idDlgSettingsNetworkNotNATed"));
    auto probe = [](int localPort) {
        NatProbeResult result;
        COptionsModel::ProbeAnswer answer;
        // The address and port below are copied whether or not the probe was answered, so check
        // `answered` before using them.
        answer.answered = CNatProbe().Run(localPort, result);
        answer.behindNat = result.behindNat;
        answer.publicAddress = result.publicAddress;
        answer.publicPort = result.publicPort;
        return answer;
    };
    COptionsDlg dlg(std::move(model), probe, theApp.GetInitialPort(), this);
    // Leaving without OK returns before EndConfiguration, so the edited form is dropped and the
    // registration is left alone.
    if (dlg.exec() != QDialog::Accepted) return;
    bool reset = m_settings.EndConfiguration(shown, dlg.Result());
    m_view->RefreshCallIcon();
    // EndConfiguration decides whether the changes touch the registration; otherwise the view just
    // refreshes its icon.
    if (reset) m_view->OnRegistrationSettingsChanged();
    BringWindowToFront();
}

void CMainFrame::LoadProfile(const std::string& name) {
    // Fetched before the update, so the edit function does not call back into m_settings while it
    // is being changed.
    auto store = m_settings.Store();
    m_settings.UpdateFrame([&](CFrameSettings& f) { LoadProfileInto(*store, name, f); });
    theApp.TraceF("  Profile = %s", m_settings.Frame()->m_sProfile.c_str());
}

void CMainFrame::OnProfiles() {
    // The sounds folder is found through a file inside it: a path ending in
    // Sounds/RinginDefault.wav gives the folder ending in Sounds, which is then searched for ring
    // tones.
    std::string sounds =
        std::filesystem::path(zarn::platform::ResourceFile("Sounds/RinginDefault.wav"))
            .parent_path()
            .string();
    CProfilesModel model(m_settings.Store(), m_settings.Frame()->m_sProfile, FindRingTones(sounds),
                         m_settings.App()->m_bKeySwitchMode);
    model.Load();
    CProfilesDlg dlg(std::move(model), ProfileHooks(), this);
    dlg.exec();
    // Runs however the dialog ended, because the result of exec is ignored; the active profile may
    // have been changed or deleted inside it.
    LoadProfile(dlg.Result().Active());
}

void CMainFrame::OnAdminLogin() {
    CAdminLoginDlg dlg(CAdminLoginModel(m_adminGate, m_settings.Store()));
    dlg.exec();
}

void CMainFrame::RunCustomCommand(int n) {
    CRegistryKey key = m_settings.OpenKey();
    std::string file, params;
    key.GetString("CustomMenuFile" + std::to_string(n), file);
    key.GetString("CustomMenuFileParams" + std::to_string(n), params);
    std::vector<std::string> argv =
        CustomCommandArgv(file, params, zarn::platform::ExecutableDir() + "/", IsRegularFile);
    // Empty means there is nothing to run. A blank file setting is simply an unused entry and
    // stays silent; a file that was set but not accepted is traced.
    if (argv.empty()) {
        if (!Trim(file).empty()) theApp.TraceF("Custom command %d refused: %s", n, file.c_str());
        return;
    }
    QStringList args;
    // Element 0 is the program and the rest are its arguments. They are passed as a list without a
    // shell, so an argument such as "b c" stays one argument.
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    zarn::platform::ChildEndSignalUnblocked commandMask;  // the command starts as from a shell
    if (!QProcess::startDetached(QString::fromStdString(argv[0]), args))
        theApp.TraceF("Custom command %d could not start: %s", n, argv[0].c_str());
}

void CMainFrame::Dial(const std::string& number) {
    DialThroughRules(*m_view, number, m_settings.App()->m_bKeySwitchMode);
}

void CMainFrame::DialAfterDialog(const std::string& number) {
    m_dialNumber = number;
    // Starting a running single-shot timer restarts it, so two calls within 30 ms dial just the
    // second number.
    if (!number.empty()) m_dialTimer->start(30);
}

void CMainFrame::SetFrameMac(const std::string& mac) {
    // Queued so that the update runs on the frame's thread; `mac` is captured by value because the
    // caller's string may be gone by then. With the frame as context, Qt drops the call if the
    // frame is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, mac] { m_settings.UpdateFrame([&](CFrameSettings& f) { f.m_szMac = mac; }); },
        Qt::QueuedConnection);
}

int CMainFrame::WifiSignal() { return m_view ? m_view->WifiSignalForChecks() : 0; }

void CMainFrame::BringToFront() {
    // Checked in the caller's thread, which is why the flag is atomic; the window calls themselves
    // are queued to the frame's thread.
    if (!m_allowPopup) return;  // "AllowSoftphonePopup:false"
    QMetaObject::invokeMethod(this, &CMainFrame::BringWindowToFront, Qt::QueuedConnection);
}

void CMainFrame::BringWindowToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void CMainFrame::changeEvent(QEvent* event) {
    // Cached in an atomic, so IsMainWindowForeground can answer other threads without asking the
    // widget.
    if (event->type() == QEvent::ActivationChange) m_foreground = isActiveWindow();
    QMainWindow::changeEvent(event);
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
    // Registered device buttons come first; a key they take is not also typed into the keypad.
    if (m_view->OnHardwareKey(event->key(), false, event->isAutoRepeat())) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F1) {  // after the hot keys, which may own F1
        OnHelp("");
        event->accept();
        return;
    }
    SpecialKey special = SpecialKey::None;
    if (event->key() == Qt::Key_Backspace) special = SpecialKey::Backspace;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        special = SpecialKey::Enter;
    // Takes the first code point of the typed text: the 5 key gives U'5', while a key without
    // text, such as Shift, gives 0.
    auto ucs4 = event->text().toUcs4();
    char32_t character = ucs4.isEmpty() ? 0 : ucs4.front();
    FrameKey key = MapFrameKey(character, special);
    switch (key.action) {
        case FrameKey::Action::Keypad:
            m_view->PressKeypad(key.keypadId);
            break;
        case FrameKey::Action::Backspace:
            m_view->Backspace();
            break;
        case FrameKey::Action::Send:
            m_view->OnButtoncall();
            break;
        case FrameKey::Action::Drop:
            break;
    }
    // Accepted even for Drop, so an unused press is not passed on to a parent widget.
    event->accept();
}

void CMainFrame::keyReleaseEvent(QKeyEvent* event) {
    if (m_view->OnHardwareKey(event->key(), true, event->isAutoRepeat()))
        event->accept();
    else
        QMainWindow::keyReleaseEvent(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    OnClose();
    event->accept();
}

void CMainFrame::OnClose() {
    // A repeated close does nothing, so the settings are saved and the call log trimmed once.
    if (m_closed) return;
    m_closed = true;
    theApp.Trace("Closing");
    // Saving comes first, while the view and the control API are still there; the view is closed
    // last, after the API that works with it has stopped.
    m_settings.SaveOnClose();  // also runs the export
    StopControlApi();
    CCallLog::TrimCallLog();
    m_view->CloseView();
    theApp.Trace("Exit");
}

}  // namespace zarn::app
