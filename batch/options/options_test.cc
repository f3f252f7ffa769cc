#include "options/options.h"

#include <gtest/gtest.h>

#include "options/settings.h"

namespace subtext::batch {
namespace {

TEST(ParseRegion, GoodValues) {
  EXPECT_EQ(parse_region("0"), RegionChoice(WholeFrame{}));
  EXPECT_EQ(parse_region("auto"), RegionChoice(FindBand{}));
  EXPECT_EQ(parse_region("36,292,598,330"), RegionChoice(PixelRegion{36, 292, 598, 330}));
  EXPECT_EQ(parse_region(" 0, -72 ,640,360 "), RegionChoice(PixelRegion{0, -72, 640, 360}));
}

TEST(ParseRegion, BadValuesFail) {
  for (const char* text : {"", " ", "1,2,3", "1,2,3,4,5", "a,b,c,d", "1,,3,4", "1.5,2,3,4",
                           "99999999999999999999,0,1,1", "0x10,0,1,1", "00", "-0", "1 2,3,4,5"}) {
    EXPECT_THROW(parse_region(text), UsageError) << text;
  }
}

// A value echoed in an error keeps the message on one line.
TEST(ParseRegion, ErrorsStayOnOneLine) {
  for (const char* text : {"1\n2,3,4,5", "1\r2,3,4", "\x85,1,2,3"}) {
    try {
      parse_region(text);
      ADD_FAILURE() << text;
    } catch (const UsageError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    }
  }
}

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

TEST(ParseNamedValues, GoodAndBad) {
  EXPECT_EQ(parse_format("vtt"), Format::vtt);
  EXPECT_THROW(parse_format("SRT"), UsageError);
  EXPECT_EQ(parse_engine("cloud"), EngineKind::cloud);
  EXPECT_THROW(parse_engine("tesseract"), UsageError);
  EXPECT_EQ(parse_precision("2"), 2);
  EXPECT_THROW(parse_precision("3"), UsageError);
}

CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "subtext-batch");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, DefaultsAndOptions) {
  const BatchSettings d = parse({"a.mp4", "b.mkv"}).settings;
  EXPECT_EQ(d.videos, (std::vector<std::string>{"a.mp4", "b.mkv"}));
  EXPECT_EQ(d.engine, EngineKind::local);
  EXPECT_DOUBLE_EQ(d.every_s, 0.5);
  EXPECT_EQ(d.region, RegionChoice(FindBand{}));
  EXPECT_EQ(d.format, Format::srt);
  EXPECT_EQ(d.output_dir, ".");
  EXPECT_FALSE(d.output_file || d.exact_times || d.quiet || d.preview);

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
}

TEST(CommandLine, FindsTheBandFirstOrOnly) {
  EXPECT_EQ(parse({"--region", "auto", "a.mp4"}).settings.region, RegionChoice(FindBand{}));
  const BatchSettings only = parse({"--find-region", "a.mp4"}).settings;
  EXPECT_EQ(only.find_region_video, std::optional<std::string>("a.mp4"));
  EXPECT_EQ(only.find_region_image, "");
  EXPECT_TRUE(only.videos.empty());
  EXPECT_EQ(parse({"--find-region", "a.mp4", "--find-region-image", "b.png"})
                .settings.find_region_image,
            "b.png");
}

TEST(CommandLine, HelpAndVersionAreNotErrors) {
  EXPECT_NE(parse({"--help"}).print_and_exit->find("--every"), std::string::npos);
  EXPECT_EQ(*parse({"--version"}).print_and_exit, std::string(kVersion) + "\n");
}

TEST(CommandLine, BadCommandsFail) {
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"--frobnicate", "a.mp4"},
      {"--every", "0", "a.mp4"},
      {"--every"},
      {"-o", "x.srt", "a.mp4", "b.mp4"},
      {"--format", "sub", "a.mp4"},
      {"--find-region", "a.mp4", "b.mp4"},
      {"--find-region", ""},
      {"--find-region"},
      {"--region", "1,2", "a.mp4"},
      {"--output-dir", "", "a.mp4"},
  };
  for (const auto& args : bad) {
    EXPECT_THROW(parse(args), UsageError) << (args.empty() ? "(none)" : args[0]);
  }
}

}  // namespace
}  // namespace subtext::batch
