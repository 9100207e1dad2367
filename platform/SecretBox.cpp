/*
 * Encrypts short texts for storage with libsodium's secretbox, under a random key kept in a file
 * in the settings folder. ProtectSecret builds the stored form: the prefix, then base64 of nonce,
 * authentication tag and ciphertext. OpenSecret takes it apart again and also says whether the
 * text was protected, plain or unreadable. Both get the key from LoadKey, which reads the file
 * once per path and remembers it; only ProtectSecret lets it create a missing file.
 */
#include "SecretBox.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Paths.h"

namespace zarn::platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

bool ReadKeyFile(const std::string& path, Key& key) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below use the
    // open descriptor, so they apply to the very file that is read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              st.st_size == static_cast<off_t>(key.size());
    // A key that others could read is tightened rather than refused: the
    // passwords under it would otherwise be lost.
    if (ok && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    ok = ok && read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    return ok;
}

// Written under a temporary name and linked into place, so that two processes
// starting together agree on one key.
bool CreateKeyFile(const std::string& path, Key& key) {
    randombytes_buf(key.data(), key.size());
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool written =
        write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    close(fd);
    // link fails if the name exists, so a key already in place is never overwritten. It comes
    // after fsync, so the final name refers to a key that was written in full.
    bool linked = written && link(tmp.c_str(), path.c_str()) == 0;
    unlink(tmp.c_str());
    return linked;
}

// Keys by file path: tests move the settings folder between cases.
std::optional<Key> LoadKey(bool create) {
    static std::mutex lock;
    static std::map<std::string, Key> keys;
    std::lock_guard guard(lock);
    if (sodium_init() < 0) return std::nullopt;
    std::string path = SecretKeyPath();
    if (auto it = keys.find(path); it != keys.end()) return it->second;
    Key key{};
    if (!ReadKeyFile(path, key)) {
        // When opening a secret, a new key would be of no use: it can't decrypt what an earlier
        // key encrypted.
        if (!create) return std::nullopt;
        // If another process linked its key first, creation fails and the second read picks up
        // that key, replacing the unused random one.
        if (!CreateKeyFile(path, key) && !ReadKeyFile(path, key)) {
            std::fprintf(stderr, "SecretBox: cannot create the key file %s\n", path.c_str());
            return std::nullopt;
        }
    }
    keys[path] = key;
    return key;
}

}  // namespace

std::string SecretKeyPath() { return JoinPath(ConfigDir(), "secret.key"); }

bool IsProtectedSecret(const std::string& stored) { return stored.rfind(kSecretPrefix, 0) == 0; }

std::string ProtectSecret(const std::string& plain) {
    if (plain.empty()) return {};
    // Comes before randombytes_buf, because LoadKey runs sodium_init. Without a key the result is
    // empty, never the plain text.
    auto key = LoadKey(true);
    if (!key) return {};
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
    unsigned char* nonce = box.data();
    // A fresh nonce for every call, as secretbox must not see one twice under the same key. It
    // isn't secret and travels in front of the ciphertext.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key->data());
    // The length includes the closing NUL, which the resize cuts off. A 5-byte text makes a box of
    // 24 + 16 + 5 = 45 bytes, so 61 characters are reserved and 60 kept.
    std::string b64(sodium_base64_encoded_len(box.size(), kBase64Variant), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), kBase64Variant);
    b64.resize(b64.find('\0'));
    return kSecretPrefix + b64;
}

OpenedSecret OpenSecret(const std::string& stored) {
    if (stored.empty()) return {};
    // Text without the prefix is handed back as it is, marked Plain.
    if (!IsProtectedSecret(stored)) return {stored, SecretForm::Plain};
    OpenedSecret unreadable{{}, SecretForm::Unreadable};
    std::string b64 = stored.substr(std::char_traits<char>::length(kSecretPrefix));
    std::vector<unsigned char> box(b64.size() + 1);  // never empty: data() is passed on
    size_t len = 0;
    // With no end pointer given, base64 followed by stray characters is refused. The length check
    // must precede the subtractions below: with 39 bytes, 39 - 24 - 16 would wrap around to a huge
    // size.
    if (sodium_init() < 0 ||
        sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          kBase64Variant) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return unreadable;
    auto key = LoadKey(false);
    if (!key) return unreadable;
    const unsigned char* nonce = box.data();
    size_t cipherLen = len - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
    // Checks the tag before decrypting, so a wrong key or altered data gives Unreadable and no
    // partial text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipherLen, nonce,
                                   key->data()) != 0)
        return unreadable;
    return {std::move(plain), SecretForm::Protected};
}

}  // namespace zarn::platform
