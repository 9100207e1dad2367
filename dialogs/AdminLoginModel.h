#pragma once
// The Administrator Login dialog's logic. The entry is compared exactly with
// the stored sAdminPassword (kept protected; a plain stored value is accepted
// once and protected). No stored password means no login. After each failure
// the next attempt waits longer; the wait and the mark live in a CAdminGate
// that the frame keeps for the whole run. Nothing here logs the password.
#include <memory>
#include <string>

#include "RegistryStore.h"

// The administrator mark and the failure count of this run.
class CAdminGate {
public:
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kMaxDelayMs = 30000;

    bool IsAdministrator() const { return m_admin; }
    int Failures() const { return m_failures; }
    // The wait before the next attempt: none before the first failure, then
    // 1 s doubling up to 30 s.
    int DelayMs() const;

private:
    friend class CAdminLoginModel;
    bool m_admin = false;
    int m_failures = 0;
};

class CAdminLoginModel {
public:
    enum class Outcome { Accepted, Wrong, NoPassword, AlreadyAdministrator };

    CAdminLoginModel(CAdminGate& gate, std::shared_ptr<zarn::platform::RegistryStore> store);

    bool IsAdministrator() const { return m_gate.IsAdministrator(); }
    // Checks an entry. Accepted sets the mark; Wrong and NoPassword count as
    // failures (see CAdminGate::DelayMs).
    Outcome Check(const std::string& entry);
    int DelayMs() const { return m_gate.DelayMs(); }
    static std::string OutcomeText(Outcome outcome);

private:
    CAdminGate& m_gate;
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
};
