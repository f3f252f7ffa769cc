// The service under more recognitions than its reader keeps up with: requests that need no
// reader are answered at once, and recognitions beyond those allowed to wait are refused at
// once with the cloud service's rate error, which its clients retry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ocr/https_client.h"
#include "ocr/web_encoding.h"
#include "test_support.h"

namespace subtext::local_ocr::testing {
namespace {

using nlohmann::json;

// A reader that holds every picture until the test opens it, counting how many it holds at
// once.
class Gate {
 public:
  std::vector<std::string> read(const cv::Mat&) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    most_at_once_ = std::max(most_at_once_, ++inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    return {"好"};
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits at most `seconds` for the reader to have been entered `count` times.
  bool entered(int count, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return entered_ >= count; });
  }
  int most_at_once() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_at_once_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int entered_ = 0, inside_ = 0, most_at_once_ = 0;
};

TEST(QueueTest, TokensAreAnsweredWhileTheReaderIsBusyAndExtraRecognitionsAreRefused) {
  Gate gate;
  constexpr size_t kWaiting = 2;
  RunningService service(
      10, [&gate](const cv::Mat& m) { return gate.read(m); }, kWaiting);
  // Whatever fails below, the gate opens, so that no thread stays blocked.
  struct Opener {
    Gate& gate;
    ~Opener() { gate.open(); }
  } opener{gate};
  const HttpsTimeouts patience{5'000, 20'000};
  HttpsClient client(service.ca_file(), patience);
  const std::string token_query =
      "/oauth/2.0/token?grant_type=client_credentials&client_id=" + kClientId +
      "&client_secret=" + kClientSecret;
  const HttpReply grant = client.get(service.url(token_query));
  ASSERT_TRUE(grant.ok) << grant.error;
  const std::string token = json::parse(grant.body).at("access_token");
  const std::string recognition =
      service.url("/rest/2.0/ocr/v1/general_basic?access_token=" + token);
  const std::string body =
      "image=" +
      url_escape(base64_encode(png_bytes(cv::Mat(40, 80, CV_8UC3, cv::Scalar(30, 30, 30)))));

  // One recognition holds the reader; more than the network has threads come after it.
  constexpr int kClients = 6;
  std::vector<json> replies(kClients);
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  auto recognise = [&](int i) {
    HttpsClient own(service.ca_file(), patience);
    const HttpReply reply = own.post_form(recognition, body);
    replies[i] = reply.ok ? json::parse(reply.body) : json{{"failed", reply.error}};
    if (replies[i].value("error_code", 0) == 18) ++refused;
  };
  clients.emplace_back(recognise, 0);
  ASSERT_TRUE(gate.entered(1, 20));
  for (int i = 1; i < kClients; ++i) clients.emplace_back(recognise, i);

  // Those beyond the waiting ones are refused at once, while the reader is still held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (refused < kClients - 1 - static_cast<int>(kWaiting) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(refused, kClients - 1 - static_cast<int>(kWaiting));
  // A token needs no reader.
  const HttpReply second = client.get(service.url(token_query));
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.status, 200);

  gate.open();
  for (std::thread& c : clients) c.join();
  int read = 0;
  for (const json& reply : replies) {
    if (reply.contains("words_result")) {
      EXPECT_EQ(reply.at("words_result").at(0).at("words"), "好");
      ++read;
    } else {
      EXPECT_EQ(reply.value("error_code", 0), 18) << reply.dump();
      EXPECT_EQ(reply.value("error_msg", ""), "Open api qps request limit reached");
    }
  }
  EXPECT_EQ(read, 1 + static_cast<int>(kWaiting));
  EXPECT_EQ(gate.most_at_once(), 1);
}

}  // namespace
}  // namespace subtext::local_ocr::testing
