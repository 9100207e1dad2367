#pragma once
// Protection of passwords held in the settings store: libsodium secretbox
// under a per-user random key ("secret.key" in the settings folder, mode
// 0600, created on first use, never exported). Stored form: "zp1:" followed
// by base64 of nonce and ciphertext. Any value without the prefix is a plain
// value from an import file or an earlier installation.
#include <string>

namespace zarn::platform {

inline constexpr const char* kSecretPrefix = "zp1:";

enum class SecretForm {
    Empty,       // empty text
    Plain,       // no prefix: taken as is, to be protected at the next save
    Protected,   // opened with this user's key
    Unreadable,  // prefix present but it does not open (other key, damaged): counts as empty
};

struct OpenedSecret {
    std::string value;
    SecretForm form = SecretForm::Empty;
};

bool IsProtectedSecret(const std::string& stored);
// The stored form of `plain`; "" for "". Empty too when no key is available
// (the caller then stores nothing rather than the clear text).
std::string ProtectSecret(const std::string& plain);
OpenedSecret OpenSecret(const std::string& stored);
// Path of the key file of the current settings folder.
std::string SecretKeyPath();

}  // namespace zarn::platform
