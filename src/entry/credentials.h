#pragma once

#include <ostream>
#include <string>

#include "run/run_settings.h"

namespace subtext {

// The fixed name of the credentials file, looked up in the working directory.
extern const char kCredentialsFile[];

// Parses the decoded content of the credentials file: line 1 holds AK, line 2 SK, each the
// text between the line's first and second double quote (or after a lone one up to the end
// of the line). LF, CR LF and lone CR end lines. Throws Error when a key cannot be found;
// the message names the file as `file_name` and never holds file content.
Credentials parse_credentials(const std::string& utf8_text,
                              const std::string& file_name = kCredentialsFile);

// Reads kCredentialsFile whole in the platform's encoding, parses it and writes the
// confirmation line "百度ak和sk <AK>" to `out`. Throws Error when the file is missing,
// unreadable, not a regular file, over 64 KiB, does not decode, or does not parse. SK is
// never shown.
Credentials read_credentials(std::ostream& out);

}  // namespace subtext
