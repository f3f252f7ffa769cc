#pragma once

#include <string>
#include <utility>
#include <vector>

namespace subtext::batch {

// One character of a line as a recogniser read it: its text, how sure the recogniser was of
// it (0 to 1), and whether a space comes before it.
struct ReadSymbol {
  std::string text;
  float confidence = 0;
  bool space_before = false;
};

// The characters `pieces` (each one's text and confidence, in reading order) of a line read
// as `text`, each with the spaces `text` puts before it; empty when the pieces do not spell
// `text` with its spaces taken away.
std::vector<ReadSymbol> spelled(const std::string& text,
                                const std::vector<std::pair<std::string, float>>& pieces);

// Two readings of one line made one: `surer` (the reading the recogniser is surer of as a
// whole), except where both read the same number of characters between characters they share:
// there each character of `other` that the recogniser is surer of than of `surer`'s by more
// than `margin` replaces it (欄刻 -> 遅刻). Where the two differ in length (a mark one of them
// inserted, a character one of them lost), `surer` is kept as it is.
std::vector<ReadSymbol> merged_reading(const std::vector<ReadSymbol>& surer,
                                       const std::vector<ReadSymbol>& other, float margin);

// The text of `symbols`, with their spaces.
std::string text_of(const std::vector<ReadSymbol>& symbols);

}  // namespace subtext::batch
