/*
 * Produces and checks stored password forms: PasswordProblem gates every password, Derive runs
 * PBKDF2-HMAC-SHA256 into a 32-byte hash, and Format joins scheme, iteration count, hex salt and
 * hex hash with '$'. CheckPassword splits a stored form, decodes its hex parts with Unhex and
 * compares a freshly derived hash in constant time. AdvancedPasswordSetting reads the system
 * settings file and falls back to the built-in default form.
 */
#include "PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "Cp1250.h"
#include "Settings.h"
#include "Tr.h"

namespace quillo {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// The default setting: the hash of the password the loggers' software always had (documented for
// administrators), with a fixed salt so that the value is the same on every machine. Only the
// hash is kept in the program.
constexpr const char* kDefaultHash =
    "pbkdf2-sha256$200000$5a54525f7175696c6c6f5f61646d696e$"
    "4b68be54f29441716de45b293bcf39079ac1005a5bf3b78c64a91b45e460b522";

// Lowercase, high nibble first, two characters per byte.
std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

// Accepts upper and lower case; empty or odd-length text is refused, and on a bad digit out may
// already hold the bytes before it.
bool Unhex(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0 || text.empty()) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

// True only when OpenSSL reports 1; sizes are passed as int, and the password is at most
// kMaxPasswordBytes once PasswordProblem has passed it.
bool Derive(const std::string& password, const unsigned char* salt, std::size_t saltSize, int iterations,
            unsigned char* out, std::size_t outSize) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltSize), iterations, EVP_sha256(), static_cast<int>(outSize),
                             out) == 1;
}

std::string Format(const unsigned char* salt, std::size_t saltSize, int iterations,
                   const unsigned char* hash) {
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt, saltSize) + "$" +
           Hex(hash, kHashBytes);
}

}  // namespace

std::string PasswordProblem(const std::string& password) {
    if (password.empty()) return tr("The password is empty.");
    if (password.size() > kMaxPasswordBytes)
        return trf("The password is longer than %d bytes.", static_cast<int>(kMaxPasswordBytes));
    if (password.find('\0') != std::string::npos) return tr("The password contains a NUL byte.");
    if (!DecodeUtf8(password)) return tr("The password is not UTF-8 text.");
    return {};
}

std::string HashPassword(const std::string& password, const std::string& salt, int iterations) {
    if (!PasswordProblem(password).empty()) return {};
    unsigned char hash[kHashBytes];
    const auto* s = reinterpret_cast<const unsigned char*>(salt.data());
    // The salt string is used as raw bytes, not decoded; an iteration count below 1 gives an empty
    // result.
    if (iterations < 1 || !Derive(password, s, salt.size(), iterations, hash, sizeof hash)) return {};
    return Format(s, salt.size(), iterations, hash);
}

std::string HashPassword(const std::string& password) {
    unsigned char salt[kSaltBytes];
    // An empty result here never matches anything in CheckPassword: an empty stored form splits
    // into one part, not four.
    if (RAND_bytes(salt, sizeof salt) != 1) return {};
    return HashPassword(password, std::string(reinterpret_cast<const char*>(salt), sizeof salt),
                        kPasswordIterations);
}

bool CheckPassword(const std::string& password, const std::string& stored) {
    if (!PasswordProblem(password).empty()) return false;
    // scheme$iterations$salt$hash
    std::vector<std::string_view> parts;
    std::string_view rest(stored);
    // Splits at every '$': "a$b$c$d" gives four parts, and a trailing '$' gives an empty last part
    // that Unhex refuses.
    for (;;) {
        const auto cut = rest.find('$');
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    int iterations = 0;
    for (char c : parts[1]) {
        // The bound is checked before multiplying, so the largest accepted count is 100000000 × 10
        // + 9 = 1000000009, below the int maximum; an empty count stays 0 and is refused below.
        if (c < '0' || c > '9' || iterations > 100000000) return false;
        iterations = iterations * 10 + (c - '0');
    }
    std::vector<unsigned char> salt, expected;
    // The salt may be any non-empty, even-length hex, but the hash must decode to exactly 32
    // bytes.
    if (iterations < 1 || !Unhex(parts[2], salt) || !Unhex(parts[3], expected) ||
        expected.size() != kHashBytes)
        return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, salt.data(), salt.size(), iterations, hash, sizeof hash)) return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(hash, expected.data(), kHashBytes) == 0;
}

std::string DefaultAdvancedPasswordHash() {
    return kDefaultHash;
}

std::string AdvancedPasswordSetting() {
    if (const auto file = SystemSettingsFile()) {
        // A key present with an empty value is returned as it is, and such an empty form then
        // matches no password.
        if (auto value = ReadSettingsValue(*file, kAdvancedPasswordKey)) return *value;
    }
    return DefaultAdvancedPasswordHash();
}

}  // namespace quillo
