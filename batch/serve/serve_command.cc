#include "serve/serve_command.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/error.h"
#include "engines/ocr_engine.h"
#include "engines/tesseract_reader.h"
#include "options/options.h"
#include "serve/api.h"
#include "serve/server.h"

namespace subtext::batch::serve {
namespace {

// Opens `address` in the desktop's browser when there is a desktop, without waiting for it:
// the opener is a grandchild, so that the server waits for no process but its own copies'.
void open_in_browser(const std::string& address) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      setsid();
      execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

// Ctrl+C, SIGTERM and SIGHUP end the server as before, once the copies made for playing are
// removed: the signals are blocked before any other thread starts (threads inherit the mask)
// and taken by a thread of their own, which cleans up and ends the process by the same signal.
sigset_t block_ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void end_on_signals(Api& api, const sigset_t& signals) {
  std::thread([&api, signals] {
    int received = 0;
    sigwait(&signals, &received);
    api.close_copies();
    signal(received, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    raise(received);
  }).detach();
}

}  // namespace

int serve_command(int argc, const char* const* argv) {
  std::string dir = ".", every = "0.5", languages = "chi";
  BatchSettings settings;
  bool no_open = false;
  CLI::App app(
      "Serves a page on 127.0.0.1 to see the videos in DIR, draw their subtitle bands, read "
      "them, proofread the subtitles and save them beside the video.",
      "subtext-serve");
  app.add_option("dir", dir, "directory of the videos (default: the working directory)")
      ->type_name("DIR");
  app.add_option("--models", settings.models_dir, "directory of the local engine's models")
      ->type_name("DIR");
  app.add_option("--every", every, "sampling interval in seconds of video time (default 0.5)")
      ->type_name("SECONDS");
  app.add_option("--lang", languages,
                 "the languages the page offers first, as for subtext-batch: chi (default), or "
                 "Tesseract's names of installed packs (eng, jpn, kor, ...) joined by +")
      ->type_name("LANGS");
  app.add_flag("--no-open", no_open, "do not open the page in a browser");
  try {
    app.parse(argc, argv);
    settings.every_s = parse_every(every);
    settings.languages = parse_languages(languages);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "subtext-serve: " << e.what() << " (see subtext-serve --help)" << std::endl;
    return 2;
  } catch (const UsageError& e) {
    std::cerr << "subtext-serve: " << e.what() << std::endl;
    return 2;
  }
  try {
    const std::string models =
        settings.models_dir.empty() ? default_models_dir() : settings.models_dir;
    // A missing pack is told now rather than at the first reading the page starts.
    require_tesseract_packs(settings.languages.tesseract);
    auto job = std::make_unique<serve::RunJob>(
        [models](const Languages& languages) { return make_local_engine(models, languages); },
        settings);
    const sigset_t signals = block_ending_signals();
    Api api(dir, std::move(job), models);
    end_on_signals(api, signals);
    Server server(api);
    std::cout << "subtext-serve: serving " << api.root().string() << " at " << server.address()
              << std::endl;
    if (!no_open) open_in_browser(server.address());
    server.run();
  } catch (const subtext::Error& e) {
    std::cerr << "subtext-serve: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "subtext-serve: unexpected failure: " << e.what() << std::endl;
  }
  return 1;
}

}  // namespace subtext::batch::serve
