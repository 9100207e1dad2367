/*
 * Opens the product's settings key under the current user anew for each read or write, and
 * separately checks a host name for use in a URL.
 */
#include "ProductSettings.h"

#include <cctype>

#include "RegistryKey.h"
#include "Settings.h"

std::string ReadProductSetting(const std::string& name, const std::string& fallback) {
    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    std::string value = fallback;
    key.GetString(name, value);
    return value;
}

bool WriteProductSetting(const std::string& name, const std::string& value) {
    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    return key.IsOpen() && key.SetString(name, value);
}

std::string UrlHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return {};
    bool colon = false;
    for (unsigned char c : host) {
        if (c == ':') {
            colon = true;
            continue;
        }
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return {};
    }
    // Brackets follow from the colon alone: "fe80::1" becomes "[fe80::1]", and "host:80" would be
    // bracketed too, so pass no port.
    return colon ? "[" + host + "]" : host;
}
