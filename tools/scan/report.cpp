// The default and verbose lines of a reading, and its JSON line with the escaper it needs.
#include "tools/scan/report.h"

#include <cstdio>
#include <cstdlib>

#include "tools/scan/scanner.h"

namespace scan {

namespace {

// Builds every line as a returned string from a finished FileReading, keeping no state and writing
// to no file. Tempos stay integer tenths of a BPM and beat times integer milliseconds until they
// are split into digits, so neither is rounded. The tab-separated and JSON forms share one verdict
// on the span, from steady, and differ in how they show an absent value: '-' in one, null in the
// other. Text bound for JSON passes through jsonString, which asks utf8Length at each position
// whether to copy a whole sequence or escape a single byte.
std::string tempoText(int32_t tenths) { return tenths > 0 ? readoutText(tenths) : "-"; }

// Tenths of a BPM as a JSON number, exactly: "120.0"; null for none.
std::string tempoJson(int32_t tenths) {
    return tenths > 0 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) : "null";
}

std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// Milliseconds as seconds with three decimals, exactly: "12.034".
std::string secondsText(int64_t ms) {
    char text[32];
    // The padding to three digits matters: 12034 ms splits into 12 and 34, which without it would
    // read 12.34.
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// The length of the valid UTF-8 sequence at s[i], or 0: no overlong forms, no surrogates,
// nothing past U+10FFFF.
size_t utf8Length(std::string_view s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
    if (c < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to 0
    // with the stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits in
        // two bytes.
        if (c == 0xE0)
            lo = 0xA0;
        // 0xED followed by 0xA0 or more would be a surrogate, U+D800 and up.
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first so that a sequence cut off by the end of the string is refused
    // before its second byte is read.
    if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return n;
}

}  // namespace

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    char esc[8];
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            std::snprintf(esc, sizeof esc, "\\udc%02x", c);
            out += esc;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

bool steady(const FileReading& r) {
    // Two percent in whole numbers: at a tempo of 1200 a difference of 24 gives 1200 and passes,
    // 25 gives 1250 and fails.
    const auto near = [&](int32_t v) { return std::abs(v - r.tempo) * 50 <= r.tempo; };
    return r.tempo > 0 && r.span[0] > 0 && near(r.span[0]) && near(r.span[1]);
}

std::string tsvLine(const FileReading& r, const std::string& path, bool verbose) {
    std::string line = tempoText(r.tempo);
    if (verbose) {
        line += '\t';
        line += r.range >= 0 ? kTempoRanges[r.range].pszLabel : "-";
        for (int32_t reading : r.readings)
            line += "\t" + tempoText(reading);
        line += '\t';
        if (r.tempo > 0 && r.span[0] > 0)
            line += std::string(steady(r) ? "steady " : "varies ") + readoutText(r.span[0]) + ".." +
                    readoutText(r.span[1]);
        else
            line += '-';
    }
    return line + "\t" + path + "\n";
}

std::string tsvBeatLines(const FileReading& r) {
    std::string lines;
    for (int64_t ms : r.beats)
        lines += "\t" + secondsText(ms) + "\n";
    return lines;
}

std::string jsonLine(const FileReading& r, const std::string& path, const std::string& error) {
    std::string line = "{\"path\":" + jsonString(path);
    // An error ends the object here, so a failed file has none of the reading's fields.
    if (!error.empty())
        return line + ",\"error\":" + jsonString(error) + "}\n";
    line += ",\"tempo\":" + tempoJson(r.tempo);
    line += ",\"range\":" + (r.range >= 0 ? jsonString(kTempoRanges[r.range].pszLabel) : std::string("null"));
    line += ",\"readings\":{";
    for (int32_t k = 0; k < kTempoRangeCount; ++k)
        line += (k ? "," : "") + jsonString(kTempoRanges[k].pszLabel) + ":" + tempoJson(r.readings[k]);
    line += "},\"confidence\":" + fixed3(r.confidence);
    line += ",\"alternatives\":[";
    for (size_t i = 0; i < r.alternatives.size(); ++i)
        line += std::string(i ? "," : "") + "{\"tempo\":" + tempoJson(r.alternatives[i].tempo) +
                ",\"score\":" + fixed3(r.alternatives[i].score) + "}";
    line += "]";
    // The keys are left out when beats were not asked for; asked for but not found, they are an
    // empty array and a null first_beat.
    if (r.hasBeats) {
        line += ",\"beats\":[";
        for (size_t i = 0; i < r.beats.size(); ++i)
            line += (i ? "," : "") + secondsText(r.beats[i]);
        line += "],\"first_beat\":" + (r.beats.empty() ? std::string("null") : secondsText(r.beats.front()));
    }
    // Without a span there is nothing to judge, so steady is null, not false.
    if (r.tempo > 0 && r.span[0] > 0)
        line += std::string(",\"steady\":") + (steady(r) ? "true" : "false") + ",\"tempo_span\":[" +
                tempoJson(r.span[0]) + "," + tempoJson(r.span[1]) + "]";
    else
        line += ",\"steady\":null,\"tempo_span\":null";
    line += ",\"seconds\":" + fixed3(r.seconds);
    line += ",\"warning\":" + (r.warning.empty() ? std::string("null") : jsonString(r.warning));
    return line + "}\n";
}

}  // namespace scan
