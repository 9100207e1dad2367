/*
 * Runs a polling monitor on a worker loop and reports changed Wi-Fi status to a callback on that
 * loop's thread. Start posts Begin, which opens the source and makes the first Tick; later ones
 * come from the timer or from link news. Tick enumerates, switches between timer and waiting, has
 * Poll build one status, stores it and reports a change. The source, the watch and m_finished
 * belong to the monitor thread, and Stop touches them only after the join; m_lock guards the
 * status, callback pointer and poll count.
 */
#include "WifiManager.h"

#include <poll.h>

#include <cstdio>

#include "DeviceModel.h"
#include "ZarnApp.h"

namespace {
constexpr uint32_t kPollTimer = 1;
}

WifiManager::WifiManager(SourceFactory factory, zarn::platform::IClock& clock)
    : m_factory(std::move(factory)), m_loop("WifiManager", clock) {
    m_status.connected = true;
    m_status.rssi = -10;
    theApp.Trace("WifiManager - constructor");
}

WifiManager::~WifiManager() {
    Stop();
    theApp.Trace("WifiManager - destructor");
}

void WifiManager::SetCallback(IWifiStatusCallback* callback) {
    std::lock_guard guard(m_lock);
    m_callback = callback;
}

void WifiManager::Start() { Start(zarn::platform::DeviceModel()); }

void WifiManager::Start(const std::string& deviceModel) {
    if (zarn::platform::DeviceModelContainsUpper(deviceModel, {"SYMBOL MC50"})) return;
    Stop();
    m_loop.Start();
    // Posted so that the source is made, opened and used on the loop's thread.
    m_loop.Post([this] { Begin(); });
}

void WifiManager::Stop() {
    if (!m_loop.IsRunning()) return;
    if (m_loop.InLoopThread()) {  // from the callback: only ask; the owner's Stop joins
        m_loop.Stop();
        return;
    }
    m_loop.Stop();
    if (!m_finished)
        theApp.Trace("WifiManager - WifiMonitorThread - WaitForSingleObject = WAIT_OBJECT_0");
    // The monitor thread has been joined, so this one may now release what it used.
    DropLinkWatch();
    if (m_source) m_source->Close();
    m_source.reset();
    if (!m_finished) theApp.Trace("WifiManager - WifiMonitorThread - finished");
}

bool WifiManager::IsRunning() const { return m_loop.IsRunning(); }

bool WifiManager::PollingOnTimer() const { return m_loop.HasTimer(kPollTimer); }

void WifiManager::Begin() {
    m_finished = false;
    DropLinkWatch();  // of a run that ended by itself
    theApp.Trace("WifiManager - WifiMonitorThread started");
    m_source = m_factory ? m_factory() : MakeDefaultAdapterSource();
    if (const uint32_t error = m_source->Open(); error != WIFIMGR_OK) {
        theApp.TraceF("WIFIMGROpen - failed, error %d", static_cast<int>(error));
        // A failed Open leaves no timer and no watch, so nothing polls until the next Start.
        m_finished = true;
        return;
    }
    theApp.Trace("WIFIMGROpen - OK");
    // Watched before the first poll, so that no adapter appears unseen.
    m_links = m_source->WatchLinks();
    if (m_links) m_loop.WatchFd(m_links->Fd(), POLLIN, [this](short revents) { OnLinks(revents); });
    // Armed before the first poll, so that the period counts from the start.
    PollOnTimer(true);
    Tick();
}

void WifiManager::Finish() {
    m_finished = true;
    m_loop.KillTimer(kPollTimer);
    DropLinkWatch();
    theApp.Trace("WifiManager - WifiMonitorThread - finished");
}

void WifiManager::PollOnTimer(bool on) {
    if (on)
        m_loop.SetTimer(kPollTimer, kPollInterval, [this] { Tick(); });
    else
        m_loop.KillTimer(kPollTimer);
}

void WifiManager::DropLinkWatch() {
    if (!m_links) return;
    // Unwatched before the reset, because destroying the kernel watch closes the descriptor, which
    // the loop must no longer poll by then.
    m_loop.UnwatchFd(m_links->Fd());
    m_links.reset();
}

void WifiManager::OnLinks(short revents) {
    if (!m_links) return;
    const LinkNews news = (revents & (POLLERR | POLLNVAL)) ? LinkNews::Broken : m_links->Drain();
    if (news == LinkNews::Broken) {  // back to polling whatever there is
        theApp.Trace("WifiManager - link notifications lost, polling every 2 s");
        DropLinkWatch();
        if (!PollingOnTimer()) {
            PollOnTimer(true);
            // Polls at once, since an adapter may have appeared while the notifications were
            // failing.
            Tick();
        }
        return;
    }
    if (news == LinkNews::Changed && !PollingOnTimer()) Tick();  // while polling, the poll sees it
}

std::string WifiManager::FormatMac(const uint8_t mac[6]) {
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

// The first associated adapter wins. With A unassociated and B associated, the MAC is first A's
// and then replaced by B's; with neither associated, A's MAC stays and the RSSI remains -100. An
// unreadable record is skipped, and if none can be read adapterPresent stays false.
WifiStatus WifiManager::Poll(uint32_t count) {
    WifiStatus status;  // not connected, -100
    for (uint32_t i = 0; i < count; ++i) {
        WIFIMGR_ADAPTER_INFO info{};
        if (m_source->GetInfo(i, &info) != WIFIMGR_OK) continue;
        status.adapterPresent = true;
        const std::string mac = FormatMac(info.Mac);
        if (status.mac.empty()) status.mac = mac;
        const std::string bssid = FormatMac(info.Bssid);
        if (bssid == "000000000000") continue;
        status.connected = true;
        status.rssi = info.Rssi;
        status.ssid = info.pszSsid ? info.pszSsid : "";
        status.bssid = bssid;
        status.mac = mac;  // the associated adapter's own address
        break;
    }
    return status;
}

void WifiManager::Tick() {
    uint32_t count = 0;
    if (const uint32_t error = m_source->Enumerate(&count); error != WIFIMGR_OK) {
        theApp.TraceF("WIFIMGREnumerateAdapaters - failed, error %d", static_cast<int>(error));
        // An enumeration error ends the run without a report; Current() keeps the last status.
        Finish();
        return;
    }
    // Without a wireless adapter, the next poll waits for a link to appear.
    if (m_links && (count == 0) == PollingOnTimer()) {
        // Reached when the timer's state no longer fits: a count of 0 while polling stops it, a
        // count of 1 while waiting starts it. Otherwise it is left alone, so its period is not
        // restarted.
        PollOnTimer(count != 0);
        theApp.Trace(count != 0 ? "WifiManager - wireless adapter present, polling every 2 s"
                                : "WifiManager - no wireless adapter, waiting for one to appear");
    }
    const WifiStatus status = Poll(count);
    IWifiStatusCallback* callback = nullptr;
    {
        std::lock_guard guard(m_lock);
        const bool changed =
            status.connected != m_status.connected || status.rssi != m_status.rssi ||
            status.adapterPresent != m_status.adapterPresent || status.mac != m_status.mac;
        m_status = status;
        // Only copied here and called after the lock is released, so the callback can use
        // Current() or SetCallback() without deadlock.
        if (changed) callback = m_callback;
    }
    if (callback) callback->OnWifiStatus(status);
    {
        std::lock_guard guard(m_lock);
        // Counted after the callback has returned, so whoever WaitForPolls releases finds that
        // report delivered.
        ++m_polls;
    }
    m_polled.notify_all();
}

WifiStatus WifiManager::Current() const {
    std::lock_guard guard(m_lock);
    return m_status;
}

uint64_t WifiManager::PollCount() const {
    std::lock_guard guard(m_lock);
    return m_polls;
}

bool WifiManager::WaitForPolls(uint64_t count, int timeoutMs) const {
    std::unique_lock guard(m_lock);
    // Start does not reset the count, so after a restart wait for PollCount() plus the polls
    // wanted. The result is false when the time runs out first.
    return m_polled.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_polls >= count; });
}
