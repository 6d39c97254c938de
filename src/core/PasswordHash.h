#pragma once

// The advanced-mode password is kept only as a salted, slow hash (PBKDF2-HMAC-SHA256) in the
// system-scope settings file, key "advancedPasswordHash", so that an administrator can change it
// without rebuilding and nobody reads it out of the file. The stored form is
// "pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>".
//
// Threads: pure functions, callable from any thread.

#include <cstddef>
#include <string>

namespace quillo {

inline constexpr const char* kAdvancedPasswordKey = "advancedPasswordHash";
inline constexpr int kPasswordIterations = 200000;
// The longest password, in bytes of its UTF-8 form.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Why a password cannot be one (translated), or empty when it can: it is empty, longer than
// kMaxPasswordBytes, holds a NUL byte (HMAC pads its key with zero bytes, so "a\0" would be
// "a") or is not UTF-8 text (it could never be typed in the password dialog).
std::string PasswordProblem(const std::string& password);

// A fresh random salt each call; empty when the random source fails or the password has a
// problem.
std::string HashPassword(const std::string& password);
// With a given salt (bytes) and iteration count; for the built-in default and the tests.
std::string HashPassword(const std::string& password, const std::string& salt, int iterations);
// Compares in constant time with the stored form; a malformed stored form matches nothing, and
// a password with a problem matches nothing.
bool CheckPassword(const std::string& password, const std::string& stored);
// The stored form in force: the settings value, or the built-in default's when the key (or the
// file) is missing.
std::string AdvancedPasswordSetting();
std::string DefaultAdvancedPasswordHash();

}  // namespace quillo
