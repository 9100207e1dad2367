#pragma once
// The phone configuration file ("SEP<MAC>.cnf.xml" or "XMLdefault.cnf.xml"):
// the CallManager group by priority and the user locale. Everything else in
// the file is ignored.
#include <array>
#include <cstddef>
#include <string>

class CSkinnyTftp {
public:
    static constexpr int kSlots = 8;                     // only slots 0 to 4 are ever filled
    static constexpr size_t kMaxFileBytes = 1 << 20;     // larger files are refused [bytes]
    static constexpr const char* kDefaultPort = "2000";  // SCCP port when the file names none

    CSkinnyTftp();
    virtual ~CSkinnyTftp();

    // Reads the file, fills hosts, ports and locale, and deletes the file.
    // False (file kept, fields empty) when it cannot be read or parsed.
    bool ParsePhoneConfig(const std::string& path);

    // Host or port of slot 0 to 7; empty for an empty slot or any other number.
    std::string GetHost(int slot) const;
    std::string GetPort(int slot) const;
    const std::string& GetLocale() const { return m_locale; }

    // A CallManager host from outside input: a dotted IPv4 address or a DNS name
    // (letters, digits, '-', '.'), at most 253 characters.
    static bool IsValidHost(const std::string& host);
    // Decimal 1..65535 without sign or blanks.
    static bool IsValidPort(const std::string& port);

private:
    bool Parse(const std::string& text);

    std::array<std::string, kSlots> m_hosts;
    std::array<std::string, kSlots> m_ports;
    std::string m_locale;
};
