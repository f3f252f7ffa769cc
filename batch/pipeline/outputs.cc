#include "pipeline/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/error.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch {
namespace {

void check_output_dir(const std::string& dir) {
  const std::string refused = "cannot write into --output-dir " + dir + ": ";
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) throw Error(refused + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) throw Error(refused + "not a directory");
  if (access(dir.c_str(), W_OK | X_OK) != 0) throw Error(refused + std::strerror(errno));
}

}  // namespace

void check_outputs(const BatchSettings& settings, const std::vector<Input>& inputs) {
  if (!settings.output_file) {
    // Videos found in a directory are written into a copy of its folders below --output-dir,
    // which is made as they are; so is --output-dir itself then.
    if (std::any_of(inputs.begin(), inputs.end(),
                    [](const Input& input) { return input.key != input.video; })) {
      std::error_code ignored;
      std::filesystem::create_directories(settings.output_dir, ignored);
    }
    check_output_dir(settings.output_dir);
  }
  std::map<std::string, std::string> writer_of;  // output file, as the system names it -> video
  for (const Input& input : inputs) {
    if (input.output.empty() || input.output == kStandardOutput) continue;
    const std::string key = std::filesystem::path(input.output).lexically_normal().string();
    const auto [earlier, fresh] = writer_of.emplace(key, input.video);
    if (!fresh) {
      throw Error(earlier->second + " and " + input.video + " would both write " + input.output);
    }
  }
}

std::vector<Input> checked_inputs(const BatchSettings& settings) {
  std::vector<Input> inputs = batch_inputs(settings);
  check_outputs(settings, inputs);
  return in_share(std::move(inputs), settings.shard);
}

}  // namespace subtext::batch
