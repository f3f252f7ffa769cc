#pragma once

#include <string>

namespace subtext {

// Conversion between the program's internal text (UTF-8) and the platform's default text
// encoding, used for the console, the credentials file and the transcript. On Linux that is
// the locale's character set (after setlocale(LC_ALL, "")), and UTF-8 under the C/POSIX
// locale. A Windows build would change more than this unit: the preview window finds its
// display through X11, file names reach fopen and OpenCV as UTF-8 where Windows wants its own
// encoding or wide names, and the collector replaces the transcript with POSIX calls.

// Decodes bytes in the platform's default encoding into UTF-8.
// Throws Error naming `what` when the bytes do not decode.
std::string from_native(const std::string& bytes, const std::string& what);

// Encodes UTF-8 text in the platform's default encoding.
// Throws Error naming `what` when a character cannot be represented there.
std::string to_native(const std::string& utf8, const std::string& what);

// Same as above with an explicit charset name (ICU converter name); for tests.
std::string from_charset(const std::string& bytes, const std::string& charset,
                         const std::string& what);
std::string to_charset(const std::string& utf8, const std::string& charset,
                       const std::string& what);

// The platform's line break, written for each line feed of a text file.
const char* native_line_break();

}  // namespace subtext
