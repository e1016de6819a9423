// Parsing of the live program's command line.
#include "app/options.h"

namespace {

// An optional sign and up to four digits: a blank, a unit or a fraction is a mistake worth reporting.
bool ParseOffset(const std::string& strText, int32_t& nMs) {
    // nStart is the index of the first digit, 1 after a sign and 0 otherwise; the empty check
    // comes first so that strText[0] is read only when there is a character.
    size_t nStart = (!strText.empty() && (strText[0] == '-' || strText[0] == '+')) ? 1 : 0;
    // Rejects an empty text and a lone sign. At most four digits remain, so nValue stays at or
    // below 9999 and cannot overflow.
    if (strText.size() == nStart || strText.size() - nStart > 4)
        return false;
    int32_t nValue = 0;
    for (size_t i = nStart; i < strText.size(); ++i) {
        if (strText[i] < '0' || strText[i] > '9')
            return false;
        nValue = nValue * 10 + (strText[i] - '0');
    }
    if (nValue > kBeatOffsetLimitMs)
        return false;
    // nMs is written only on success; a rejected text leaves the caller's value as it was.
    nMs = strText[0] == '-' ? -nValue : nValue;
    return true;
}

// HOST:PORT with a port of 1..65535; the host is looked up when the output opens. A bracketed
// IPv6 address ([::1]:9000) keeps its colons.
bool IsHostPort(const std::string& strText) {
    // The last colon parts host from port, so [::1]:9000 splits into [::1] and 9000.
    const size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos || nColon == 0)
        return false;
    const std::string strHost = strText.substr(0, nColon);
    // A colon left in the host means an IPv6 address, which needs its brackets: ::1:9000 is
    // refused, as its end could be port or address. The host is not empty here, so front and back
    // are valid.
    if (strHost.find(':') != std::string::npos && (strHost.front() != '[' || strHost.back() != ']'))
        return false;
    const std::string strPort = strText.substr(nColon + 1);
    // Five digits reach 99999 at most, which fits nPort before the range check below.
    if (strPort.empty() || strPort.size() > 5)
        return false;
    int32_t nPort = 0;
    for (char c : strPort) {
        if (c < '0' || c > '9')
            return false;
        nPort = nPort * 10 + (c - '0');
    }
    return nPort >= 1 && nPort <= 65535;
}

ParsedOptions Usage(std::string strError) {
    ParsedOptions parsed;
    parsed.action = OptionsAction::Usage;
    parsed.strError = std::move(strError);
    return parsed;
}

}  // namespace

// Stops at the first mistake, --help or --version, and leaves later arguments unread. When an
// option is repeated, its last value holds.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string strName = args[i];
        std::string strValue;
        bool bHasValue = false;
        if (strName.rfind("--", 0) == 0) {
            // Splits at the first equals sign, so a value may hold more of them. bHasValue tells
            // --osc= with an empty value, refused as invalid, from --osc with none, which takes
            // the next argument.
            if (const size_t nEq = strName.find('='); nEq != std::string::npos) {
                strValue = strName.substr(nEq + 1);
                strName = strName.substr(0, nEq);
                bHasValue = true;
            }
        }
        const bool bTakesValue = strName == "--osc" || strName == "--beat-offset";
        if (!bTakesValue && bHasValue)
            return Usage("option '" + strName + "' takes no value");
        if (bTakesValue && !bHasValue) {
            if (i + 1 >= args.size())
                return Usage("option '" + strName + "' needs a value");
            // The next argument is taken whatever it looks like, so --beat-offset -20 reads -20 as
            // the value and not as an option.
            strValue = args[++i];
        }
        if (strName == "--help") {
            parsed.action = OptionsAction::Help;
            return parsed;
        }
        if (strName == "--version") {
            parsed.action = OptionsAction::Version;
            return parsed;
        }
        if (strName == "--midi-clock") {
            parsed.options.bMidiClock = true;
        } else if (strName == "--osc") {
            if (!IsHostPort(strValue))
                return Usage("invalid value for '--osc': '" + strValue + "' (expected HOST:PORT, port 1..65535)");
            parsed.options.strOsc = strValue;
        } else if (strName == "--beat-offset") {
            if (!ParseOffset(strValue, parsed.options.nBeatOffsetMs))
                return Usage("invalid value for '--beat-offset': '" + strValue + "' (expected milliseconds, -" +
                             std::to_string(kBeatOffsetLimitMs) + ".." + std::to_string(kBeatOffsetLimitMs) + ")");
        } else if (strName.rfind("-", 0) == 0) {
            return Usage("unknown option '" + strName + "'");
        } else {
            return Usage("unexpected argument '" + strName + "'");
        }
    }
    // The action is still Run, its default; an empty argument list ends here with the default
    // options.
    return parsed;
}

std::string HelpText() {
    return "Usage: metrovo [OPTION]...\n"
           "Shows the tempo of the music on the default recording device, live.\n"
           "\n"
           "  --osc HOST:PORT     send the tempo, the beats and the lock as OSC over UDP\n"
           "  --midi-clock        be the JACK client 'metrovo' with a MIDI clock on port 'clock'\n"
           "  --beat-offset MS    send every beat MS milliseconds later (negative: earlier),\n"
           "                      -" +
           std::to_string(kBeatOffsetLimitMs) + ".." + std::to_string(kBeatOffsetLimitMs) +
           "\n"
           "  --help              print this help and exit\n"
           "  --version           print the version and exit\n";
}

// The std::string on the left lets + join two pieces of literal text.
std::string VersionText() { return std::string("metrovo ") + METROVO_VERSION; }
