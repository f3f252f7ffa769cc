/*
 * Turns one arbitrary byte string into four independent checks, of the region, interval, share and
 * command line parsers. A UsageError is a proper answer as long as its message passes
 * check_message. An accepted value must keep its limits, and a region or share must also survive
 * being printed and parsed again. A broken rule ends in fail, whose abort the fuzzer reports as a
 * crash.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "options/options.h"
#include "run/region.h"
#include "options/settings.h"

namespace {

using namespace subtext::batch;

// Gives only the size of the input, which may hold any bytes.
[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "batch options: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// A refusal is one line that echoes at most a short part of what it was given.
void check_message(const UsageError& e, const std::string& input) {
  const std::string message = e.what();
  if (message.empty() || message.find_first_of("\r\n") != std::string::npos) {
    fail("the message is not one line", input);
  }
  // Up to 200 bytes may come back whole, so a short value can be quoted in full.
  if (input.size() > 200 && message.find(input) != std::string::npos) {
    fail("the message echoes a long value whole", input);
  }
}

void check_region(const std::string& input) {
  RegionChoice region;
  try {
    region = parse_region(input);
  } catch (const UsageError& e) {
    check_message(e, input);
    return;
  }
  const auto* numbers = std::get_if<PixelRegion>(&region);
  if (numbers == nullptr) return;
  if (numbers->size() != 4) fail("a region of other than four numbers", input);
  // Printed back, the region reads the same.
  std::string printed;
  // The numbers 36, 292, 598 and 330 become "36,292,598,330". The second parse stands outside the
  // try, so a refusal there escapes and also ends the run.
  for (int64_t n : *numbers) printed += (printed.empty() ? "" : ",") + std::to_string(n);
  const RegionChoice again = parse_region(printed);
  const auto* numbers_again = std::get_if<PixelRegion>(&again);
  if (numbers_again == nullptr || *numbers_again != *numbers) {
    fail("the printed region reads differently", input);
  }
  // Every frame size gets a crop inside it.
  for (const auto& [width, height] : {std::pair{1, 1}, {720, 480}, {1920, 1080}}) {
    const auto rect = subtext::crop_rect(*numbers, width, height);
    if (!rect) fail("no crop for four numbers", input);
    // An empty crop at the edge passes: in a 1x1 frame x = 1 with width 0 gives 1, but with width
    // 1 gives 2 and fails.
    if (rect->x < 0 || rect->y < 0 || rect->width < 0 || rect->height < 0 ||
        rect->x + rect->width > width || rect->y + rect->height > height) {
      fail("the crop leaves the frame", input);
    }
  }
}

void check_every(const std::string& input) {
  double seconds = 0;
  try {
    seconds = parse_every(input);
  } catch (const UsageError& e) {
    check_message(e, input);
    return;
  }
  // 3600 itself passes, 0 does not.
  if (!std::isfinite(seconds) || !(seconds > 0) || seconds > 3600) {
    fail("an interval outside (0, 3600] accepted", input);
  }
}

void check_shard(const std::string& input) {
  Shard shard;
  try {
    shard = parse_shard(input);
  } catch (const UsageError& e) {
    check_message(e, input);
    return;
  }
  // Shares count from 1: 3/3 passes, 0/3 and 4/3 fail.
  if (shard.count < 1 || shard.index < 1 || shard.index > shard.count) {
    fail("a share outside 1..N accepted", input);
  }
  // Printed back, the share reads the same.
  if (!(parse_shard(std::to_string(shard.index) + "/" + std::to_string(shard.count)) == shard)) {
    fail("the printed share reads differently", input);
  }
}

// The input split at NUL bytes is a command line after the program's name.
void check_command_line(const std::string& input) {
  std::vector<std::string> words{"subtext-batch"};
  for (size_t start = 0;;) {
    const size_t end = input.find('\0', start);
    // In the last round end is npos, and substr cuts the huge length to what is left. Empty words
    // are kept: an empty input gives one, and so does a trailing NUL.
    words.push_back(input.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Filled only once words is complete, since a growing vector could move its strings and leave
  // these pointers dangling.
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  CommandLine command;
  try {
    command = parse_command_line(static_cast<int>(argv.size()), argv.data());
  } catch (const UsageError& e) {
    check_message(e, input);
    return;
  }
  if (command.print_and_exit) return;
  const BatchSettings& s = command.settings;
  // --find-region takes its one video and no others; anything else reads at least one.
  if (s.find_region_video) {
    if (s.find_region_video->empty() || !s.videos.empty()) {
      fail("--find-region accepted without its one video", input);
    }
  } else if (s.videos.empty()) {
    fail("a command without a video accepted", input);
  }
  // With --find-region the list of videos is empty, so -o beside it fails here too.
  if (s.output_file && s.videos.size() != 1) fail("-o with several videos accepted", input);
  // 0 is the default: every frame is followed.
  if (!(s.every_s >= 0) || s.every_s > 3600) fail("a bad interval accepted", input);
  // Together the two comparisons also rule out a count below 1.
  if (s.shard.index < 1 || s.shard.index > s.shard.count) fail("a bad share accepted", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_region(input);
  check_every(input);
  check_shard(input);
  check_command_line(input);
  return 0;
}
