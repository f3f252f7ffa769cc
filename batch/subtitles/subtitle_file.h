#pragma once

#include <string>
#include <vector>

#include "options/options.h"
#include "subtitles/subtitles.h"

namespace subtext::batch {

// The text of a subtitle file, UTF-8 with LF line breaks. SRT and WebVTT number or time each
// cue ("00:01:02,345"; WebVTT with a dot and a header); txt is one subtitle per line, the
// lines of a multi-line subtitle joined by a space, or in whole-frame mode each subtitle's
// lines followed by an empty line. WebVTT's markup characters & < > are written as character
// references. Times are rounded to the millisecond; a cue that would end before it starts ends
// one millisecond after. ASS (Advanced SubStation Alpha) holds one event a cue, on the layer of
// its track, placed with \an and \pos where it was read (the script's resolution is the
// video's frame size), times in centiseconds.
std::string format_subtitles(const std::vector<Cue>& cues, Format format, bool whole_frame);

// "HH:MM:SS,mmm" (or with '.' as the decimal mark).
std::string timestamp(double ms, char decimal_mark);

// The output path of `video` when no -o is given: the video's file name without its last
// extension, plus ".<extension>", in `dir`.
std::string output_path_for(const std::string& video, const std::string& dir,
                            const std::string& extension);

}  // namespace subtext::batch
