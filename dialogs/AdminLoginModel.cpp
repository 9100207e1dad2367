/*
 * Decides whether an entry grants administrator rights and how long to wait after a refusal. Check
 * reads the stored password, opens it, compares it and updates the mark and count in the shared
 * gate, from which DelayMs derives the wait. The gate is held by reference and must outlive the
 * model.
 */
#include "AdminLoginModel.h"

#include <algorithm>

#include "SecretBox.h"
#include "Settings.h"
#include "ZarnApp.h"

using zarn::platform::RegPath;
using zarn::platform::RegRoot;

namespace {

// Compares without stopping at the first difference.
bool SameSecret(const std::string& a, const std::string& b) {
    // An empty stored password matches nothing, and equal sizes keep the loop inside both strings.
    if (a.size() != b.size() || b.empty()) return false;
    unsigned char diff = 0;
    // Any differing bit stays set in diff, so it ends as 0 just for equal strings.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

int CAdminGate::DelayMs() const {
    if (m_failures <= 0) return 0;
    int delay = kFirstDelayMs;
    // Three failures give 1000, 2000, 4000. Six reach 32000, which is cut to 30000 below; stopping
    // at the limit also keeps delay from overflowing.
    for (int i = 1; i < m_failures && delay < kMaxDelayMs; ++i) delay *= 2;
    return std::min(delay, kMaxDelayMs);
}

CAdminLoginModel::CAdminLoginModel(CAdminGate& gate,
                                   std::shared_ptr<zarn::platform::RegistryStore> store)
    : m_gate(gate), m_store(std::move(store)) {}

CAdminLoginModel::Outcome CAdminLoginModel::Check(const std::string& entry) {
    // Returns before the count is touched, so a repeated login is no failure.
    if (m_gate.m_admin) return Outcome::AlreadyAdministrator;
    const RegPath product{kKeySoftware, kKeyVendor, kKeyProduct};
    auto stored = m_store->GetString(RegRoot::CurrentUser, product, "sAdminPassword");
    auto opened = zarn::platform::OpenSecret(stored.value_or(""));
    if (opened.value.empty()) {
        // Missing, empty or unreadable: no one logs in.
        ++m_gate.m_failures;
        theApp.Trace("Administrator login refused: no administrator password is set");
        return Outcome::NoPassword;
    }
    if (!SameSecret(entry, opened.value)) {
        ++m_gate.m_failures;
        theApp.TraceF("Administrator login failed (%d)", m_gate.m_failures);
        return Outcome::Wrong;
    }
    if (opened.form == zarn::platform::SecretForm::Plain) {
        // If protecting yields nothing, the stored value stays as it is and the login still
        // succeeds.
        std::string protectedForm = zarn::platform::ProtectSecret(opened.value);
        if (!protectedForm.empty())
            m_store->SetString(RegRoot::CurrentUser, product, "sAdminPassword", protectedForm);
    }
    m_gate.m_admin = true;
    m_gate.m_failures = 0;
    theApp.Trace("Administrator login");
    return Outcome::Accepted;
}

std::string CAdminLoginModel::OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Wrong:
            return "Entered value does not match adminstrator's password";
        case Outcome::NoPassword:
            return "No administrator password is set";
        // These two have no message; the result is an empty text.
        case Outcome::Accepted:
        case Outcome::AlreadyAdministrator:
            break;
    }
    return {};
}
