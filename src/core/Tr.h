#pragma once

// Translation of user-visible texts through GNU gettext, domain "quillo". The source texts are
// English; the language code chosen at start (see ReadLanguageSetting) selects the catalog.

#include <cstdarg>
#include <string>

namespace quillo {

inline constexpr const char* kTextDomain = "quillo";

std::string tr(const char* msgid);
// Translates the format, then fills it in like printf.
std::string trf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// trf with its arguments already gathered (for wrappers such as the desktop's QTrf).
std::string vtrf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// trf for a text about a count n: the catalog gives the form that the language uses for n (an
// uncatalogued text: singular for 1, plural otherwise).
std::string trnf(const char* singular, const char* plural, unsigned long n, ...)
    __attribute__((format(printf, 1, 4), format(printf, 2, 4)));
std::string vtrnf(const char* singular, const char* plural, unsigned long n, va_list args)
    __attribute__((format(printf, 1, 0), format(printf, 2, 0)));

// Marks a literal for the catalog without translating it where it stands.
#define N_(text) text

// Sets up gettext for the language code (empty: the user's locale decides). Works also when the
// process runs under the C locale. localeDir empty: the catalog folder is found as
// LocaleDirectory() says. Call once at start, before other threads run.
void InitTranslations(const std::string& languageCode, const std::string& localeDir = {});
// Switches the language at run time; texts fetched afterwards use the new catalog.
void SetLanguage(const std::string& languageCode);
std::string CurrentLanguage();

// Where the compiled catalogs are: $QUILLO_LOCALEDIR, else share/locale beside the installed
// program, else the build tree, else the install prefix.
std::string LocaleDirectory();

// The language code from the system-scope settings file (key "lang"): "en" when there is no
// settings file, "" when the file has no such key.
std::string ReadLanguageSetting();

}  // namespace quillo
