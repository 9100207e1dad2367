/*
 * Answers the adapter manager from a FakeState that the test owns and may change between calls.
 * The source keeps only a pointer to it, so the state must outlive the source.
 */
#pragma once
// A scripted IWifiSource for the adapter manager's tests.
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "WifiSource.h"

namespace radiolink::fakes {

struct FakeState {
    bool enumerateOk = true;
    std::optional<bool> everyAdapter;  // as the last enumeration asked
    std::vector<WifiAdapter> adapters;
    // An adapter without an entry at its own position does not answer the query.
    std::vector<WifiLink> links;  // by adapter index
    bool scanOk = true;
    std::vector<WifiBss> scan;
    std::promise<void>* queryEntered = nullptr;  // a query that waits for `release`
    std::shared_future<void> release;
};

class FakeSource final : public IWifiSource {
public:
    explicit FakeSource(FakeState* s) : m_s(s) {}
    bool Enumerate(std::vector<WifiAdapter>& out, bool everyAdapter) override {
        m_s->everyAdapter = everyAdapter;
        out = m_s->adapters;
        return m_s->enumerateOk;
    }
    bool QueryLink(const WifiAdapter& a, WifiLink& link) override {
        // Tells the test that a query is under way, then blocks until the test lets it go. A
        // promise can be set only once, so this serves a single query.
        if (m_s->queryEntered) {
            m_s->queryEntered->set_value();
            m_s->release.wait();
        }
        for (size_t i = 0; i < m_s->adapters.size(); ++i) {
            if (m_s->adapters[i].name == a.name && i < m_s->links.size()) {
                link = m_s->links[i];
                return true;
            }
        }
        return false;
    }
    bool ScanList(const WifiAdapter&, std::vector<WifiBss>& out) override {
        out = m_s->scan;
        return m_s->scanOk;
    }

private:
    FakeState* m_s;
};

// The last byte also becomes the ifindex: Adapter("eth0", 1) has index 1 and address
// 00:1B:2C:3D:4E:01.
inline WifiAdapter Adapter(const std::string& name, uint8_t last) {
    WifiAdapter a;
    a.name = name;
    a.ifindex = last;
    const uint8_t mac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, last};
    std::memcpy(a.mac, mac, 6);
    return a;
}

// The access point's address is the same for all links made here.
inline WifiLink Associated(std::vector<uint8_t> ssid, int32_t dbm) {
    WifiLink l;
    l.associated = true;
    const uint8_t ap[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    std::memcpy(l.bssid, ap, 6);
    l.ssid = std::move(ssid);
    l.hasSignal = true;
    l.signalDbm = dbm;
    return l;
}

inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace radiolink::fakes
