#pragma once
// The wireless adapter records that WifiManager polls: the Radiolink
// library's WIFIMGR functions, or a fake in tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LinkWatch.h"
#include "WifiMgr.h"

class IWifiAdapterSource {
public:
    virtual ~IWifiAdapterSource() = default;
    // Each returns a WIFIMGR_* result.
    virtual uint32_t Open() = 0;
    virtual uint32_t Enumerate(uint32_t* count) = 0;
    // The texts of the record stay valid until the next call.
    virtual uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) = 0;
    virtual void Close() = 0;
    // What tells of adapters appearing, so that the monitor waits for it
    // instead of polling while there is none; null: always poll.
    virtual std::unique_ptr<ILinkWatch> WatchLinks() { return nullptr; }
};

// Adapters described by a text file that is read again at every enumeration,
// so that a test can change the radio under a running phone. One adapter per
// line: "<name> <MAC> <BSSID> <RSSI> [<SSID>]", addresses as 12 hex digits
// (BSSID 000000000000 when not associated), RSSI in dBm, the SSID the rest
// of the line. Empty lines and lines starting with '#' are skipped; a
// malformed line is traced and skipped. A missing file is no adapter. Nothing
// tells of changes to the file, so it is polled even without an adapter.
class CFileAdapterSource final : public IWifiAdapterSource {
public:
    explicit CFileAdapterSource(std::string path) : m_path(std::move(path)) {}
    uint32_t Open() override { return WIFIMGR_OK; }
    uint32_t Enumerate(uint32_t* count) override;
    uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) override;
    void Close() override {}

private:
    struct Adapter {
        std::string name, ssid;
        uint8_t mac[6] = {}, bssid[6] = {};
        int32_t rssi = 0;
    };
    std::string m_path;
    std::vector<Adapter> m_adapters;  // of the last enumeration
};

// The source WifiManager polls by default: the file named by
// $ZARN_WIFI_FAKE_FILE when it is set (tests of the whole program), else
// the Radiolink library.
std::unique_ptr<IWifiAdapterSource> MakeDefaultAdapterSource();

// Over the Radiolink exports; one handle from Open to Close. The kernel's
// link notifications tell of adapters appearing.
class CRadiolinkAdapterSource final : public IWifiAdapterSource {
public:
    ~CRadiolinkAdapterSource() override { Close(); }
    uint32_t Open() override;
    uint32_t Enumerate(uint32_t* count) override;
    uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) override;
    void Close() override;
    std::unique_ptr<ILinkWatch> WatchLinks() override { return CreateKernelLinkWatch(); }

private:
    HWIFIMGR m_handle = nullptr;
};
