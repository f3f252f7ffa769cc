/*
 * Runs the stages strictly in order, each relying on the ones before, so an Error from the
 * dialogue or credentials leaves before extraction or the final prompt begins.
 */
#include "entry/program.h"

#include "entry/credentials.h"
#include "entry/dialogue.h"
#include "run/run_extraction.h"

namespace subtext {

void run_program(std::istream& in, std::ostream& out, std::ostream& err,
                 const OcrService& service) {
  const RunSettings settings = ask_run_settings(in, out);
  const Credentials credentials = read_credentials(out);
  WindowPreview preview;
  run_extraction(settings, credentials, out, err, preview, service);
  write_console(out, "完成");
  read_final_enter(in);
}

}  // namespace subtext
