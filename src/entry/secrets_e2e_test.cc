/*
 * Starts the program once per failure scenario and searches its output and written files for the
 * API key, the secret key and the access token. A local service plays each scenario by returning
 * one fixed reply to the token request and another to the rest. Many of the replies carry the
 * secrets themselves, so a program that quoted a reply or a redirect target in its messages would
 * be caught.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fake_ocr_service.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

using testing::ProcessResult;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Distinctive texts, so that a match in the output can only be the secret itself.
const std::string kApiKey = "myApiKey123";
const std::string kSecretKey = "mySecretKey456";
const std::string kToken = "tok-SECRET-789";

ScriptedReply redirect_to(const std::string& location) {
  return {302, "", "text/plain", {{"Location", location}}};
}

// Everything the program wrote into its working directory, except the credentials file the
// user put there.
std::string files_written(const std::string& dir) {
  std::string all;
  DIR* listing = opendir(dir.c_str());
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "百度ak和sk.txt") continue;
    // Only regular files directly in the directory are read. Their contents are joined in listing
    // order, which does not matter for a plain text search.
    if (entry->d_type == DT_REG) all += testing::read_file(dir + "/" + name);
  }
  closedir(listing);
  return all;
}

// `run_stops` tells whether a non-zero exit code is expected, and `env_changes` is laid over the
// usual test environment. Cases that fail at the token leave `recognition` empty, since the run
// should not get that far.
struct SecretCase {
  const char* name;
  ScriptedReply token;
  ScriptedReply recognition;
  bool run_stops;
  std::map<std::string, std::string> env_changes;
};

// Runs the real program through the ways a run can fail or be refused, and looks for the
// keys and the token in everything it printed and wrote. The confirmation line shows the API
// key by design, so only standard error and the files are searched for it.
TEST(Secrets, NeverShownOrWrittenWhateverGoesWrong) {
  testing::LoopbackService loopback;
  const std::string self = "https://" + loopback.host();
  // Put into the redirect targets, so an error message that repeated the address would show both
  // secrets.
  const std::string token_query = "?access_token=" + kToken + "&client_secret=" + kSecretKey;
  // The reply cut short announces 1000 bytes but supplies only the opening of a JSON object. The
  // refusal at the end is the one case where the run must finish with exit code 0, although the
  // reply names all three secrets.
  const SecretCase cases[] = {
      {"token refused", {401, R"({"error":"invalid_client"})"}, {}, true},
      {"token reply without token", {200, R"({"error_description":"x"})"}, {}, true},
      {"token request redirected to http",
       redirect_to("http://127.0.0.1:1/t" + token_query),
       {},
       true},
      {"reply not JSON", testing::token_reply(kToken), {200, "not json " + kToken}, true},
      {"recognition redirected to http", testing::token_reply(kToken),
       redirect_to("http://127.0.0.1:1/r" + token_query), true},
      {"recognition redirect loop", testing::token_reply(kToken),
       redirect_to(self + "/rest/2.0/ocr/v1/general_basic" + token_query), true},
      {"reply cut short",
       testing::token_reply(kToken),
       {200,
        "",
        "application/json",
        {},
        0,
        testing::StreamedBody{
            1000,
            [](size_t offset) { return offset == 0 ? std::string("{\"words_result\":") : ""; }}},
       true},
      {"no display",
       testing::token_reply(kToken),
       testing::words_reply({"x"}),
       true,
       {{"DISPLAY", ":987"}}},
      {"refusal echoing the secrets",
       testing::token_reply(kToken),
       {200, nlohmann::json{{"error_code", 110},
                            {"error_msg", "token " + kToken + " of " + kApiKey + "/" + kSecretKey +
                                              " is invalid"}}
                 .dump()},
       false},
  };

  for (const auto& c : cases) {
    testing::TempDir dir, runtime;
    testing::write_file(dir.file("百度ak和sk.txt"),
                        "AK=\"" + kApiKey + "\"\nSK=\"" + kSecretKey + "\"\n");
    testing::write_test_video(dir.file("下载.mp4"), 130);
    // Set anew for each case because it refers to the loop's `c`; the program it serves has ended
    // before the loop moves on.
    loopback.service().set_handler([&](const RecordedRequest& request) {
      return request.path == "/oauth/2.0/token" ? c.token : c.recognition;
    });
    auto env = testing::program_environment(loopback);
    env["XDG_RUNTIME_DIR"] = runtime.path();
    // Applied last so that a case can override the defaults, as the one without a display does.
    for (const auto& [key, value] : c.env_changes) env[key] = value;

    ProcessResult r = testing::run_process(SUBTEXT_LOOPBACK_EXE, dir.path(), "1\n\n\n\n\n", env);
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exit_code != 0, c.run_stops) << c.name << ": " << r.err;
    // One line is required even where the run goes on to a normal end, so a refusal by the service
    // must be reported too, without its secrets.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    const std::string written = files_written(dir.path());
    for (const std::string& secret : {kSecretKey, kToken}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << c.name << ": " << r.out;
    }
    for (const std::string& secret : {kApiKey, kSecretKey, kToken}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(written.find(secret), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace subtext
