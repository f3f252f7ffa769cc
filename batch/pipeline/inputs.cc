/*
 * Turns the paths of the command line into the list of videos to read, each with its key, output
 * path or error. batch_inputs passes a file through and expands a directory with videos_below,
 * which filters names through hidden and is_video_name. in_share then thins that list by shard_of,
 * which looks at the key alone. Nothing here opens a video, and a directory that cannot be listed
 * becomes an entry with an error instead of an exception.
 */
#include "pipeline/inputs.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "subtitles/subtitle_file.h"

namespace subtext::batch {
namespace fs = std::filesystem;
namespace {

bool hidden(const fs::path& name) {
  const std::string text = name.filename().string();
  return !text.empty() && text[0] == '.';
}

// The video files below `root`, as paths relative to it, sorted.
std::vector<std::string> videos_below(const std::string& root, bool recursive,
                                      std::error_code& error) {
  // An entry whose type cannot be read is passed over, while a failure of the iteration itself
  // ends the loop and reaches the caller through `error`.
  std::vector<std::string> found;
  const auto options = fs::directory_options::skip_permission_denied;
  auto take = [&](const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && is_video_name(entry.path().filename().string())) {
      found.push_back(entry.path().lexically_relative(root).generic_string());
    }
  };
  if (recursive) {
    fs::recursive_directory_iterator it(root, options, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (hidden(it->path())) {
        std::error_code ignored;
        // Skipping the entry alone is not enough: the next increment would still descend into the
        // hidden directory.
        if (it->is_directory(ignored)) it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    fs::directory_iterator it(root, options, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (!hidden(it->path())) take(*it);
    }
  }
  // Directory iteration has no defined order, so sorting is what makes the list repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// Leaves "." out and doubles no slash: "lib" and "lib/" both give "lib/a.mkv".
std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

bool is_video_name(const std::string& name) {
  static const std::set<std::string> kExtensions = {
      "3gp", "asf", "avi", "flv", "m2ts", "m4v",  "mkv", "mov", "mp4",  "mpeg",
      "mpg", "mts", "mxf", "ogv", "rm",   "rmvb", "ts",  "vob", "webm", "wmv"};
  // The last dot counts, so "c.d.webm" is a video; a dot in first place starts a hidden name, not
  // an extension.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kExtensions.count(extension) > 0;
}

int64_t shard_of(const std::string& key, int64_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  uint64_t value = 0;
  // The first eight digest bytes, most significant first, fill the 64 bits exactly. The remainder
  // is taken unsigned, so it cannot be negative and the share lies in 1 to count; count must be at
  // least 1.
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return static_cast<int64_t>(value % static_cast<uint64_t>(count)) + 1;
}

std::vector<Input> batch_inputs(const BatchSettings& s) {
  const std::string extension = extension_of(s.format);
  std::vector<Input> inputs;
  for (const std::string& given : s.videos) {
    std::error_code error;
    // A path that does not exist is no directory either, so it is kept here as a file without an
    // error.
    if (!fs::is_directory(given, error)) {
      Input input{given, given, "", ""};
      input.output =
          s.output_file ? *s.output_file : output_path_for(given, s.output_dir, extension);
      inputs.push_back(std::move(input));
      continue;
    }
    const std::vector<std::string> found = videos_below(given, s.recursive, error);
    if (error || found.empty()) {
      inputs.push_back({given, given, "",
                        error ? "cannot be read: " + error.message()
                              : std::string("holds no video files") +
                                    (s.recursive ? "" : " (--recursive reads its subfolders)")});
      continue;
    }
    for (const std::string& relative : found) {
      // For "s1/deep/d.webm" and output directory "out" this is "s1/deep", which puts the output
      // below "out/s1/deep".
      const std::string folder = fs::path(relative).parent_path().generic_string();
      inputs.push_back({joined(given, relative), relative,
                        output_path_for(relative, joined(s.output_dir, folder), extension), ""});
    }
  }
  return inputs;
}

std::vector<Input> in_share(std::vector<Input> inputs, const Shard& shard) {
  std::vector<Input> kept;
  for (Input& input : inputs) {
    if (input.error.empty() && shard.count > 1 && shard_of(input.key, shard.count) != shard.index) {
      continue;
    }
    kept.push_back(std::move(input));
  }
  return kept;
}

}  // namespace subtext::batch
