#pragma once
// A scripted set of wireless adapters behind IWifiAdapterSource, with link
// notifications that the test sends.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WifiAdapterSource.h"

struct FakeAdapter {
    std::string name = "wlan0";
    std::string ssid;
    uint8_t mac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    uint8_t bssid[6] = {};  // zero: not associated
    int32_t rssi = 0;
};

struct FakeAdapterState {
    std::mutex lock;
    std::vector<FakeAdapter> adapters;
    uint32_t openError = WIFIMGR_OK;
    uint32_t enumerateError = WIFIMGR_OK;
    int opens = 0;
    int enumerates = 0;
    int closes = 0;
    bool watchLinks = true;    // the source tells of links appearing
    bool linksBroken = false;  // the next notification reads as a broken watch
    const int linkFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~FakeAdapterState() { close(linkFd); }
    void Set(std::vector<FakeAdapter> list) {
        std::lock_guard g(lock);
        adapters = std::move(list);
    }
    int Enumerates() {
        std::lock_guard g(lock);
        return enumerates;
    }
    void NotifyLink() {
        const uint64_t one = 1;
        (void)!write(linkFd, &one, sizeof one);
    }
};

class FakeLinkWatch final : public ILinkWatch {
public:
    explicit FakeLinkWatch(FakeAdapterState* s) : m_s(s) {}
    int Fd() const override { return m_s->linkFd; }
    LinkNews Drain() override {
        uint64_t count = 0;
        if (read(m_s->linkFd, &count, sizeof count) != sizeof count) return LinkNews::None;
        std::lock_guard g(m_s->lock);
        return m_s->linksBroken ? LinkNews::Broken : LinkNews::Changed;
    }

private:
    FakeAdapterState* m_s;
};

class FakeAdapterSource final : public IWifiAdapterSource {
public:
    explicit FakeAdapterSource(FakeAdapterState* s) : m_s(s) {}
    uint32_t Open() override {
        std::lock_guard g(m_s->lock);
        ++m_s->opens;
        return m_s->openError;
    }
    uint32_t Enumerate(uint32_t* count) override {
        std::lock_guard g(m_s->lock);
        ++m_s->enumerates;
        m_snapshot = m_s->adapters;
        *count = static_cast<uint32_t>(m_snapshot.size());
        return m_s->enumerateError;
    }
    uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) override {
        if (index >= m_snapshot.size()) return WIFIMGR_E_INDEX;
        const FakeAdapter& a = m_snapshot[index];
        std::memset(info, 0, sizeof *info);
        info->pszName = a.name.c_str();
        info->pszSsid = a.ssid.empty() ? nullptr : a.ssid.c_str();
        std::memcpy(info->Mac, a.mac, 6);
        std::memcpy(info->Bssid, a.bssid, 6);
        info->Rssi = a.rssi;
        return WIFIMGR_OK;
    }
    void Close() override {
        std::lock_guard g(m_s->lock);
        ++m_s->closes;
    }
    std::unique_ptr<ILinkWatch> WatchLinks() override {
        if (!m_s->watchLinks) return nullptr;
        return std::make_unique<FakeLinkWatch>(m_s);
    }

private:
    FakeAdapterState* m_s;
    std::vector<FakeAdapter> m_snapshot;  // what the last enumeration saw
};

inline FakeAdapter Associated(const std::string& ssid, int32_t rssi) {
    FakeAdapter a;
    a.ssid = ssid;
    const uint8_t ap[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    std::memcpy(a.bssid, ap, 6);
    a.rssi = rssi;
    return a;
}
