/*
 * Pins down what the option parsers accept and refuse, first one by one, then as whole command
 * lines. Good values are compared with the typed result; bad ones must throw UsageError, and for
 * whole commands the message must also name the option and stay on one line. Whole commands go
 * through the small parse helper, which adds the program name. Two tests write a keys file and
 * remove it at the end, so they need a writable working directory.
 */
#include "options/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "options/settings.h"

namespace subtext::batch {
namespace {

// Comparing whole RegionChoice values checks the kind of region as well as its numbers. The -72
// comes back as written: parsing does not resolve it against a frame.
TEST(ParseRegion, GoodValues) {
  EXPECT_EQ(parse_region("0"), RegionChoice(WholeFrame{}));
  EXPECT_EQ(parse_region("auto"), RegionChoice(FindBand{}));
  EXPECT_EQ(parse_region("36,292,598,330"), RegionChoice(PixelRegion{36, 292, 598, 330}));
  EXPECT_EQ(parse_region(" 0, -72 ,640,360 "), RegionChoice(PixelRegion{0, -72, 640, 360}));
}

// 00 and -0 are whole numbers but not the exact text 0, so they count as regions with one number
// instead of four. The twenty nines overflow 64 bits, and 1 2 has a blank inside a number, where
// trimming does not reach.
TEST(ParseRegion, BadValuesFail) {
  for (const char* text : {"", " ", "1,2,3", "1,2,3,4,5", "a,b,c,d", "1,,3,4", "1.5,2,3,4",
                           "99999999999999999999,0,1,1", "0x10,0,1,1", "00", "-0", "1 2,3,4,5"}) {
    EXPECT_THROW(parse_region(text), UsageError) << text;
  }
}

// A value echoed in an error keeps the message on one line.
TEST(ParseRegion, ErrorsStayOnOneLine) {
  // The last text starts with a lone byte that is not valid UTF-8, so the message is also built
  // from a value that is not proper text.
  for (const char* text : {"1\n2,3,4,5", "1\r2,3,4", "\x85,1,2,3"}) {
    try {
      parse_region(text);
      // Reached when nothing was thrown; without it, a value wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << text;
    } catch (const UsageError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    }
  }
}

// 3600 is accepted and 3600.5 is not, which fixes the limit as inclusive. nan, inf and 1e3 are
// forms that strtod would read, so they show that the parser's own scan comes first.
TEST(ParseEvery, GoodAndBadValues) {
  EXPECT_DOUBLE_EQ(parse_every("0.5"), 0.5);
  EXPECT_DOUBLE_EQ(parse_every("2"), 2);
  EXPECT_DOUBLE_EQ(parse_every(".25"), 0.25);
  EXPECT_DOUBLE_EQ(parse_every("3600"), 3600);
  for (const char* text :
       {"", "0", "0.0", "-1", "3600.5", "nan", "inf", "1e3", "1,5", ".", "1..2", "0.5s"}) {
    EXPECT_THROW(parse_every(text), UsageError) << text;
  }
}

// SRT fails because names are matched with their case.
TEST(ParseNamedValues, GoodAndBad) {
  EXPECT_EQ(parse_format("vtt"), Format::vtt);
  EXPECT_THROW(parse_format("SRT"), UsageError);
  EXPECT_EQ(parse_engine("cloud"), EngineKind::cloud);
  EXPECT_THROW(parse_engine("tesseract"), UsageError);
  EXPECT_EQ(parse_precision("2"), 2);
  EXPECT_THROW(parse_precision("3"), UsageError);
}

TEST(ParseLanguages, GoodAndBadValues) {
  struct Good {
    const char* text;
    Languages languages;
    const char* shown;  // as the state file names them
  };
  const Good good[] = {
      {"chi", {true, {}}, "chi"},
      {"eng", {false, {"eng"}}, "eng"},
      {"chi+eng", {true, {"eng"}}, "eng+chi"},
      {"jpn+eng", {false, {"jpn", "eng"}}, "jpn+eng"},
      {"chi_tra", {false, {"chi_tra"}}, "chi_tra"},
  };
  // Each text is parsed, then written back. The order given is kept for Tesseract's names (jpn+eng
  // stays so), but chi moves to the end: chi+eng comes back as eng+chi.
  for (const Good& g : good) {
    EXPECT_EQ(parse_languages(g.text), g.languages) << g.text;
    EXPECT_EQ(languages_text(parse_languages(g.text)), g.shown) << g.text;
  }
  // Ties the parser to the struct's default: parse_command_line compares with Languages{} to tell
  // whether the cloud engine was asked for another language.
  EXPECT_EQ(parse_languages("chi"), Languages{});
  // Empty names at either end, upper case, a name given twice, characters outside the allowed set,
  // a leading digit, and a name of 21 characters where 16 is the limit.
  for (const char* text : {"", "+", "eng+", "+eng", "ENG", "eng+eng", "en g", "../eng", "eng,fra",
                           "1eng", "averyveryverylongname"}) {
    EXPECT_THROW(parse_languages(text), UsageError) << text;
  }
}

TEST(ParseShard, GoodAndBadValues) {
  // The parentheses around Shard{1, 1} are needed: the preprocessor does not see braces as
  // grouping and would split the macro's arguments at the comma.
  EXPECT_EQ(parse_shard("1/1"), (Shard{1, 1}));
  EXPECT_EQ(parse_shard("3/8"), (Shard{3, 8}));
  // The signs need their own cases because the integer parser accepts them: +1/3 and 1/+3 would
  // otherwise pass. 1/100001 lies just past the largest count.
  for (const char* text : {"", "0/3", "4/3", "3", "/3", "1/", "1/0", "-1/3", "+1/3", "1/+3",
                           "1.5/3", "1 /3", "a/b", "1/3/5", "1/100001"}) {
    EXPECT_THROW(parse_shard(text), UsageError) << text;
  }
}

// CLI11 takes the first argument as the program's name, so without this one it would swallow the
// first real argument.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "subtext-batch");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, DefaultsAndOptions) {
  // Kept for the end of the test too, where the defaults of the batch options are checked against
  // the same settings.
  const BatchSettings d = parse({"a.mp4", "b.mkv"}).settings;
  EXPECT_EQ(d.videos, (std::vector<std::string>{"a.mp4", "b.mkv"}));
  EXPECT_EQ(d.engine, EngineKind::local);
  EXPECT_DOUBLE_EQ(d.every_s, 0);
  EXPECT_EQ(d.region, RegionChoice(FindBand{}));
  EXPECT_EQ(d.format, Format::srt);
  EXPECT_EQ(d.output_dir, ".");
  EXPECT_FALSE(d.output_file || d.exact_times || d.quiet || d.preview);

  // Each value differs from its default, so an option that was parsed but not stored would show.
  // --region 0 also has to win over the bottom fifth that the cloud engine gets by itself.
  const BatchSettings s =
      parse({"--engine", "cloud", "--precision", "2", "--every", "1", "--region", "0", "--format",
             "vtt", "-o", "x.vtt", "--exact-times", "-q", "v.mp4"})
          .settings;
  EXPECT_EQ(s.engine, EngineKind::cloud);
  EXPECT_EQ(s.precision, 2);
  EXPECT_EQ(s.region, RegionChoice(WholeFrame{}));
  EXPECT_EQ(s.format, Format::vtt);
  EXPECT_EQ(s.output_file, std::optional<std::string>("x.vtt"));
  EXPECT_TRUE(s.exact_times && s.quiet);

  // lib need not exist: the parser does not check that the videos are there.
  const BatchSettings batch = parse({"--resume", "--skip-existing", "--recursive", "--report",
                                     "r.jsonl", "--shard", "2/5", "lib"})
                                  .settings;
  EXPECT_TRUE(batch.resume && batch.skip_existing && batch.recursive);
  EXPECT_EQ(batch.report, "r.jsonl");
  EXPECT_EQ(batch.shard, (Shard{2, 5}));
  EXPECT_FALSE(d.resume || d.skip_existing || d.recursive);
  EXPECT_EQ(d.shard, (Shard{1, 1}));
}

TEST(CommandLine, FindsTheBandFirstOrOnly) {
  EXPECT_EQ(parse({"--region", "auto", "a.mp4"}).settings.region, RegionChoice(FindBand{}));
  // The image name stays empty when not given: the parser does not fill in the default name that
  // the help describes.
  const BatchSettings only = parse({"--find-region", "a.mp4"}).settings;
  EXPECT_EQ(only.find_region_video, std::optional<std::string>("a.mp4"));
  EXPECT_EQ(only.find_region_image, "");
  EXPECT_TRUE(only.videos.empty());
  EXPECT_EQ(
      parse({"--find-region", "a.mp4", "--find-region-image", "b.png"}).settings.find_region_image,
      "b.png");
}

// Neither command names a video, so this also shows that help and version return before the check
// for one.
TEST(CommandLine, HelpAndVersionAreNotErrors) {
  EXPECT_NE(parse({"--help"}).print_and_exit->find("--every"), std::string::npos);
  EXPECT_EQ(*parse({"--version"}).print_and_exit, std::string(kVersion) + "\n");
}

// Each refusal is one line that names the option (or what is missing) at fault.
TEST(CommandLine, BadCommandsFailNamingTheOption) {
  const std::string keys = "options_test_keys.txt";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a command looks for it. It has to exist: otherwise --credentials with the local engine would
  // be refused for the missing file, and the rule on engines would go untested.
  std::ofstream(keys) << "AK=\"a\"\nSK=\"b\"\n";
  // A command and a piece of text that its error has to contain.
  struct Bad {
    std::vector<const char*> args;
    const char* named;
  };
  // For -o with --output-dir the text sought is --output, which is part of both long names, so the
  // row holds whichever of the two CLI11 puts first in its message.
  const Bad bad[] = {
      {{}, "videos"},
      {{"--frobnicate", "a.mp4"}, "--frobnicate"},
      {{"--every", "0", "a.mp4"}, "--every"},
      {{"--every"}, "--every"},
      {{"-o", "x.srt", "a.mp4", "b.mp4"}, "-o"},
      {{"--format", "ssa", "a.mp4"}, "--format"},
      {{"--format", "SRT", "a.mp4"}, "--format"},
      {{"--engine", "tesseract", "a.mp4"}, "--engine"},
      {{"--engine", "cloud", "--precision", "3", "a.mp4"}, "--precision"},
      {{"--lang", "eng+", "a.mp4"}, "--lang"},
      {{"--engine", "cloud", "--lang", "eng", "a.mp4"}, "--lang"},
      {{"--find-region", "a.mp4", "b.mp4"}, "--find-region"},
      {{"--find-region", ""}, "--find-region"},
      {{"--find-region"}, "--find-region"},
      {{"--region", "1,2", "a.mp4"}, "--region"},
      {{"--output-dir", "", "a.mp4"}, "--output-dir"},
      {{"--shard", "0/2", "a.mp4"}, "--shard"},
      {{"--report", "", "a.mp4"}, "--report"},
      {{"-o", "x.srt", "."}, "-o"},                    // a directory is not one video
      {{"--resume", "-o", "-", "a.mp4"}, "--resume"},  // standard output keeps no state
      // Directories and files that must be there.
      {{"--models", "/nonexistent/models", "a.mp4"}, "--models"},
      {{"--engine", "cloud", "--credentials", "/nonexistent/keys.txt", "a.mp4"}, "--credentials"},
      // Options that would be ignored with the others given.
      {{"--credentials", keys.c_str(), "a.mp4"}, "--credentials"},
      {{"--engine", "local", "--precision", "2", "a.mp4"}, "--precision"},
      {{"-o", "x.srt", "--output-dir", "out", "a.mp4"}, "--output"},
      {{"--find-region-image", "b.png", "a.mp4"}, "--find-region-image"},
  };
  for (const Bad& b : bad) {
    // The first row has no arguments, so args[0] can't be read for it.
    const std::string shown = b.args.empty() ? "(none)" : b.args[0];
    try {
      parse(b.args);
      ADD_FAILURE() << "accepted: " << shown << " ... (" << b.named << ")";
    } catch (const UsageError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(b.named), std::string::npos) << message;
      EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    }
  }
  std::remove(keys.c_str());
}

// What the checks above must not refuse: an output directory still to be made, the engine's
// own options with it, the models directory for the cloud engine's band search.
TEST(CommandLine, ChecksLeaveGoodCommandsAlone) {
  // Again a real file, since CLI11 checks that the one named by --credentials exists.
  const std::string keys = "options_test_keys.txt";
  std::ofstream(keys) << "AK=\"a\"\nSK=\"b\"\n";
  // The first row names an output directory that does not exist, which must pass. Standard output
  // is fine as long as --resume is not given with it.
  const std::vector<std::vector<const char*>> good = {
      {"--output-dir", "/nonexistent/made/later", "lib"},
      {"--engine", "cloud", "--credentials", keys.c_str(), "--precision", "2", "a.mp4"},
      {"--engine", "cloud", "--models", ".", "--region", "auto", "a.mp4"},
      {"--models", ".", "a.mp4"},
      {"-o", "-", "a.mp4"},
  };
  for (const auto& args : good) {
    // Caught by hand so that a failure shows the message of the refusal, which tells the rows
    // apart.
    try {
      parse(args);
    } catch (const UsageError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  std::remove(keys.c_str());
}

}  // namespace
}  // namespace subtext::batch
