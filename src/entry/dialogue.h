#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "run/run_settings.h"

namespace subtext {

// Turns the region answer into `rectangle`: empty gives the default list, exactly "0" the
// whole-frame marker, anything else is split at every ASCII comma and each piece read by the
// integer rule. Throws Error when a piece breaks the rule.
Rectangle parse_rectangle(const std::string& answer);

// Prints the start notice and asks the four questions on `out`, reading one line per answer
// from `in` (console bytes in the platform's encoding). Throws Error when an answer cannot be
// parsed or the input has ended; no further question is asked then.
RunSettings ask_run_settings(std::istream& in, std::ostream& out);

// Reads one console line without its LF or CR LF and decodes it to UTF-8.
// Throws Error naming `question` when the input has ended.
std::string read_answer(std::istream& in, const std::string& question);

// Waits for the answer to the final prompt: reads one console line and ignores it, so its
// bytes need not decode. Throws Error when the input has ended.
void read_final_enter(std::istream& in);

// Writes UTF-8 text to the console in the platform's encoding and flushes it.
void write_console(std::ostream& out, const std::string& utf8);

}  // namespace subtext
