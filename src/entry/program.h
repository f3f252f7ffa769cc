#pragma once

#include <istream>
#include <ostream>

#include "ocr/ocr_service.h"

namespace subtext {

// The whole program: start notice and dialogue, credentials, one extraction run against
// `service`, and the final prompt. Returns normally once the final prompt has been answered;
// throws Error wherever the run has to stop (main() reports it and exits non-zero).
void run_program(std::istream& in, std::ostream& out, std::ostream& err,
                 const OcrService& service);

}  // namespace subtext
