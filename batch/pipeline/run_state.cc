/*
 * Records each reading of a video in a state file and, on resume, hands the recorded readings back
 * instead of asking the engine again. state_key describes the video and the settings; load accepts
 * a file only if its first line agrees with that key, then collects the readings. read must be
 * given the pictures in the same order as in the earlier run: it replays while recorded readings
 * last, gives the engine its memory back, and from then on reads and appends. The file outlives
 * the object until remove is called.
 */
#include "pipeline/run_state.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/error.h"
#include "common/file_bytes.h"
#include "common/secrets.h"

namespace subtext::batch {
namespace {

constexpr size_t kHeadBytes = 1 << 20;
constexpr char kMarker[] = "subtext-batch state";
constexpr char kStartAgain[] = "; remove it, or run without --resume, to start the video again";

// The SHA-256 of at most the first kHeadBytes of the file, in hex, and the file's size.
std::pair<std::string, int64_t> head_hash(const std::string& video) {
  const int fd = open(video.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(std::strerror(errno));
  struct stat info {};
  std::string head(kHeadBytes, '\0');
  size_t got = 0;
  bool ok = fstat(fd, &info) == 0;
  // A read may return less than was asked for, so it is repeated until the buffer is full. End of
  // file leaves ok set, and a shorter video is hashed over the bytes it has.
  while (ok && got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // close may change errno, so the cause of a failed fstat or read is saved first.
  const int saved = errno;
  ::close(fd);
  if (!ok) throw Error(std::strerror(saved));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(head.data(), got, digest, &length, EVP_sha256(), nullptr);
  return {hex_of(digest, length), static_cast<int64_t>(info.st_size)};
}

// Enough of a picture to tell that a replayed run reads the pictures it read before.
nlohmann::json fingerprint(const cv::Mat& picture) {
  const cv::Scalar mean = cv::mean(picture);
  // Divides by the colour channels, leaving out a fourth: means of 10, 20 and 40 give 70 / 3, kept
  // as 23.33.
  const double average =
      (mean[0] + mean[1] + mean[2]) / std::max(1, std::min(3, picture.channels()));
  return {picture.cols, picture.rows, std::round(average * 100) / 100};
}

// The size must agree exactly, the mean to within 1: 23.33 matches 24.20 but not 24.40. An entry
// of the wrong shape counts as another picture.
bool same_picture(const nlohmann::json& a, const nlohmann::json& b) {
  try {
    return a.at(0) == b.at(0) && a.at(1) == b.at(1) &&
           std::abs(a.at(2).get<double>() - b.at(2).get<double>()) < 1.0;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string dumped(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first setting that differs, as "every: 1 here 0.5".
std::string first_difference(const nlohmann::json& file, const nlohmann::json& run) {
  for (const auto& [name, value] : run.items()) {
    if (!file.contains(name) || file[name] != value) {
      return name + ": " + (file.contains(name) ? dumped(file[name]) : "none") + " there, " +
             dumped(value) + " here";
    }
  }
  // Reached when all of this run's settings agree and the file has one more, such as a "lang" that
  // this run leaves out.
  for (const auto& [name, value] : file.items()) {
    if (!run.contains(name)) return name + ": " + dumped(value) + " there, none here";
  }
  return "settings this version does not know";
}

}  // namespace

// Throws Error when the video cannot be opened or read.
nlohmann::json state_key(const std::string& video, const BatchSettings& s) {
  const auto [hash, size] = head_hash(video);
  std::string name = video;
  if (const size_t slash = name.find_last_of('/'); slash != std::string::npos) {
    // The folder is left out, so a video moved elsewhere under the same name can still be resumed.
    name = name.substr(slash + 1);
  }
  nlohmann::json settings = {
      {"every", s.every_s}, {"region", region_text(s.region)}, {"exact_times", s.exact_times}};
  if (s.engine == EngineKind::cloud) {
    settings["engine"] = "cloud";
    settings["precision"] = s.precision;
  } else {
    settings["engine"] = "local";
    // The default folder is written out, so naming that same folder in the settings gives an equal
    // key.
    settings["models"] = s.models_dir.empty() ? default_models_dir() : s.models_dir;
    // Only other languages are named, so that state files of Chinese runs written before
    // there was a choice still resume.
    if (!(s.languages == Languages{})) settings["lang"] = languages_text(s.languages);
  }
  const nlohmann::json key = {{kMarker, 1},
                              {"version", std::string(kVersion)},
                              {"input", {{"name", name}, {"size", size}, {"head_sha256", hash}}},
                              {"settings", settings}};
  // The key as the file will hold it: a name that is not UTF-8 is written with its bad bytes
  // replaced, and must compare equal to itself when read back.
  return nlohmann::json::parse(dumped(key));
}

std::string state_path_for(const std::string& output) {
  // Standard output has no state file: with an empty path load, append and remove do nothing.
  return output == "-" ? "" : output + ".state";
}

RunState::RunState(OcrEngine& engine, std::string path, nlohmann::json key, bool resume)
    : engine_(engine), path_(std::move(path)), key_(std::move(key)) {
  if (resume) load(key_);
}

// Closes the file but leaves it in place, since a later run may resume from it.
RunState::~RunState() {
  if (fd_ >= 0) ::close(fd_);
}

void RunState::load(const nlohmann::json& key) {
  if (path_.empty()) return;
  std::string why;
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0 && errno == ENOENT) return;  // nothing to resume
  const std::optional<std::string> bytes = read_file_bytes(path_, &why);
  if (!bytes) throw Error("the state file " + path_ + " cannot be read: " + why);
  if (bytes->empty()) return;  // cut off before its first line: nothing was read
  const std::string not_ours = "the state file " + path_ + " is not one subtext-batch writes";
  size_t start = 0;
  for (size_t number = 1;; ++number) {
    const size_t end = bytes->find('\n', start);
    if (end == std::string::npos) break;  // a line cut off by a kill: dropped
    nlohmann::json line;
    try {
      line = nlohmann::json::parse(bytes->begin() + start, bytes->begin() + end);
    } catch (const nlohmann::json::exception&) {
      throw Error(not_ours + " (line " + std::to_string(number) + " is not JSON)" + kStartAgain);
    }
    start = end + 1;
    // The first line is the key. Version, video and settings are compared in that order, and the
    // first mismatch decides the message.
    if (number == 1) {
      if (!line.is_object() || !line.contains(kMarker)) throw Error(not_ours + kStartAgain);
      if (line.value("version", "") != key.at("version")) {
        throw Error("the state file " + path_ + " was written by " +
                    dumped(line.value("version", nlohmann::json("another version"))) +
                    ", not by this " + kVersion + kStartAgain);
      }
      if (line.value("input", nlohmann::json()) != key.at("input")) {
        throw Error("the state file " + path_ + " belongs to another video (" +
                    dumped(line.value("input", nlohmann::json())) + ")" + kStartAgain);
      }
      const nlohmann::json settings = line.value("settings", nlohmann::json::object());
      if (settings != key.at("settings")) {
        throw Error("the state file " + path_ + " was made with other settings (" +
                    first_difference(settings, key.at("settings")) + ")" + kStartAgain);
      }
      continue;
    }
    if (!line.is_object()) throw Error(not_ours + kStartAgain);
    // The line from note_stop carries no reading and is passed over, though its bytes are kept.
    if (!line.contains("lines")) continue;  // how far a run got
    try {
      Reading reading;
      // A null leaves lines unset, so read gives back "no value" as the engine did, distinct from
      // an empty list.
      if (!line["lines"].is_null()) reading.lines = line["lines"].get<std::vector<std::string>>();
      reading.picture = line.at("picture");
      reading.memory.text = line.value("memory", "");
      reading.memory.pictures = line.value("pictures", std::vector<size_t>());
      restored_.push_back(std::move(reading));
    } catch (const nlohmann::json::exception&) {
      throw Error(not_ours + " (line " + std::to_string(number) + ")" + kStartAgain);
    }
  }
  if (start == 0) throw Error(not_ours + kStartAgain);
  // Counts whole lines only: a key of 300 bytes, a reading of 90 and a cut-off line of 40 give
  // 390, and append later shortens the file to that.
  kept_bytes_ = start;
}

std::optional<std::vector<std::string>> RunState::read(const cv::Mat& picture) {
  if (replayed_ < restored_.size()) {
    const Reading& reading = restored_[replayed_];
    if (!same_picture(reading.picture, fingerprint(picture))) {
      throw Error("the state file " + path_ + " does not match the video: its reading " +
                  std::to_string(replayed_ + 1) + " was of another picture" + kStartAgain);
    }
    // Only the memory after the last recorded reading matters, as the engine goes on from there.
    // It names pictures by their index from 0, and the file does not hold their pixels, so they
    // are copied as they come by again: for indices 4 and 7, the fifth and eighth pictures.
    const Memory& last = restored_.back().memory;
    if (std::find(last.pictures.begin(), last.pictures.end(), replayed_) != last.pictures.end()) {
      kept_[replayed_] = picture.clone();
    }
    ++replayed_;
    // By now every picture the memory names has gone by, and the engine has its memory back before
    // it reads the next new one.
    if (replayed_ == restored_.size() && !last.text.empty()) {
      engine_.recall(last, kept_);
      kept_.clear();
    }
    return reading.lines;
  }
  // The engine comes first: if it throws, nothing is recorded and a resumed run reads this picture
  // anew. Its memory is taken afterwards, as it stands with this reading included.
  std::optional<std::vector<std::string>> lines = engine_.read(picture);
  const Memory memory = engine_.memory();
  append({{"lines", lines ? nlohmann::json(*lines) : nlohmann::json()},
          {"picture", fingerprint(picture)},
          {"memory", memory.text},
          {"pictures", memory.pictures}});
  return lines;
}

void RunState::note_stop(double reached_ms) {
  // Rounds to whole milliseconds: 12345.6 becomes 12.346.
  append({{"stopped_at_s", std::round(reached_ms) / 1000}});
}

void RunState::append(const nlohmann::json& line) {
  if (path_.empty()) return;
  std::string text = dumped(line) + "\n";
  if (fd_ < 0) {
    // No kept bytes means a run without resume, or one that found the file missing or empty.
    if (kept_bytes_ == 0) {
      // A new state file starts whole, with its key, and as the outputs are written (the same
      // mode, through links); the readings are appended to it.
      write_whole_file(path_, dumped(key_) + "\n" + text);
      // The line went in together with the key, so the loop below must not write it a second time.
      text.clear();
    }
    // No O_CREAT: the file exists by now, either just written or loaded earlier. With O_APPEND
    // writing goes on from the end that ftruncate sets.
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) throw Error("cannot write the state file " + path_ + ": " + std::strerror(errno));
    // The readings of an old file go on after its last whole line.
    if (kept_bytes_ > 0 && ftruncate(fd_, static_cast<off_t>(kept_bytes_)) != 0) {
      throw Error("cannot write the state file " + path_ + ": " + std::strerror(errno));
    }
  }
  // One write a line: a kill cuts off at most the line being written.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("cannot write the state file " + path_ + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

void RunState::remove() {
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor from closing the descriptor again.
  fd_ = -1;
  if (path_.empty()) return;
  // A file that is already gone, or was never made, is no error.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    throw Error("cannot remove the state file " + path_ + ": " + std::strerror(errno));
  }
}

}  // namespace subtext::batch
