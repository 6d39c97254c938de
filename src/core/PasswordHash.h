#pragma once

// The advanced-mode password is kept only as a salted, slow hash (PBKDF2-HMAC-SHA256) in the
// system-scope settings file, key "advancedPasswordHash", so that an administrator can change it
// without rebuilding and nobody reads it out of the file. The stored form is
// "pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>".
//
// Threads: pure functions, callable from any thread.

#include <string>

namespace quillo {

inline constexpr const char* kAdvancedPasswordKey = "advancedPasswordHash";
inline constexpr int kPasswordIterations = 200000;

// A fresh random salt each call; empty when the random source fails.
std::string HashPassword(const std::string& password);
// With a given salt (bytes) and iteration count; for the built-in default and the tests.
std::string HashPassword(const std::string& password, const std::string& salt, int iterations);
// Compares in constant time with the stored form; a malformed stored form matches nothing.
bool CheckPassword(const std::string& password, const std::string& stored);
// The stored form in force: the settings value, or the built-in default's when the key (or the
// file) is missing.
std::string AdvancedPasswordSetting();
std::string DefaultAdvancedPasswordHash();

}  // namespace quillo
