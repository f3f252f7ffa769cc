/*
 * Combines two recognisers' readings of one line, character by character. The pieces of a reading
 * are first matched to its text to recover the spaces, two such readings are then aligned on the
 * characters they share, and the symbols are joined back into a string.
 */
#include "engines/merged_reading.h"

#include <algorithm>

namespace subtext::batch {

std::vector<ReadSymbol> spelled(const std::string& text,
                                const std::vector<std::pair<std::string, float>>& pieces) {
  std::vector<ReadSymbol> symbols;
  size_t at = 0;
  for (const auto& [piece, confidence] : pieces) {
    bool space = false;
    for (; at < text.size() && text[at] == ' '; ++at) space = true;
    // A match keeps the offset within the text, so the next comparison never starts past its end.
    if (piece.empty() || text.compare(at, piece.size(), piece) != 0) return {};
    // Spaces before the first piece are dropped: "7 시" gives 7 without a space and 시 with one.
    symbols.push_back({piece, confidence, space && !symbols.empty()});
    at += piece.size();
  }
  while (at < text.size() && text[at] == ' ') ++at;
  return at == text.size() ? symbols : std::vector<ReadSymbol>{};
}

std::vector<ReadSymbol> merged_reading(const std::vector<ReadSymbol>& surer,
                                       const std::vector<ReadSymbol>& other, float margin) {
  const size_t n = surer.size(), m = other.size();
  // common[i][j]: the longest run of characters the two share, in order, from surer[i] and
  // other[j] on.
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  // Filled from the ends backwards, because each cell needs those after it.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      common[i][j] = surer[i].text == other[j].text ? common[i + 1][j + 1] + 1
                                                    : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<ReadSymbol> out;
  size_t i = 0, j = 0;
  while (i < n) {
    if (j < m && surer[i].text == other[j].text) {
      out.push_back(surer[i++]);
      ++j;
      continue;
    }
    // The run where the two differ, up to the next character they share.
    size_t i_end = i, j_end = j;
    while ((i_end < n || j_end < m) &&
           !(i_end < n && j_end < m && surer[i_end].text == other[j_end].text)) {
      // Steps past the character whose loss keeps the longer shared run; a tie skips one of the
      // surer reading.
      const bool skip_surer =
          i_end < n && (j_end >= m || common[i_end + 1][j_end] >= common[i_end][j_end + 1]);
      (skip_surer ? i_end : j_end) += 1;
    }
    for (size_t k = i; k < i_end; ++k) {
      ReadSymbol symbol = surer[k];
      // Only runs of equal length pair up one to one. The surer reading's space stays even when
      // its character is replaced.
      if (i_end - i == j_end - j) {
        const ReadSymbol& alternative = other[j + (k - i)];
        if (alternative.confidence > symbol.confidence + margin) {
          symbol.text = alternative.text;
          symbol.confidence = alternative.confidence;
        }
      }
      out.push_back(symbol);
    }
    i = i_end;
    j = j_end;
  }
  return out;
}

std::string text_of(const std::vector<ReadSymbol>& symbols) {
  std::string text;
  for (const ReadSymbol& symbol : symbols) text += (symbol.space_before ? " " : "") + symbol.text;
  return text;
}

}  // namespace subtext::batch
