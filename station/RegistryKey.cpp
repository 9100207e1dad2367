/*
 * Maps a settings key onto the registry store: the constructors walk the path and create its
 * pieces, and reads and writes then use the deepest key reached. Both need m_open, which Open sets
 * once three pieces exist and Close clears.
 */
#include "RegistryKey.h"

CRegistryKey::CRegistryKey(RegRoot root, const std::string& p1, const std::string& p2,
                           const std::string& p3, const std::string& p4, const std::string& p5,
                           const std::string& p6)
    : m_store(zarn::platform::RegistryStore::Default()), m_root(root) {
    Open({p1, p2, p3, p4, p5, p6});
}

CRegistryKey::CRegistryKey(std::shared_ptr<zarn::platform::RegistryStore> store, RegRoot root,
                           const std::vector<std::string>& pieces)
    : m_store(std::move(store)), m_root(root) {
    Open(pieces);
}

CRegistryKey::~CRegistryKey() { Close(); }

void CRegistryKey::Open(const std::vector<std::string>& pieces) {
    m_open = false;
    // The first three pieces are mandatory; without them the key stays closed.
    if (!m_store || !m_store->IsOpen() || pieces.size() < 3 || pieces[0].empty()) return;
    // Piece 1 is created when missing too: on Linux there is no system-made
    // "Software" key, so requiring it would leave every settings key closed.
    std::vector<std::string> path{pieces[0], pieces[1]};
    if (pieces[1].empty() || !m_store->CreateKey(m_root, path)) return;
    if (pieces[2].empty()) return;
    path.push_back(pieces[2]);
    if (!m_store->CreateKey(m_root, path)) return;
    m_path = path;
    m_open = true;
    // Deeper pieces are optional. The first empty or failing one ends the walk, and the key stays
    // open on the piece before it.
    for (size_t i = 3; i < pieces.size() && i < 6; ++i) {
        if (pieces[i].empty()) break;
        path.push_back(pieces[i]);
        if (!m_store->CreateKey(m_root, path)) break;
        m_path = path;
    }
}

bool CRegistryKey::GetString(const std::string& name, std::string& result) const {
    if (!m_open) return false;
    auto v = m_store->GetString(m_root, m_path, name);
    // An overlong value counts as missing and is not cut.
    if (!v || v->size() > kMaxValueChars) return false;
    result = *v;
    return true;
}

bool CRegistryKey::SetString(const std::string& name, const std::string& text) {
    if (!m_open || text.size() > kMaxValueChars) return false;
    return m_store->SetString(m_root, m_path, name, text);
}

// Keeps m_path and the store; only access ends.
void CRegistryKey::Close() { m_open = false; }
