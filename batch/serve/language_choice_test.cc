// What the page may choose as a reading's languages: the packs found in Tesseract's folder (a
// real folder, made here) and the strict check of what the page sends.
#include "serve/language_choice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engines/tesseract_reader.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch::serve {
namespace {

using subtext::batch::testing::TessdataAt;
using subtext::testing::TempDir;
using subtext::testing::write_file;

// Only files named as a language's pack are languages; the orientation and equation packs,
// folders, links to nothing and names parse_languages would refuse are not.
TEST(LanguageChoice, TheOfferedLanguagesAreChiAndTheInstalledPacks) {
  TempDir dir;
  for (const char* file :
       {"eng.traineddata", "jpn.traineddata", "chi_tra.traineddata", "osd.traineddata",
        "equ.traineddata", "Eng.traineddata", "my pack.traineddata", "x.traineddata.part",
        "notes.txt", "abcdefghijklmnopq.traineddata"}) {
    write_file(dir.file(file), "not a real pack");
  }
  std::filesystem::create_directory(dir.file("kor.traineddata"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("rus.traineddata"));
  {
    TessdataAt at(dir.path());
    EXPECT_EQ(installed_tesseract_packs(), (std::vector<std::string>{"chi_tra", "eng", "jpn"}));
    EXPECT_EQ(offered_languages(installed_tesseract_packs()),
              (std::vector<std::string>{"chi", "chi_tra", "eng", "jpn"}));
  }
  TessdataAt nowhere(dir.file("nowhere"));
  EXPECT_EQ(installed_tesseract_packs(), std::vector<std::string>{});
  EXPECT_EQ(offered_languages({}), std::vector<std::string>{"chi"});
}

TEST(LanguageChoice, OnlyLanguagesOfferedAreTaken) {
  const std::vector<std::string> installed = {"eng", "jpn", "kor"};
  const struct {
    std::string text;
    std::string taken;  // as languages_text writes them; "" when refused
    std::string why;    // a piece of the reason when refused
  } cases[] = {
      {"chi", "chi", ""},
      {"eng", "eng", ""},
      {"eng+chi", "eng+chi", ""},
      {"chi+eng", "eng+chi", ""},
      {"jpn+eng", "jpn+eng", ""},
      {"rus", "",
       "lang rus: no Tesseract pack of that name is installed; the choices are chi, "
       "eng, jpn, kor"},
      {"osd", "", "lang osd: no Tesseract pack"},
      {"eng+fra", "", "lang fra: no Tesseract pack"},
      {"", "", "lang \"\": expected language names such as chi, eng or jpn, joined by +"},
      {"ENG", "", "lang \"ENG\": expected"},
      {"eng+", "", "lang \"eng+\": expected"},
      {" eng", "", "expected"},
      {"eng\n", "", "expected"},
      {"../eng", "", "expected"},
      {"/usr/share/tesseract-ocr/5/tessdata/eng", "", "expected"},
      {"eng.traineddata", "", "expected"},
      {"eng+eng", "", "lang \"eng+eng\": eng is named twice"},
      {"中文", "", "lang \"中文\": expected"},
      {std::string(5000, 'e'), "", "expected"},
  };
  for (const auto& c : cases) {
    std::string why;
    const std::optional<Languages> taken = chosen_languages(c.text, installed, &why);
    EXPECT_EQ(taken ? languages_text(*taken) : "", c.taken) << c.text;
    if (c.taken.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
      EXPECT_EQ(why.find('\n'), std::string::npos) << c.text << ": " << why;
      EXPECT_LT(why.size(), 200u) << c.text;
    }
  }
}

}  // namespace
}  // namespace subtext::batch::serve
