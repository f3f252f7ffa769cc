#pragma once

namespace subtext::batch::serve {

// subtext-serve DIR [--models DIR] [--every SECONDS] [--lang LANGS] [--no-open] (argv[0] is the
// program's name): serves the page for the videos in DIR until the process ends. Returns 0 for
// --help, 2 for a bad command and 1 when the server cannot start, after one line on stderr.
int serve_command(int argc, const char* const* argv);

}  // namespace subtext::batch::serve
