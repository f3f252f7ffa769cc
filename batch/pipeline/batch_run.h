#pragma once

#include <ostream>

#include "ocr/ocr_service.h"
#include "options/settings.h"

namespace subtext::batch {

// Runs the whole batch: builds the engine once, then reads each video in turn and writes its
// subtitle file whole. A video that fails is reported as one line on `err` naming it, and the
// rest go on. One summary line per video goes to `out` unless settings.quiet. Returns 0 when
// every video succeeded, 1 otherwise. Throws Error when the engine cannot be built, when
// --output-dir cannot be written into or when two videos would write the same file (nothing
// is read then).
int run_batch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
              bool err_is_terminal, const OcrService& service = built_in_ocr_service());

}  // namespace subtext::batch
