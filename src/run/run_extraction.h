#pragma once

#include <ostream>

#include "ocr/ocr_service.h"
#include "run/preview.h"
#include "run/run_settings.h"

namespace subtext {

// The fixed snapshot path, replaced at every sample and left in place after the run.
extern const char kSnapshotFile[];

// Carries out one extraction run: builds the OCR client (token request first), opens the
// video, sends every timeS-th frame's snapshot for recognition (again after a pause while the
// service refuses it for its rate limit; each refusal code is told once on `err`), collects new
// subtitles (echoed on `out`), shows each sampled frame in `preview` and ends at the end of the
// video or on q; then writes "test.txt". A video that does not open, and a snapshot that cannot
// be written, end the run early but normally, each told in one line on `err`. Throws Error
// wherever the run has to stop (interval 0 with an open video, a failed recognition call, no
// display, an unwritable transcript); the transcript is not written then.
void run_extraction(const RunSettings& settings, const Credentials& credentials, std::ostream& out,
                    std::ostream& err, Preview& preview,
                    const OcrService& service = built_in_ocr_service());

}  // namespace subtext
