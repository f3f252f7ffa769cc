#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options/options.h"

namespace subtext::batch::serve {

// The languages a reading started from the page may be in: "chi" (the PP-OCRv4 recogniser,
// always there) first, then each of `installed_packs` (installed_tesseract_packs()).
std::vector<std::string> offered_languages(const std::vector<std::string>& installed_packs);

// The languages `text` names ("eng", "jpn+eng", "eng+chi") by parse_languages's rules, each
// chi or one of `installed_packs`; otherwise nothing, and in `why` one line that quotes the
// text shortened. The names are only compared with the list, so nothing the page sends
// reaches a file name unchecked.
std::optional<Languages> chosen_languages(const std::string& text,
                                          const std::vector<std::string>& installed_packs,
                                          std::string* why);

}  // namespace subtext::batch::serve
