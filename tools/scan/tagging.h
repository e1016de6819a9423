// metrovo-scan --write-tags: each file's tag checked, the file scanned, its tempo written, and
// the counts of what happened.
#pragma once

#include <cstdio>

#include "tools/scan/options.h"

namespace scan {

// Scans and tags every file of options.files as options.tags says, with options.jobs files at
// once; the scan's lines go to out, a line per file left alone, failed or (dry run) to be
// written and the summary to err. Returns the exit status: 0, or 1 when a file failed.
int writeTagsAll(const Options& options, FILE* out, FILE* err, bool progressShown);

}  // namespace scan
