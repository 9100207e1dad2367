// Interim call-slot services with the names the call-slot work defines; this
// file goes when that work lands.
#include "Skinny.h"
#include "StationMessages.h"
#include "ZarnApp.h"

namespace {
// Answers while no host is set, so callers of Host() need no null check.
class DefaultHost final : public IStationHost {
public:
    std::shared_ptr<const CFrameSettings> Frame() override {
        return std::make_shared<const CFrameSettings>();
    }
    std::shared_ptr<const CAppSettings> App() override {
        return std::make_shared<const CAppSettings>();
    }
    void SetFrameMac(const std::string&) override {}
    int WifiSignal() override { return -100; }
};
}  // namespace

// Base answers, which DefaultHost inherits: a host that does not override them counts as having
// its VPN and network up and no adapter addresses.
bool IStationHost::VpnConnected() { return true; }
bool IStationHost::NetworkConnectionExists() { return true; }
std::vector<std::string> IStationHost::AdapterMacs() { return {}; }

// Takes no lock itself: the media code calls it with m_lock held, because SetHost changes the
// pointer under that lock.
IStationHost& CSkinny::Host() const {
    static DefaultHost none;
    return m_pHost ? *m_pHost : none;
}

void CSkinny::SetHost(IStationHost* host) {
    std::lock_guard lock(m_lock);
    m_pHost = host;
}
void CSkinny::SetEvents(IStationEvents* events) {
    std::lock_guard lock(m_lock);
    m_pEvents = events;
}
void CSkinny::SetSounds(IStationSounds* sounds) {
    std::lock_guard lock(m_lock);
    m_pSounds = sounds;
}
// OnCallInfo calls this with m_lock already held, so the lock must allow re-entry by its own
// thread. The sink also runs under the lock, which makes SetEvents on another thread wait until a
// running event is done. Without a sink the event is dropped.
void CSkinny::RaiseEvent(const StationEvent& event) {
    std::lock_guard lock(m_lock);
    if (m_pEvents) m_pEvents->RaiseEvent(event);
}

// During a transfer or conference slot 0 decides, even if the current slot is 1.
bool CSkinny::IsConnected() const {
    int slot = (m_bTransferMode || m_bConferenceMode) ? 0 : m_nCurrentSlot.load();
    return m_bConnected[slot];
}
// With one call or more, slot 1 is asked whatever the current slot is; OnClearNotify relies on
// this to keep the line text of a ringing second call.
bool CSkinny::IsRingIn() const {
    return m_nCalls >= 1 ? m_bRingIn[1].load() : m_bRingIn[m_nCurrentSlot].load();
}
// The text is copied under the lock, and a slot out of range gives an empty one; the other slot
// getters here do the same.
std::string CSkinny::GetRemoteNumber(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_sRemoteNumber[slot] : std::string();
}
std::string CSkinny::GetRemoteName(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_sRemoteName[slot] : std::string();
}
std::string CSkinny::GetLineText(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_sLineText[slot] : std::string();
}
std::string CSkinny::GetStatusText() const {
    std::lock_guard lock(m_lock);
    return m_sStatusText;
}
std::string CSkinny::GetCallLogResult(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_sLogResult[slot] : std::string();
}
std::string CSkinny::GetCallLogDirection(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_sLogDirection[slot] : std::string();
}
// With `post` false the mode changes without a message to the view.
void CSkinny::SetTransferMode(bool value, bool post) {
    m_bTransferMode = value;
    if (post) NotifyStateChanged();
}
void CSkinny::SetConferenceMode(bool value, bool post) {
    m_bConferenceMode = value;
    if (post) NotifyStateChanged();
}
// A negative slot means the current one; any other value must be a valid index.
void CSkinny::SetOnHold(bool value, int slot, bool post) {
    m_bOnHold[slot < 0 ? m_nCurrentSlot.load() : slot] = value;
    if (post) NotifyStateChanged();
}
// Both parameters are 0: the message says that something changed, not what.
void CSkinny::NotifyStateChanged() { SafePostMessage(m_hView, WM_SKINNY_STATE_CHANGED, 0, 0); }
void CSkinny::SetRemoteParty(int slot, const std::string& number, const std::string& name) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_sRemoteName[slot] = name;
    m_sRemoteNumber[slot] = number;
}
void CSkinny::OnCallState(int, uint32_t, uint32_t) {}
