/*
 * Turns the arguments of the program into a CommandLine: either a text to print before exiting
 * (help or version) or filled settings. It works in two steps. CLI11 first writes simple values
 * straight into the settings and the rest into local strings; then parse_command_line sends those
 * strings through the parsers of options.h and checks the rules between options. A refusal at
 * either step leaves as a UsageError. The app refers to the settings and strings it was built
 * with, so they have to outlive it.
 */
#include <CLI/CLI.hpp>
#include <filesystem>

#include "common/one_line.h"
#include "options/settings.h"

namespace subtext::batch {

// Joined to the literal before it at compile time, so SUBTEXT_VERSION has to be a macro that
// expands to a string literal.
const char kVersion[] = "subtext-batch " SUBTEXT_VERSION;

namespace {

// A value one of `names`, checked by CLI11 ("--format: ssa not in {srt,vtt,txt,ass}"); the
// help shows the names through the option's type name instead.
CLI::Validator one_of(std::vector<std::string> names) {
  // The match is exact, upper and lower case included: SRT is refused just as ssa is.
  return CLI::IsMember(std::move(names)).description("");
}

// CLI11's ExistingDirectory, with the way to fill one.
CLI::Validator existing_models_dir() {
  return CLI::Validator(
      [](std::string& dir) {
        // A CLI11 validator accepts a value by returning an empty string and refuses it by
        // returning the error text, so the text of the inner check can be passed on with more
        // added.
        const std::string refused = CLI::ExistingDirectory(dir);
        if (refused.empty()) return refused;
        return refused + "; fetch the models with: bash local_ocr/fetch_models.sh \"" + dir + "\"";
      },
      "");
}

// The options only one engine reads: given with the other, they would be silently ignored.
const char* const kCloudOnly[] = {"--credentials", "--precision"};

// CLI11 checks the shape of the command, the names and the files and directories that must
// exist; values with a grammar of their own go through the parsers of options.h, which tests
// and fuzz targets call alone.
std::unique_ptr<CLI::App> make_app(BatchSettings& s, std::string& engine, std::string& languages,
                                   std::string& precision, std::string& every, std::string& region,
                                   std::string& format, std::string& output_file,
                                   std::string& find_region, std::string& shard) {
  // add_option keeps a reference to its variable and writes to it during the parse only, so an
  // option left out keeps the default that the caller put there.
  auto app = std::make_unique<CLI::App>(
      "Writes the burned-in subtitles of each VIDEO as a time-coded subtitle file.",
      "subtext-batch");
  app->set_version_flag("--version", kVersion);
  // main() takes --serve before this parser: it is told here so that --help shows it.
  app->footer(
      "subtext-batch --serve [DIR] [--models DIR] [--every SECONDS] [--no-open] serves a page "
      "on 127.0.0.1 to see, read, proofread and save the subtitles of the videos in DIR (as "
      "subtext-serve does; subtext-batch --serve --help tells more).");
  // Not required here: --find-region names its one video itself.
  app->add_option("videos", s.videos,
                  "video files to read, or directories to read the videos in (sorted by name)")
      ->type_name("VIDEO...");
  // Unknown names are refused during the parse itself, before parse_engine sees them; --precision
  // and --format work the same way. A new name has to be added both here and in its parser.
  app->add_option("--engine", engine, "local (default; offline) or cloud (the Baidu service)")
      ->type_name("local|cloud")
      ->check(one_of({"local", "cloud"}));
  app->add_option("--models", s.models_dir,
                  "directory of the local engine's models (default: ../share/subtext/models from "
                  "an installed program's folder, else where local_ocr/fetch_models.sh puts "
                  "them)")
      ->type_name("DIR")
      ->check(existing_models_dir());
  app->add_option("--lang", languages,
                  "the subtitles' languages: chi (default; Chinese, and English without "
                  "accents), or Tesseract's names of installed packs (eng, jpn, kor, rus, fra, "
                  "spa, deu, vie, ...) joined by +; with chi, a line read with Chinese "
                  "characters is Chinese and any other is read in the other languages")
      ->type_name("LANGS");
  // The file check runs on a value given on the command line, not on the default, so a missing
  // default file is not refused here.
  app->add_option("--credentials", s.credentials_file,
                  "cloud engine keys: AK=\"...\" and SK=\"...\" on two lines (default "
                  "百度ak和sk.txt in the working directory)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  app->add_option("--precision", precision, "cloud engine: 1 general (default), 2 high precision")
      ->type_name("1|2")
      ->check(one_of({"1", "2"}));
  // Taken as text so that parse_every alone decides the grammar: a double filled by CLI11 would
  // also take 1e3.
  app->add_option("--every", every,
                  "read one sample every SECONDS of video time instead of following every frame "
                  "(the default): cheaper, but a subtitle shown between two samples can be lost "
                  "and starts and ends are placed only to the sample")
      ->type_name("SECONDS");
  app->add_option("--region", region,
                  "subtitle band x1,y1,x2,y2 in pixels, 0 for the whole frame, or auto (the "
                  "default): find every band of subtitles in each video first, or read the "
                  "bottom fifth of the frame when there is none (the cloud engine reads the "
                  "bottom fifth unless told auto)")
      ->type_name("REGION");
  app->add_flag("--exact-times", s.exact_times,
                "follow every frame even when --every is given (what the default does; kept "
                "for older scripts)");
  app->add_option("--format", format,
                  "srt (default), vtt, txt, or ass (each subtitle in its place)")
      ->type_name("FORMAT")
      ->check(one_of({"srt", "vtt", "txt", "ass"}));
  // Kept in a variable so that --output-dir can exclude it below. CLI11 then refuses the two
  // together, in whichever order they are given.
  CLI::Option* output = app->add_option("-o,--output", output_file,
                                        "output file (one video only; - for standard output)")
                            ->type_name("FILE");
  // Not an existing directory: one for the folders of a directory of videos is made before
  // the first video is read (check_outputs).
  app->add_option("--output-dir", s.output_dir,
                  "directory for <video name>.<format> (default: the working directory)")
      ->type_name("DIR")
      ->excludes(output);
  app->add_flag("-q,--quiet", s.quiet, "no progress line and no summary");
  app->add_flag("--preview", s.preview, "show the frames read in a window; q ends a video");
  // Kept so that --find-region-image can need it: an image name without --find-region is an error
  // of the parse.
  CLI::Option* find_only =
      app->add_option("--find-region", find_region,
                      "only find the subtitle bands of VIDEO: print each as x1,y1,x2,y2 on a line "
                      "and draw them on one of its frames")
          ->type_name("VIDEO");
  app->add_option("--find-region-image", s.find_region_image,
                  "where --find-region draws the bands (default: <video name>.region.png in the "
                  "working directory)")
      ->type_name("FILE")
      ->needs(find_only);
  app->add_flag("--recursive", s.recursive, "read the videos in the subfolders of a directory too");
  app->add_flag("--resume", s.resume,
                "continue an interrupted video from the state file beside its output");
  app->add_flag("--skip-existing", s.skip_existing,
                "leave a video whose output exists and is complete (no state file beside it)");
  app->add_option("--report", s.report,
                  "append one JSON line per video to FILE (input, output, status, subtitles, "
                  "seconds, error) as each ends")
      ->type_name("FILE");
  app->add_option("--shard", shard,
                  "read only the K-th of N shares of the videos, chosen by a hash of each "
                  "video's path below the directory given (or as given)")
      ->type_name("K/N");
  return app;
}

}  // namespace

// The engine is settled first because later steps depend on it: which options are allowed, which
// languages, and which region is read by default.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine result;
  BatchSettings& s = result.settings;
  // The strings with a default go through the same parsers as given values do. The others start
  // empty, and every, region and shard are parsed only when their option was given, since their
  // parsers refuse an empty text.
  std::string engine = "local", languages = "chi", precision = "1", every, region;
  std::string format = "srt", output_file, find_region, shard;
  auto app = make_app(s, engine, languages, precision, every, region, format, output_file,
                      find_region, shard);
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports --help and --version by throwing, and both types derive from ParseError. Their
    // handlers have to stay above the general one, or asking for help would end as a UsageError.
    // Returning here also skips the checks below, so --help needs no video.
    result.print_and_exit = app->help();
    return result;
  } catch (const CLI::CallForVersion&) {
    result.print_and_exit = std::string(kVersion) + "\n";
    return result;
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    // A CLI11 message may run over several lines; the first is kept, as a UsageError carries one
    // line.
    if (const size_t newline = message.find('\n'); newline != std::string::npos) {
      message.resize(newline);
    }
    throw UsageError(one_line(message, 200));
  }
  s.engine = parse_engine(engine);
  if (s.engine == EngineKind::local) {
    for (const char* name : kCloudOnly) {
      // What counts is that the option was given, not its value: --precision 1 with the local
      // engine is refused although 1 is the default.
      if (app->count(name) > 0) throw UsageError(std::string(name) + " is for --engine cloud only");
    }
  }
  s.languages = parse_languages(languages);
  // Here the value counts, not whether the option was given: --engine cloud --lang chi passes
  // because chi equals the default Languages, while --lang eng is refused.
  if (s.engine == EngineKind::cloud && !(s.languages == Languages{})) {
    throw UsageError("--lang is for the local engine only; the cloud engine reads Chinese");
  }
  s.precision = parse_precision(precision);
  if (app->count("--every") > 0) s.every_s = parse_every(every);
  // A region given is used with either engine. Without one, the cloud engine gets the bottom fifth
  // and the local engine keeps the default already in the settings.
  if (app->count("--region") > 0) {
    s.region = parse_region(region);
  } else if (s.engine == EngineKind::cloud) {
    // The search runs the local engine's detection model; the cloud engine is used where that
    // is not wanted, so it reads the bottom fifth unless told --region auto.
    s.region = BottomFifth{};
  }
  // Tested by count, because an empty name must be told from an option left out: --find-region ""
  // gets its own message instead of the one about missing videos.
  if (app->count("--find-region") > 0) {
    if (find_region.empty()) throw UsageError("--find-region: the video name is empty");
    if (!s.videos.empty()) throw UsageError("--find-region takes its one video and no others");
    // The video goes here and s.videos stays empty, so a caller tells this mode by
    // find_region_video being set.
    s.find_region_video = find_region;
  } else if (s.videos.empty()) {
    throw UsageError("videos is required: give one or more VIDEO files, or --find-region VIDEO");
  }
  s.format = parse_format(format);
  if (!output_file.empty()) {
    // With --find-region the list is empty, so -o is refused there too. A directory counts as one
    // entry and passes this test, which is why it is looked for next.
    if (s.videos.size() != 1) throw UsageError("-o names one file, so it takes one video only");
    // The overload with an error code does not throw: a path that is missing or can't be examined
    // counts as no directory and passes on from here.
    std::error_code error;
    if (std::filesystem::is_directory(s.videos[0], error)) {
      throw UsageError("-o names one file, so it takes one video, not the directory " +
                       one_line(s.videos[0], 80));
    }
    s.output_file = output_file;
    // Standard output keeps no state file beside it to resume from.
    if (output_file == "-" && s.resume) throw UsageError("--resume needs an output file, not -o -");
  }
  if (app->count("--shard") > 0) s.shard = parse_shard(shard);
  // s.report is empty both when --report is left out and when it is given an empty name; the count
  // tells the two apart.
  if (app->count("--report") > 0 && s.report.empty()) {
    throw UsageError("--report: the file name is empty");
  }
  // No count is needed here: the default is the working directory, so an empty name can only have
  // been given.
  if (s.output_dir.empty()) throw UsageError("--output-dir: the directory name is empty");
  return result;
}

}  // namespace subtext::batch
