#pragma once

#include <filesystem>
#include <string>

#include "serve/api.h"

namespace subtext::batch::serve {

// POST /api/save {"name", "format", "cues": [{"start_ms", "end_ms", "text"[, "band",
// "track"]}], "size": [width, height]}: writes <video name>.<format> beside the video `name`
// names inside `root`, whole or not at all, and answers {"file", "text"}.
// - The file goes beside the name as given: a video that is a link inside `root` gets its
//   subtitles beside the link, where players look for them.
// - The video itself is not opened: one moved away since the page opened it still gets its
//   subtitles where it was. "size" is the frame's, which places each band's cue in ASS.
// - Refused (4xx, nothing written): a name outside `root`, or whose subtitle file would be
//   (a link out, or to nothing); a name without a video's extension; a bad body.
// - A write that fails answers 422 with the text all the same, so the page can offer it.
ApiReply save_cues(const std::filesystem::path& root, const std::string& body);

}  // namespace subtext::batch::serve
