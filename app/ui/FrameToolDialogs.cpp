// The frame's tool dialogs: speed dial, hot keys, skins, statistics and About.
#include <arpa/inet.h>

#include <QTimer>

#include "AboutDlg.h"
#include "DeviceModel.h"
#include "HotKeyGlue.h"
#include "HotkeysDlg.h"
#include "MainFrame.h"
#include "MediaChannel.h"
#include "NatProbe.h"
#include "Paths.h"
#include "Skinny.h"
#include "SkinsDlg.h"
#include "SpeedDialDlg.h"
#include "StatisticsDlg.h"
#include "ViewMessages.h"
#include "Window.h"
#include "ZarnApp.h"
#include "ZarnView.h"

#ifndef ZARN_VERSION_TEXT
// An empty fallback lets the file build when the build defines no version text.
#define ZARN_VERSION_TEXT ""
#endif

namespace zarn::app {
namespace {

constexpr int kDialDelayMs = 30;

std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The address the phone announces: the station's (once connected, the local
// address of its CallManager connection), else the application's.
std::string AnnouncedAddress(CZARNView& view) {
    uint32_t address = 0;
    view.WithStation([&](CSkinny* station) {
        if (station) address = station->GetLocalAddress();
    });
    // Zero covers both a missing station and one without an address yet.
    return address != 0 ? Dotted(address) : theApp.GetsLocalIpAddress();
}

// The statistics as the frame and the view's station give them.
class FrameStatistics final : public IStatisticsSource {
public:
    // Only a reference is kept, so the view must outlive this object.
    explicit FrameStatistics(CZARNView& view) : m_view(view) {}
    std::string LocalIpAddress() override { return AnnouncedAddress(m_view); }
    std::optional<CWifiFacts> Wifi() override { return std::nullopt; }
    // The facts are copied out inside the callback, so no station pointer is used after
    // WithStation returns. Without a station the result stays empty.
    std::optional<CStationFacts> Station() override {
        std::optional<CStationFacts> facts;
        m_view.WithStation([&](CSkinny* station) {
            if (station)
                facts = CStationFacts{station->GetMac(), station->GetCallManagerAddress(),
                                      station->GetCallManagerPort()};
        });
        return facts;
    }
    std::optional<CCallFacts> Call() override {
        std::optional<CCallFacts> facts;
        m_view.WithStation([&](CSkinny* station) {
            // Leaving here keeps the result empty, which tells "no call" apart from a call whose
            // counters are all zero.
            if (!station || !station->IsConnected()) return;
            CCallFacts c;
            c.remoteAddress = Dotted(station->GetRemoteAddress());
            c.remotePort = station->GetRemoteRtpPort();
            c.localRtpPort = station->GetLocalRtpPort();
            uint32_t bytes = 0;
            station->GetBytesReceived(bytes);
            c.bytesReceived = bytes;
            // Cleared between the two reads, so the received count cannot appear as the sent one
            // if the second read writes nothing.
            bytes = 0;
            station->GetBytesSent(bytes);
            c.bytesSent = bytes;
            // Held while the channel is fetched and read. Without a channel the address, ports and
            // byte counts are still reported.
            std::lock_guard lock(station->StationLock());
            if (auto channel = station->GetMediaChannel())
                channel->GetStatistics(&c.packetsReceived, &c.missed, &c.dropped, &c.jitterMs,
                                       &c.outOfOrder);
            facts = c;
        });
        return facts;
    }

private:
    CZARNView& m_view;
};

}  // namespace

// Each dialog runs modally in a nested event loop, so the frame goes on handling events, even its
// own closing, before exec() returns. Commands without a case here do nothing.
void CMainFrame::RunToolDialog(Command command) {
    switch (command) {
        case Command::SpeedDial: {
            auto app = m_settings.App();
            CSpeedDialModel model;
            model.Load();
            CSpeedDialDlg dlg(std::move(model), app->m_sSkin, app->m_sDpColor, this);
            if (dlg.exec() == QDialog::Accepted && !dlg.Number().empty()) {
                std::string number = dlg.Number();
                // The number is captured by value because the dialog is destroyed when this case
                // ends, before the timer fires. With the frame as context, the dial is dropped if
                // the frame goes first.
                QTimer::singleShot(kDialDelayMs, this, [this, number] { Dial(number); });
            }
            // Runs after Cancel too.
            m_view->RefreshCallIcon();
            break;
        }
        case Command::Hotkeys: {
            // Every device button reaches the dialog while it runs.
            CViewHotKeys* keys = m_view->HotKeys();
            if (keys) keys->RegisterHotKeys(true);
            CHotkeysDlg dlg(CHotkeysModel::FromTable(m_settings), this);
            // Points to a dialog on the stack, so it is valid only during exec() and must be
            // cleared before the case ends.
            m_hotkeysDlg = &dlg;
            dlg.exec();
            m_hotkeysDlg = nullptr;
            // The frame may have closed while the dialog ran; the hot keys are then left alone.
            if (keys && !m_closed) keys->RegisterHotKeys(false);
            break;
        }
        case Command::Skins: {
            auto app = m_settings.App();
            CSkinsModel model(
                {app->m_sSkin, app->m_sFnColor, app->m_sDpColor, theApp.Strings().GetLanguage()},
                zarn::platform::ResourceFile("Skins"), zarn::platform::ResourceFile("Locale"));
            CSkinsDlg dlg(std::move(model), this);
            // Cancel leaves before anything is stored or applied.
            if (dlg.exec() != QDialog::Accepted) break;
            // The old choice is copied before the update, so that the comparisons below have
            // something to differ from.
            CSkinChoice was{app->m_sSkin, app->m_sFnColor, app->m_sDpColor,
                            theApp.Strings().GetLanguage()};
            CSkinChoice now = dlg.Result();
            m_settings.UpdateApp([&](CAppSettings& a) {
                a.m_sSkin = now.skin;
                a.m_sFnColor = now.fnColor;
                a.m_sDpColor = now.dpColor;
            });
            m_settings.SaveValues({"sSkin", "sFnColor", "sDpColor"});
            using zarn::platform::PostMessage;
            // The settings are updated before these messages are posted, and each goes out only
            // for a changed value: a new keypad colour alone posts one message and leaves the skin
            // as it is.
            if (now.skin != was.skin) PostMessage(m_view->Handle(), WM_APPLY_SKIN, 0, 0);
            if (now.fnColor != was.fnColor)
                PostMessage(m_view->Handle(), WM_APPLY_FUNCTION_TEXT_COLOR, 0, 0);
            if (now.dpColor != was.dpColor)
                PostMessage(m_view->Handle(), WM_APPLY_KEYPAD_TEXT_COLOR, 0, 0);
            // The language is stored and reloaded only when it differs, whereas the three values
            // above are saved after every OK.
            if (now.language != was.language) {
                m_settings.UpdateApp([&](CAppSettings& a) { a.m_sLanguage = now.language; });
                m_settings.SaveValues({"sLanguage"});
                ReloadLanguage(now.language);
            }
            break;
        }
        case Command::Statistics: {
            FrameStatistics source(*m_view);
            std::optional<std::string> deviceType;
            std::string stored;
            // A missing value leaves deviceType empty, which stays distinct from a stored empty
            // string.
            if (m_settings.OpenKey().GetString("sDeviceType", stored)) deviceType = stored;
            // Every run makes its own probe object, so no state passes from one run to the next.
            CStatisticsModel::ProbeRunner probe = [](int port, NatProbeResult& result) {
                CNatProbe launcher;
                return launcher.Run(port, result);
            };
            CStatisticsDlg dlg(CStatisticsModel(source, m_settings.Frame()->m_szMac, deviceType),
                               probe, this);
            dlg.exec();
            break;
        }
        case Command::About: {
            auto app = m_settings.App();
            // The texts are built once, before the dialog opens, so a later address change does
            // not show in it.
            CAboutDlg dlg(MakeAboutTexts(
                {ZARN_VERSION_TEXT, DeviceOwnerName(), zarn::platform::DeviceModel(),
                 app->m_nOsMajor, app->m_nOsMinor, app->m_nOsBuild,
                 theApp.GetString("idDlgAboutIPAddress"), AnnouncedAddress(*m_view)}));
            dlg.exec();
            break;
        }
        default:
            break;
    }
}

}  // namespace zarn::app
