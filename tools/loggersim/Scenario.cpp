/*
 * Turns a JSON scenario text into simulated logger configurations and fails with a message that
 * names the JSON path of the offending value, such as "loggers[1].records[3].time". ParseScenario
 * walks the "loggers" array, Logger reads each object's fields with their defaults, and Records
 * expands each record entry into either one record or a generated series. Every integer goes
 * through Int, which checks its range and also accepts integers written as strings. Errors are
 * thrown from Fail as std::runtime_error and caught only in ParseScenario, which drops the partial
 * result. Logger reads configurations before records because the default record stamp comes from
 * the last configuration.
 */
#include "Scenario.h"

#include <bit>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/LoggerTime.h"

namespace quillo::sim {

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// An integer written as a JSON number or as a string ("0x7A", "-12", "250").
std::int64_t Int(const json& v, const std::string& where, std::int64_t min, std::int64_t max) {
    std::int64_t n = 0;
    // A JSON float such as 1.0 is not an integer number here, so it falls through to the error
    // branch.
    if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        errno = 0;
        // Base 0 lets strtoll accept "0x7A" as hex and "012" as octal (10). It also skips leading
        // blanks, while trailing characters leave end short of the terminator and are rejected.
        n = std::strtoll(s.c_str(), &end, 0);
        // An empty string leaves end at the terminator with n = 0, so it needs its own test; errno
        // catches values beyond the 64-bit range.
        if (s.empty() || *end != '\0' || errno != 0) Fail(where, "\"" + s + "\" is not an integer");
    } else {
        Fail(where, "an integer is expected");
    }
    // The range is checked before any caller narrows the value. That is why word fields allow
    // -32768..65535: -1 and 65535 both become 0xFFFF after the cast to 16 bits.
    if (n < min || n > max)
        Fail(where, std::to_string(n) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    return n;
}

// Logger time from "yyyy-mm-dd hh:nn:ss" (local time) or from seconds since 2000.
std::uint32_t Time(const json& v, const std::string& where) {
    if (v.is_string()) {
        const auto dt = TextToDateTime(v.get<std::string>());
        // A string must be a date-time, and a result equal to kLoggerTimeInvalid is rejected. Any
        // non-string value is taken as raw seconds in 0..0xFFFFFFFF.
        if (!dt) Fail(where, "not a date-time \"yyyy-mm-dd hh:nn:ss\"");
        const std::uint32_t t = DateTimeToLoggerTime(*dt);
        if (t == kLoggerTimeInvalid) Fail(where, "outside the loggers' years 2000..2109");
        return t;
    }
    return static_cast<std::uint32_t>(Int(v, where, 0, 0xFFFFFFFFLL));
}

template <typename T, std::size_t N>
void IntArray(const json& obj, const char* key, std::array<T, N>& out, const std::string& where,
              std::int64_t min, std::int64_t max) {
    // A missing key leaves out as it was, so the caller's defaults stand. A shorter array
    // overwrites only the leading elements.
    if (!obj.contains(key)) return;
    const json& a = obj.at(key);
    const std::string w = where + "." + key;
    if (!a.is_array() || a.size() > N)
        Fail(w, "an array of at most " + std::to_string(N) + " values is expected");
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = static_cast<T>(Int(a[i], w + "[" + std::to_string(i) + "]", min, max));
}

void Texts(const json& obj, const char* key, std::array<std::string, 8>& out, std::size_t maxBytes,
           const std::string& where) {
    if (!obj.contains(key)) return;
    const json& a = obj.at(key);
    const std::string w = where + "." + key;
    if (!a.is_array() || a.size() > 8) Fail(w, "an array of at most 8 texts is expected");
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string wi = w + "[" + std::to_string(i) + "]";
        if (!a[i].is_string()) Fail(wi, "a text is expected");
        // The length limit is checked after conversion, so it counts Windows-1250 bytes (one per
        // character) rather than UTF-8 bytes. For example, "Teplota" is 7 bytes either way, but
        // each accented letter is 2 bytes in UTF-8 and only 1 here.
        if (!Utf8ToCp1250(a[i].get<std::string>(), out[i])) Fail(wi, "a character has no Windows-1250 form");
        if (out[i].size() > maxBytes) Fail(wi, "longer than " + std::to_string(maxBytes) + " characters");
    }
}

std::int64_t IntOr(const json& obj, const char* key, std::int64_t fallback, const std::string& where,
                   std::int64_t min, std::int64_t max) {
    return obj.contains(key) ? Int(obj.at(key), where + "." + key, min, max) : fallback;
}

void Records(const json& list, SimLoggerConfig& logger, const std::string& where) {
    if (!list.is_array()) Fail(where, "an array is expected");
    // Stamp 1 is used when the scenario gives an empty "configs" array.
    const std::uint16_t defaultStamp = logger.configs.empty() ? 1 : logger.configs.back().stamp;
    // The default mask sets one bit per channel, up to 8: 3 channels give 0b111 = 7, 0 channels
    // give 0, and 12 give 0xFF.
    const auto defaultMask = static_cast<std::uint16_t>((1u << std::min<int>(logger.channels, 8)) - 1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& r = list[i];
        const std::string w = where + "[" + std::to_string(i) + "]";
        if (!r.is_object()) Fail(w, "an object is expected");
        const auto stamp = static_cast<std::uint16_t>(IntOr(r, "stamp", defaultStamp, w, 0, 0xFFFF));
        if (r.contains("time")) {
            SimRecord rec;
            rec.time = Time(r.at("time"), w + ".time");
            rec.mask = static_cast<std::uint16_t>(IntOr(r, "mask", defaultMask, w, 0, 0xFFFF));
            rec.stamp = stamp;
            if (r.contains("values")) {
                for (const json& v : r.at("values"))
                    rec.values.push_back(static_cast<std::uint16_t>(Int(v, w + ".values", -32768, 65535)));
            }
            // The simulator stores the values as given, so their count must match the mask here.
            // Mask 0x05 needs exactly two values.
            if (static_cast<int>(rec.values.size()) != std::popcount(rec.mask))
                Fail(w, "one value per set mask bit is expected");
            logger.records.push_back(rec);
            continue;
        }
        if (!r.contains("start")) Fail(w, "\"time\" (one record) or \"start\" (a series) is expected");
        const std::uint32_t start = Time(r.at("start"), w + ".start");
        // A count of 0 is allowed and adds nothing.
        const auto count = IntOr(r, "count", 1, w, 0, 10000000);
        const auto interval = IntOr(r, "interval", 60, w, 1, 0x7FFFFFFF);
        const auto mask = static_cast<std::uint16_t>(IntOr(r, "mask", defaultMask, w, 0, 0xFFFF));
        const auto wrap = IntOr(r, "wrap", 0, w, 0, 0x7FFFFFFF);
        const auto flagsA = static_cast<std::uint16_t>(IntOr(r, "flagsA", 0, w, 0, 0xFFFF));
        const auto flagsB = static_cast<std::uint16_t>(IntOr(r, "flagsB", 0, w, 0, 0xFFFF));
        std::array<std::int64_t, 8> base{}, step{};
        IntArray(r, "base", base, w, -32768, 65535);
        IntArray(r, "step", step, w, -32768, 32767);
        for (std::int64_t n = 0; n < count; ++n) {
            // The time is computed in 64 bits: start is at most 0xFFFFFFFF, count at most 10^7 and
            // interval at most 2^31-1, so the product cannot overflow, and running past the 32-bit
            // range is reported instead of wrapping.
            const std::uint64_t t =
                start + static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(interval);
            if (t > 0xFFFFFFFFu) Fail(w, "the series runs past the last logger time");
            SimRecord rec;
            rec.time = static_cast<std::uint32_t>(t);
            rec.mask = mask;
            rec.stamp = stamp;
            // With wrap = 3 the step index runs 0,1,2,0,1,2…, so values repeat a sawtooth; a wrap
            // of 0 lets them grow without end.
            const std::int64_t step_n = wrap > 0 ? n % wrap : n;
            // Values are pushed in increasing bit order, one per set bit, which keeps their count
            // equal to the mask's popcount.
            for (int k = 0; k < 16; ++k) {
                if (!(mask & (1u << k))) continue;
                std::uint16_t v = 0;
                // The sum is truncated to 16 bits: base 65535 with step 1 gives 0 at n = 1. Bits 8
                // and 9 carry the two flag words, and bits 10–15 always carry 0.
                if (k < 8) v = static_cast<std::uint16_t>(base[k] + step[k] * step_n);
                if (k == 8) v = flagsA;
                if (k == 9) v = flagsB;
                rec.values.push_back(v);
            }
            logger.records.push_back(rec);
        }
    }
}

SimLoggerConfig Logger(const json& l, const std::string& w) {
    if (!l.is_object()) Fail(w, "an object is expected");
    SimLoggerConfig logger;
    if (!l.contains("address")) Fail(w, "\"address\" is missing");
    // The address must be present and in 1..254. ParseScenario also requires it to be unique
    // across the scenario.
    logger.address = static_cast<std::uint8_t>(Int(l.at("address"), w + ".address", 1, 254));
    logger.typeCode = static_cast<std::uint16_t>(IntOr(l, "type", 0x7A, w, 0, 0xFFFF));
    // Without "serial", the serial number equals the address.
    logger.serial = static_cast<std::uint32_t>(IntOr(l, "serial", logger.address, w, 0, 0xFFFFFFFFLL));
    logger.channels = static_cast<std::uint16_t>(IntOr(l, "channels", 8, w, 0, 0xFFFF));
    logger.flags = static_cast<std::uint16_t>(IntOr(l, "flags", 0, w, 0, 0xFFFF));
    Texts(l, "names", logger.names, 10, w);
    Texts(l, "units", logger.units, 4, w);
    IntArray(l, "decimals", logger.decimals, w, 0, 0xFFFF);
    IntArray(l, "current", logger.current, w, -32768, 65535);
    logger.replyDelayMs = static_cast<std::uint32_t>(IntOr(l, "replyDelayMs", 0, w, 0, 60000));
    if (l.contains("lastDownloaded"))
        logger.lastDownloaded = Time(l.at("lastDownloaded"), w + ".lastDownloaded");
    if (l.contains("configs")) {
        const json& cs = l.at("configs");
        if (!cs.is_array()) Fail(w + ".configs", "an array is expected");
        for (std::size_t i = 0; i < cs.size(); ++i) {
            const std::string wc = w + ".configs[" + std::to_string(i) + "]";
            SimConfig c;
            c.stamp = static_cast<std::uint16_t>(IntOr(cs[i], "stamp", 1, wc, 0, 0xFFFF));
            IntArray(cs[i], "low", c.low, wc, -32768, 32767);
            IntArray(cs[i], "high", c.high, wc, -32768, 32767);
            IntArray(cs[i], "decimals", c.decimals, wc, 0, 255);
            logger.configs.push_back(c);
        }
    } else {
        SimConfig c;
        for (int k = 0; k < 8; ++k) c.decimals[k] = static_cast<std::uint8_t>(logger.decimals[k]);
        logger.configs.push_back(c);
    }
    if (l.contains("records")) Records(l.at("records"), logger, w + ".records");
    if (l.contains("pages")) {
        const json& ps = l.at("pages");
        if (!ps.is_array()) Fail(w + ".pages", "an array is expected");
        // A "pages" key switches the logger to raw pages even when the array is empty. A start
        // command then sends these pages instead of the paginated records.
        logger.rawPages = true;
        for (std::size_t i = 0; i < ps.size(); ++i) {
            const std::string wp = w + ".pages[" + std::to_string(i) + "]";
            if (!ps[i].is_array() || ps[i].size() > ztr40::kPageWords)
                Fail(wp, "at most 68 words are expected");
            PageWords page{};
            // Words a page does not list stay 0.
            for (std::size_t j = 0; j < ps[i].size(); ++j)
                page[j] = static_cast<std::uint16_t>(Int(ps[i][j], wp, -32768, 65535));
            logger.pages.push_back(page);
        }
    }
    if (l.contains("faults")) {
        const json& f = l.at("faults");
        const std::string wf = w + ".faults";
        // Request numbers count from 1; dropEvery and stopAfter use 0 for off, matching the tests
        // in TSimLogger::Answers.
        if (f.contains("drop"))
            for (const json& n : f.at("drop"))
                logger.faults.drop.insert(static_cast<std::uint64_t>(Int(n, wf + ".drop", 1, INT64_MAX)));
        logger.faults.dropEvery = static_cast<std::uint64_t>(IntOr(f, "dropEvery", 0, wf, 0, INT64_MAX));
        logger.faults.stopAfter = static_cast<std::uint64_t>(IntOr(f, "stopAfter", 0, wf, 0, INT64_MAX));
        if (f.contains("silentRegisters"))
            for (const json& n : f.at("silentRegisters"))
                logger.faults.silentRegisters.insert(
                    static_cast<std::uint16_t>(Int(n, wf + ".silentRegisters", 0, 0xFFFF)));
    }
    return logger;
}

}  // namespace

bool ParseScenario(const std::string& jsonText, std::vector<SimLoggerConfig>& loggers, std::string& error) {
    loggers.clear();
    // json::parse errors and every Fail from the helpers derive from std::exception, so they all
    // end up in the catch below.
    try {
        const json doc = json::parse(jsonText);
        if (!doc.is_object() || !doc.contains("loggers") || !doc.at("loggers").is_array())
            Fail("scenario", "an object with an array \"loggers\" is expected");
        const json& list = doc.at("loggers");
        for (std::size_t i = 0; i < list.size(); ++i) {
            SimLoggerConfig logger = Logger(list[i], "loggers[" + std::to_string(i) + "]");
            // Each new logger is compared with every logger already accepted, so the second use of
            // an address is the one reported.
            for (const SimLoggerConfig& other : loggers)
                if (other.address == logger.address)
                    Fail("loggers[" + std::to_string(i) + "]",
                         "address " + std::to_string(logger.address) + " is used twice");
            loggers.push_back(std::move(logger));
        }
        return true;
    } catch (const std::exception& e) {
        // On failure the caller gets an empty list, never the loggers read before the error.
        loggers.clear();
        error = e.what();
        return false;
    }
}

bool LoadScenarioFile(const std::string& path, std::vector<SimLoggerConfig>& loggers, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // ParseScenario's message already names the JSON place, and the file path is put in front of
    // it.
    if (!ParseScenario(text.str(), loggers, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace quillo::sim
