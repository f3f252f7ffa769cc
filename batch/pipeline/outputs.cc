#include "pipeline/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

std::map<std::string, std::string> output_paths(const BatchSettings& settings) {
  std::map<std::string, std::string> paths;
  if (settings.output_file) {
    for (const std::string& video : settings.videos) paths[video] = *settings.output_file;
    return paths;
  }
  check_output_dir(settings.output_dir);
  std::map<std::string, std::string> writer_of;  // output file, as the system names it -> video
  for (const std::string& video : settings.videos) {
    const std::string path =
        output_path_for(video, settings.output_dir, extension_of(settings.format));
    const std::string key = std::filesystem::path(path).lexically_normal().string();
    const auto [earlier, fresh] = writer_of.emplace(key, video);
    if (!fresh) {
      throw Error(earlier->second + " and " + video + " would both write " + path);
    }
    paths[video] = path;
  }
  return paths;
}

}  // namespace subtext::batch
