/*
 * Checks a choice of languages sent as text against the installed packs. parse_languages settles
 * the syntax first, then each Tesseract name it yields must equal an installed pack's name; the
 * first failure ends the check with its reason in `why`.
 */
#include "serve/language_choice.h"

#include <algorithm>

namespace subtext::batch::serve {

std::vector<std::string> offered_languages(const std::vector<std::string>& installed_packs) {
  std::vector<std::string> offered = {"chi"};
  for (const std::string& pack : installed_packs) {
    // A pack itself named chi is skipped, so that choice is not listed twice.
    if (pack != "chi") offered.push_back(pack);
  }
  return offered;
}

std::optional<Languages> chosen_languages(const std::string& text,
                                          const std::vector<std::string>& installed_packs,
                                          std::string* why) {
  Languages languages;
  try {
    languages = parse_languages(text);
  } catch (const UsageError& e) {
    // Its message names the command line's option, "--lang"; the page's field is "lang".
    const std::string message = e.what();
    *why = message.rfind("--", 0) == 0 ? message.substr(2) : message;
    return std::nullopt;
  }
  for (const std::string& name : languages.tesseract) {
    if (std::find(installed_packs.begin(), installed_packs.end(), name) == installed_packs.end()) {
      std::string offered;
      for (const std::string& choice : offered_languages(installed_packs)) {
        // The separator goes before each choice but the first: with eng and jpn installed this
        // gives "chi, eng, jpn".
        offered += (offered.empty() ? "" : ", ") + choice;
      }
      *why = "lang " + name + ": no Tesseract pack of that name is installed; the choices are " +
             offered;
      return std::nullopt;
    }
  }
  return languages;
}

}  // namespace subtext::batch::serve
