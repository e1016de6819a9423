// metrovo-scan: the tempo engine on audio files and pipes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/scan/inputs.h"
#include "tools/scan/options.h"
#include "tools/scan/scanner.h"
#include "tools/scan/tagging.h"
#include "tools/scan/track_picture.h"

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
        std::fprintf(stderr, "metrovo-scan: %s; try 'metrovo-scan --help'\n", parsed.error.c_str());
        return 2;
    case scan::Action::Scan:
        break;
    }

    scan::Options options = parsed.options;
    // Per-block lines on the same terminal would tangle with the progress line.
    const bool progressShown = isatty(STDERR_FILENO) &&
                               (options.output == scan::Output::Tempo || !isatty(STDOUT_FILENO));

    // Directories become the files below them before anything is scanned, so that the progress
    // line counts the whole set; one that cannot be read is reported first.
    int status = 0;
    scan::ExpandedInputs inputs = scan::expandInputs(options.files);
    for (const std::string& e : inputs.errors) {
        std::fprintf(stderr, "metrovo-scan: %s\n", e.c_str());
        status = 1;
    }
    for (const std::string& s : inputs.skipped)
        std::fprintf(stderr, "metrovo-scan: %s\n", s.c_str());
    options.files = std::move(inputs.files);
    if (!options.pictureDir.empty()) {
        // Named all at once, in order, so names that collide are told apart the same way each run.
        const std::vector<std::string> paths = scan::picturePaths(options.files, options.pictureDir);
        for (size_t i = 0; i < paths.size(); ++i)
            options.pictures.emplace(options.files[i], paths[i]);
    }
    if (options.files.empty()) {
        // Every argument was a directory without audio: nothing to scan, and that was said.
    } else if (options.tags.write) {
        status = std::max(status, scan::writeTagsAll(options, stdout, stderr, progressShown));
    } else if (options.files.size() == 1) {
        // One input: scanned here, with the progress line of that file.
        scan::ProgressLine line(stderr, progressShown, 1);
        scan::Progress progress(line, true);
        const std::string& file = options.files[0];
        const scan::ScanResult r = scan::scanInput(file, options, stdout, progress);
        if (!r.ok || !r.warning.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "metrovo-scan: %s: %s\n", file.c_str(), (r.ok ? r.warning : r.reason).c_str());
            status = 1;
        }
    } else {
        status = std::max(status, scan::scanAll(options, stdout, stderr, progressShown));
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "metrovo-scan: cannot write the output\n");
        status = 1;
    }
    return status;
}
