#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "ocr/baiduorc.h"
#include "run/run_settings.h"

namespace subtext {

// The fixed name of the transcript, written in the working directory.
extern const char kTranscriptFile[];

// Turns the recognition replies of one run into the transcript: a text recognised alike at
// consecutive sampled frames enters it once. Echoes each new text on `console`, flushed at
// once. The transcript stays in memory until save_text().
class SubtitleCollector {
 public:
  explicit SubtitleCollector(std::ostream& console) : console_(console) {}

  // Takes the text of one sampled frame's reply: the first line's `words` in region mode,
  // all lines as one block in whole-frame mode. A reply without usable text (nothing, not an
  // object, no `words_result`, an entry without string `words`) is passed over silently.
  void collect_text(const std::optional<RecognitionResult>& jstext, RunMode mode);

  // Writes the transcript to `path` in the platform's encoding and line breaks, replacing
  // the file only once the whole content is on disk; an earlier file keeps its permissions.
  // Where no file can be created beside it (a read-only directory), a writable earlier file
  // is rewritten in place instead. Throws Error when it cannot be written; an earlier file of
  // that name is then left as it was, unless the in-place write failed part-way.
  void save_text(const std::string& path = kTranscriptFile) const;

  const std::string& text() const { return text_; }
  const std::string& last_text() const { return last_text_; }

 private:
  std::ostream& console_;
  std::string last_text_;
  std::string now_text_;
  std::string text_;
};

}  // namespace subtext
