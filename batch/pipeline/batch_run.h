#pragma once

#include <ostream>

#include "ocr/ocr_service.h"
#include "options/settings.h"
#include "pipeline/stop_signals.h"

namespace subtext::batch {

// Runs the whole batch: builds the engine once, then reads each video of batch_inputs in turn
// and writes its subtitle file whole, keeping its readings in a state file beside it until
// then (see run_state.h). A video that fails is reported as one line on `err` naming it, and
// the rest go on. One summary line per video goes to `out` unless settings.quiet; with
// settings.report, one JSON line per video goes to that file as it ends. Returns 0 when every
// video succeeded, 1 otherwise.
//
// When `signals` (may be null) asks to stop, the video being read stops at its next sample,
// its subtitles so far are written with its state file kept, one line on `err` says so, the
// rest are not started, and the signal's exit status comes back. Throws Error when the engine
// or the report file cannot be set up, when --output-dir cannot be written into or when two
// videos would write the same file (nothing is read then).
int run_batch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
              bool err_is_terminal, const OcrService& service = built_in_ocr_service(),
              StopSignals* signals = nullptr);

}  // namespace subtext::batch
