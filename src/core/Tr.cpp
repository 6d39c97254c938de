#include "Tr.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Settings.h"
#include "quillo_version.h"

extern "C" int _nl_msg_cat_cntr;  // glibc: bumping it invalidates gettext's lookup cache

namespace quillo {
namespace {

std::mutex& LanguageMutex() {
    static std::mutex m;
    return m;
}
std::string& LanguageCode() {
    static std::string code;
    return code;
}

bool HasCatalogs(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir / "de" / "LC_MESSAGES" / (std::string(kTextDomain) + ".mo"), ec);
}

std::filesystem::path ExecutableDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe.parent_path();
}

void ApplyLanguage(const std::string& code) {
    // LANGUAGE takes precedence over the locale name for message lookup, so the catalog follows
    // the configured code rather than whatever locale the session happens to run in.
    setenv("LANGUAGE", code.c_str(), 1);
    ++_nl_msg_cat_cntr;
}

}  // namespace

std::string tr(const char* msgid) {
    if (msgid == nullptr || *msgid == '\0') return {};
    return dgettext(kTextDomain, msgid);
}

namespace {

// printf into a string, with a format that the catalog gave.
std::string FormatV(const std::string& translated, va_list args) {
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int needed = std::vsnprintf(nullptr, 0, translated.c_str(), copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        std::vector<char> buf(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buf.data(), buf.size(), translated.c_str(), args);
        out.assign(buf.data(), static_cast<std::size_t>(needed));
    }
#pragma GCC diagnostic pop
    return out;
}

}  // namespace

std::string vtrf(const char* format, va_list args) {
    return FormatV(tr(format), args);
}

std::string vtrnf(const char* singular, const char* plural, unsigned long n, va_list args) {
    return FormatV(dngettext(kTextDomain, singular, plural, n), args);
}

std::string trnf(const char* singular, const char* plural, unsigned long n, ...) {
    va_list args;
    va_start(args, n);
    std::string out = vtrnf(singular, plural, n, args);
    va_end(args);
    return out;
}

std::string trf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vtrf(format, args);
    va_end(args);
    return out;
}

std::string LocaleDirectory() {
    if (const char* env = std::getenv("QUILLO_LOCALEDIR"); env && *env) return env;
    const auto exeDir = ExecutableDirectory();
    if (!exeDir.empty()) {
        const auto installed = exeDir.parent_path() / "share" / "locale";
        if (HasCatalogs(installed)) return installed.string();
    }
    if (HasCatalogs(QUILLO_BUILD_LOCALEDIR)) return QUILLO_BUILD_LOCALEDIR;
    return QUILLO_INSTALL_LOCALEDIR;
}

void InitTranslations(const std::string& languageCode, const std::string& localeDir) {
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
    // Under the C locale gettext ignores LANGUAGE; C.UTF-8 keeps the behaviour of C otherwise.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    // Numbers inside the program (files, logs, SQL) always use the point; where the user's
    // decimal separator matters it is asked for explicitly.
    std::setlocale(LC_NUMERIC, "C");

    const std::string dir = localeDir.empty() ? LocaleDirectory() : localeDir;
    bindtextdomain(kTextDomain, std::filesystem::absolute(dir).c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
    SetLanguage(languageCode);
}

void SetLanguage(const std::string& languageCode) {
    std::lock_guard lock(LanguageMutex());
    LanguageCode() = languageCode;
    ApplyLanguage(languageCode);
}

std::string CurrentLanguage() {
    std::lock_guard lock(LanguageMutex());
    return LanguageCode();
}

std::string ReadLanguageSetting() {
    const auto file = SystemSettingsFile();
    if (!file) return "en";
    return ReadSettingsValue(*file, "lang").value_or("");
}

}  // namespace quillo
