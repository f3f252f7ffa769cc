#pragma once

#include <string>
#include <vector>

#include "subtitles/subtitles.h"

namespace subtext::batch::serve {

// The cues of an SRT file's text as subtext-batch writes them (and as most tools do): blocks
// of a number, "HH:MM:SS,mmm --> HH:MM:SS,mmm" and text lines, separated by empty lines; CRLF
// line breaks and a UTF-8 byte order mark are allowed. A block without a valid time line is
// passed over, so a damaged file gives the cues that can be read.
std::vector<Cue> parse_srt(const std::string& text);

}  // namespace subtext::batch::serve
