// metrovo-scan: the tempo engine on audio files and pipes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/scan/options.h"
#include "tools/scan/scanner.h"

int main(int argc, char** argv) {
    const scan::ParsedArgs parsed = scan::parseArgs(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case scan::Action::Help:
        std::fputs(scan::usageText(), stdout);
        return 0;
    case scan::Action::Version:
        std::printf("%s\n", scan::versionText().c_str());
        return 0;
    case scan::Action::Usage:
        std::fprintf(stderr, "metrovo-scan: %s\n%s", parsed.error.c_str(), scan::usageText());
        return 2;
    case scan::Action::Scan:
        break;
    }

    const scan::Options& options = parsed.options;
    // Per-block lines on the same terminal would tangle with the progress line.
    const bool progressShown = isatty(STDERR_FILENO) && (options.output == scan::Output::Tempo || !isatty(STDOUT_FILENO));
    scan::Progress progress(stderr, progressShown);

    int status = 0;
    for (const std::string& file : options.files) {
        const scan::ScanResult r = scan::scanInput(file, options, stdout, progress);
        if (!r.ok) {
            std::fflush(stdout);
            std::fprintf(stderr, "metrovo-scan: %s: %s\n", file.c_str(), r.reason.c_str());
            status = 1;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "metrovo-scan: cannot write the output\n");
        status = 1;
    }
    return status;
}
