/*
 * Sends nl80211 requests over one generic netlink socket and turns the answers into plain values.
 * Open must succeed before Request, which builds a message, runs the receive loop and passes each
 * answer's header to the caller's function, where the Parse functions can decode it. libnl
 * callbacks steer that loop through a RequestState on Request's stack. A failed send or receive
 * drops the socket, and the next Open starts afresh; an error reply from the kernel leaves it in
 * place.
 */
#include "Nl80211.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>

namespace radiolink {

namespace {

constexpr size_t kSsidMax = 32;      // [bytes]
constexpr int kReceiveTimeoutS = 2;  // a driver that does not answer

std::vector<uint8_t> Clamped(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + std::min(length, kSsidMax));
}

// Covers both an absent attribute and one too short to read; a longer one passes.
bool HasLength(const nlattr* a, int length) { return a && nla_len(a) >= length; }

}  // namespace

// Walks elements made of an id byte, a length byte and the data. With 01 01 82 00 03 61 62 63, the
// first element moves pos to 3, where id 0 with length 3 yields "abc". The result is empty both
// when there is no SSID element and when that element has length 0.
std::vector<uint8_t> SsidFromInformationElements(const uint8_t* ies, size_t length) {
    size_t pos = 0;
    while (pos + 2 <= length) {
        const uint8_t id = ies[pos];
        const size_t size = ies[pos + 1];
        if (pos + 2 + size > length) break;  // the element runs past the buffer
        if (id == 0) return Clamped(ies + pos + 2, size);
        pos += 2 + size;
    }
    return {};
}

// True with an empty ssid means that the message was read but carried no SSID. On false, ssid
// keeps its old value.
bool ParseInterfaceMessage(nlmsghdr* message, std::vector<uint8_t>& ssid) {
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (genlmsg_parse(message, 0, tb, NL80211_ATTR_MAX, nullptr) < 0) return false;
    ssid.clear();
    if (tb[NL80211_ATTR_SSID]) {
        ssid = Clamped(nla_data(tb[NL80211_ATTR_SSID]),
                       static_cast<size_t>(std::max(nla_len(tb[NL80211_ATTR_SSID]), 0)));
    }
    return true;
}

bool ParseBssMessage(nlmsghdr* message, WifiBss& bss) {
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (genlmsg_parse(message, 0, tb, NL80211_ATTR_MAX, nullptr) < 0) return false;
    if (!tb[NL80211_ATTR_BSS]) return false;
    nlattr* b[NL80211_BSS_MAX + 1] = {};
    if (nla_parse_nested(b, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], nullptr) < 0) return false;
    // Checked before bss is reset, so a false return leaves the caller's entry untouched.
    if (!HasLength(b[NL80211_BSS_BSSID], 6)) return false;
    bss = WifiBss{};
    std::memcpy(bss.bssid, nla_data(b[NL80211_BSS_BSSID]), 6);
    // The beacon's elements are used only when the other attribute is absent, not when it merely
    // lacks an SSID.
    nlattr* ies = b[NL80211_BSS_INFORMATION_ELEMENTS] ? b[NL80211_BSS_INFORMATION_ELEMENTS]
                                                      : b[NL80211_BSS_BEACON_IES];
    if (ies) {
        bss.ssid = SsidFromInformationElements(static_cast<const uint8_t*>(nla_data(ies)),
                                               static_cast<size_t>(std::max(nla_len(ies), 0)));
    }
    if (HasLength(b[NL80211_BSS_SIGNAL_MBM], 4)) {
        // The attribute carries a signed value in hundredths of a dBm. The cast restores the sign
        // and the division cuts toward zero: -6550 becomes -65.
        bss.signalDbm = static_cast<int32_t>(nla_get_u32(b[NL80211_BSS_SIGNAL_MBM])) / 100;
    }
    if (HasLength(b[NL80211_BSS_STATUS], 4)) {
        const uint32_t status = nla_get_u32(b[NL80211_BSS_STATUS]);
        // A joined ad hoc network (IBSS) counts as associated too.
        bss.associated =
            status == NL80211_BSS_STATUS_ASSOCIATED || status == NL80211_BSS_STATUS_IBSS_JOINED;
    }
    return true;
}

bool ParseStationMessage(nlmsghdr* message, uint8_t mac[6], std::optional<int32_t>& signalDbm) {
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (genlmsg_parse(message, 0, tb, NL80211_ATTR_MAX, nullptr) < 0) return false;
    if (!HasLength(tb[NL80211_ATTR_MAC], 6)) return false;
    std::memcpy(mac, nla_data(tb[NL80211_ATTR_MAC]), 6);
    // Cleared so that no earlier value survives. From here on the result is true, and a missing or
    // unreadable station record just leaves the signal empty.
    signalDbm.reset();
    if (!tb[NL80211_ATTR_STA_INFO]) return true;
    nlattr* s[NL80211_STA_INFO_MAX + 1] = {};
    if (nla_parse_nested(s, NL80211_STA_INFO_MAX, tb[NL80211_ATTR_STA_INFO], nullptr) < 0) {
        return true;
    }
    if (HasLength(s[NL80211_STA_INFO_SIGNAL], 1)) {
        // The byte holds a signed dBm value: 0xC4 is 196 unsigned and -60 after the cast.
        signalDbm = static_cast<int8_t>(nla_get_u8(s[NL80211_STA_INFO_SIGNAL]));
    }
    return true;
}

CNl80211::~CNl80211() {
    if (m_sock) nl_socket_free(m_sock);
}

bool CNl80211::Open() {
    // A known family marks the socket as ready. After a failed lookup the socket is kept, so the
    // next call repeats only the lookup.
    if (m_family >= 0) return true;
    if (!m_sock) {
        m_sock = nl_socket_alloc();
        if (!m_sock) return false;
        if (genl_connect(m_sock) < 0) {
            Drop();
            return false;
        }
        // Without a receive timeout, Request would block for as long as no answer came. It is set
        // after connecting because the descriptor exists only from then on.
        timeval tv{kReceiveTimeoutS, 0};
        setsockopt(nl_socket_get_fd(m_sock), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    m_family = genl_ctrl_resolve(m_sock, "nl80211");
    return m_family >= 0;
}

void CNl80211::Drop() {
    if (m_sock) nl_socket_free(m_sock);
    m_sock = nullptr;
    m_family = -1;
}

namespace {

struct RequestState {
    // Points at the caller's function, which stays valid because Request returns only after its
    // receive loop has ended.
    const std::function<void(nlmsghdr*)>* each;
    int status = 1;  // 1 running, 0 done, negative error
};

int OnValid(nl_msg* msg, void* arg) {
    (*static_cast<RequestState*>(arg)->each)(nlmsg_hdr(msg));
    return NL_OK;
}

// Serves both endings: the finish message of a dump, and the acknowledgement that libnl asks for
// by default on a single request.
int OnFinish(nl_msg*, void* arg) {
    static_cast<RequestState*>(arg)->status = 0;
    return NL_STOP;
}

int OnError(sockaddr_nl*, nlmsgerr* err, void* arg) {
    // The status must turn negative to end the loop as a failure, so an error value of 0 or above
    // is stored as -1.
    static_cast<RequestState*>(arg)->status = err->error < 0 ? err->error : -1;
    return NL_STOP;
}

}  // namespace

bool CNl80211::Request(uint8_t command, unsigned ifindex, bool dump,
                       const std::function<void(nlmsghdr*)>& each) {
    if (!m_sock || m_family < 0) return false;
    nl_msg* msg = nlmsg_alloc();
    if (!msg) return false;
    nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    RequestState state{&each};
    // The && chain stops at the first failure, so a null cb skips building the message, and the
    // cleanup below still runs.
    bool ok = cb &&
              genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, m_family, 0, dump ? NLM_F_DUMP : 0,
                          command, 0) != nullptr &&
              nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex) == 0;
    bool broken = false;  // nothing sent, or no answer: a late one may follow
    if (ok && nl_send_auto(m_sock, msg) < 0) ok = false, broken = true;
    if (ok) {
        nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, OnValid, &state);
        nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, OnFinish, &state);
        nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, OnFinish, &state);
        nl_cb_err(cb, NL_CB_CUSTOM, OnError, &state);
        while (state.status > 0) {
            // The socket counts as broken only while no callback has recorded an outcome. An error
            // reply already stored by OnError ends the loop but keeps the socket.
            if (nl_recvmsgs(m_sock, cb) < 0 && state.status > 0) state.status = -1, broken = true;
        }
        ok = state.status == 0;
    }
    if (cb) nl_cb_put(cb);
    nlmsg_free(msg);
    if (broken) Drop();  // the next Open makes a new socket
    return ok;
}

}  // namespace radiolink
