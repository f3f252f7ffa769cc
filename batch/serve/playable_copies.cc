#include "serve/playable_copies.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/error.h"

namespace subtext::batch::serve {
namespace fs = std::filesystem;

// One copy: the ffmpeg process making it, then what came of it; guarded by the owner's mutex.
struct PlayableCopies::Copy {
  PlaybackPlan plan;
  MediaStreams streams;
  fs::file_time_type modified;
  uintmax_t size = 0;
  fs::path part;            // written by ffmpeg
  fs::path file;            // a second name of the part, once whole
  FragmentIndex fragments;  // of the part, as far as it is read
  fs::path progress;        // ffmpeg's -progress lines
  fs::path log;             // its error stream
  pid_t pid = 0;
  bool done = false;
  std::string error;
};

namespace {

// The arguments that make `plan`'s copy of `video` (holding `streams`) at `out`, telling progress
// into `progress`.
std::vector<std::string> ffmpeg_arguments(const fs::path& video, const MediaStreams& streams,
                                          const PlaybackPlan& plan, const fs::path& out,
                                          const fs::path& progress) {
  std::vector<std::string> args = {
      "ffmpeg",  "-nostdin", "-hide_banner",           "-loglevel", "error", "-y",   "-fflags",
      "+genpts", "-i",       "file:" + video.string(), "-map",      "0:v:0", "-map", "0:a:0?",
      "-sn",     "-dn"};
  if (plan.how == Playback::kRemux) {
    args.insert(args.end(), {"-c:v", "copy"});
  } else {
    // The page shows the picture at most about 900 pixels wide: 720 lines are plenty, and
    // cost far less to encode than a 1080p or 4K original. A key frame each 2 s starts a
    // fragment the player can start at: a seek lands at most 2 s early.
    args.insert(args.end(),
                {"-vf", "scale=-2:'min(720,ih)'", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                 "23", "-pix_fmt", "yuv420p", "-force_key_frames", "expr:gte(t,n_forced*2)"});
  }
  if (plan.copy_audio) {
    args.insert(args.end(), {"-c:a", "copy"});
    // AAC from MPEG-TS comes with ADTS headers, which MP4 keeps in its track header instead.
    if (plan.container == "mp4" && streams.audio == "aac") {
      args.insert(args.end(), {"-bsf:a", "aac_adtstoasc"});
    }
  } else if (plan.container == "webm") {
    args.insert(args.end(), {"-c:a", "libopus", "-b:a", "96k"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
  }
  // Fragments from each key frame on, with the track headers first, play while the rest is
  // written (the page feeds them to Media Source Extensions as they come). The headers wait for
  // the first fragment, whose packets carry what a copied H.264 stream's header needs.
  if (plan.container == "mp4") {
    args.insert(args.end(),
                {"-movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof"});
  }
  args.insert(args.end(), {"-f", plan.container, "-progress", "file:" + progress.string(),
                           "file:" + out.string()});
  return args;
}

// Starts ffmpeg with `args`, its error stream into `log`; -1 when no process can be made. It is
// killed when the thread that calls this ends, so that thread waits for it.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The last line ffmpeg wrote to its error stream, or `otherwise`.
std::string last_line(const fs::path& log, const std::string& otherwise) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? otherwise : last;
}

// Seconds of the copy made, from the last out_time_us line of ffmpeg's progress file.
double seconds_made(const fs::path& progress) {
  std::ifstream in(progress);
  std::string line;
  double seconds = 0;
  while (std::getline(in, line)) {
    if (line.rfind("out_time_us=", 0) == 0) seconds = std::atof(line.c_str() + 12) / 1e6;
  }
  return seconds;
}

// The folder temporary files go to.
fs::path temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

constexpr char kFolderPrefix[] = "subtext-serve-";
constexpr char kOwnerFile[] = "owner";  // the process id of the server that made the folder

// Whether process `pid` still runs (one of another user's counts as running).
bool running(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

PlayableCopies::PlayableCopies() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp_root(), error)) {
    const fs::path folder = entry.path();
    struct stat about {};
    if (folder.filename().string().rfind(kFolderPrefix, 0) != 0 ||
        lstat(folder.c_str(), &about) != 0 || !S_ISDIR(about.st_mode) || about.st_uid != getuid()) {
      continue;
    }
    pid_t owner = 0;
    if (!(std::ifstream(folder / kOwnerFile) >> owner) || running(owner)) continue;
    fs::remove_all(folder, error);
  }
}

PlayableCopies::~PlayableCopies() { close(); }

Playable PlayableCopies::playable(const fs::path& video) {
  std::error_code error;
  const auto modified = fs::last_write_time(video, error);
  const uintmax_t size = fs::file_size(video, error);
  std::shared_ptr<Copy> copy;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    auto it = copies_.find(video);
    if (it != copies_.end() && it->second->modified == modified && it->second->size == size) {
      copy = it->second;
    }
  }
  if (!copy) {
    const MediaStreams streams = probe_streams(video);
    const PlaybackPlan plan = plan_playback(video.extension().string(), streams);
    if (plan.how == Playback::kDirect) return {plan, true, 1, video, ""};
    copy = start_copy(video, streams, plan);
    copy->modified = modified;
    copy->size = size;
  }
  std::lock_guard<std::mutex> lock(*mutex_);
  Playable state{copy->plan, copy->done && copy->error.empty(), 0, {}, copy->error};
  state.seconds = copy->streams.seconds;
  if (copy->plan.container == "mp4" && copy->error.empty()) {
    // Reads on only as far as ffmpeg wrote since the last call: a few small reads.
    index_fragments(copy->part, copy->fragments);
    state.growing = copy->part;
    state.fragments = copy->fragments;
  }
  if (state.ready) {
    state.file = copy->file;
    state.fraction = 1;
  } else if (copy->streams.seconds > 0) {
    state.fraction = std::min(0.99, seconds_made(copy->progress) / copy->streams.seconds);
  }
  return state;
}

std::shared_ptr<PlayableCopies::Copy> PlayableCopies::start_copy(const fs::path& video,
                                                                 const MediaStreams& streams,
                                                                 const PlaybackPlan& plan) {
  std::lock_guard<std::mutex> lock(*mutex_);
  auto it = copies_.find(video);
  if (it != copies_.end() && !it->second->done) return it->second;  // another request started it
  if (folder_.empty()) {
    std::string pattern = (temp_root() / kFolderPrefix).string() + "XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw Error("cannot make a folder for playable copies in " + temp_root().string());
    folder_ = pattern;
    // Tells the next server whether this one still runs, should it be killed outright.
    std::ofstream(folder_ / kOwnerFile) << getpid() << '\n';
  }
  auto copy = std::make_shared<Copy>();
  copy->plan = plan;
  copy->streams = streams;
  const std::string stem = std::to_string(++made_);
  copy->part = folder_ / (stem + ".part." + plan.container);
  copy->file = folder_ / (stem + "." + plan.container);
  copy->progress = folder_ / (stem + ".progress");
  copy->log = folder_ / (stem + ".log");
  copies_[video] = copy;
  const std::string name = video.filename().string();
  // The thread that starts ffmpeg waits for it: a process the system kills when its parent
  // thread ends (the server killed outright) must not have a request's thread for parent.
  std::thread([guard = mutex_, copy, name,
               args = ffmpeg_arguments(video, streams, plan, copy->part, copy->progress)] {
    pid_t pid = -1;
    {
      std::lock_guard<std::mutex> lock(*guard);
      if (!copy->done) pid = spawn(args, copy->log);  // done already: closed meanwhile
      copy->pid = std::max<pid_t>(pid, 0);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(*guard);
    if (copy->done) return;
    copy->pid = 0;
    copy->done = true;
    std::error_code error;
    if (pid < 0) {
      copy->error = "cannot start ffmpeg to make a copy of " + name + " the browser plays";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      copy->error = "playing " + name + " here needs the ffmpeg program (apt install ffmpeg)";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      copy->error = "cannot make a copy of " + name +
                    " the browser plays: " + last_line(copy->log, "ffmpeg failed");
    } else if (fs::create_hard_link(copy->part, copy->file, error); error) {
      copy->error = "cannot make a copy of " + name + " the browser plays: " + error.message();
    }
  }).detach();
  return copy;
}

void PlayableCopies::close() {
  std::lock_guard<std::mutex> lock(*mutex_);
  for (const auto& [video, copy] : copies_) {
    if (copy->pid > 0) kill(copy->pid, SIGKILL);
    if (!copy->done) copy->error = "the server is ending";
    copy->done = true;
  }
  copies_.clear();
  if (!folder_.empty()) {
    std::error_code error;
    fs::remove_all(folder_, error);
    folder_.clear();
  }
}

}  // namespace subtext::batch::serve
