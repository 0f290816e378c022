// llama-server as the app runs it: a child process on a loopback port, ready when /health answers 200,
// then one chat completion, then stopped and reaped.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/net.h"
#include "support/poll.h"

// Handed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using q::testing::poll_until;

const std::string kData = QUILLOMAT_TEST_DATA;
const std::string kServer = QUILLOMAT_LLAMA_SERVER_BIN;

struct Reply {
  long status = 0;  // 0: no HTTP answer (connection refused, timeout)
  std::string body;
};

// libcurl write callback, called once per received chunk. Returning any other count than it was
// given would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Sends a GET when post_json is null and a POST otherwise. The status stays 0 if the transfer
// fails at any point, even when part of a body has already arrived.
Reply http(const std::string& url, const std::string* post_json, long timeout_ms) {
  Reply r;
  CURL* c = curl_easy_init();
  if (!c) return r;
  curl_slist* headers = nullptr;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Bypasses any proxy set in the environment, which could otherwise capture loopback requests.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (post_json) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Setting this option also switches the request to POST. libcurl keeps only the pointer, so
    // the string must live until curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_json->c_str());
  }
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // The header list must outlive the transfer; freeing a null list does nothing.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return r;
}

// A llama-server child that is always stopped and reaped, also when an assertion ends the test early.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  // argv borrows the character data of args, which stays alive for the whole call. args[0] must be
  // a path to the binary, because posix_spawn does not search PATH. Expects no child to be
  // running, since pid_ is overwritten.
  bool start(const std::vector<std::string>& args, const std::string& log_path) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so stderr is duplicated from stdout after that already
    // points at the log.
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Restores the "no child" value, so that running() and stop() have nothing to act on.
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // True while the child runs; once it has exited, reaps it and keeps its wait status.
  bool running() {
    // Also keeps -1 away from waitpid, where it would mean any child.
    if (pid_ <= 0) return false;
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be reused by the system. Moving it out of pid_ ensures that a
      // later stop() cannot signal an unrelated process.
      reaped_ = pid_;
      pid_ = -1;
      return false;
    }
    return r == 0;
  }

  // SIGTERM, up to 10 s for a clean exit, then SIGKILL. Returns false only if the child could not be reaped.
  bool stop() {
    // This call also reaps a child that has exited by itself, so stop() can be repeated, as the
    // destructor does after an explicit stop.
    if (!running()) return true;
    kill(pid_, SIGTERM);
    // The polled running() does the reaping, so on success pid_ and status_ are already updated.
    if (!poll_until(10s, [&] { return !running(); })) {
      kill(pid_, SIGKILL);
      // Blocks without a limit, which is acceptable because SIGKILL cannot be caught or ignored.
      if (waitpid(pid_, &status_, 0) != pid_) return false;
      reaped_ = pid_;
      pid_ = -1;
    }
    return true;
  }

  pid_t pid() const { return pid_; }
  pid_t reaped() const { return reaped_; }
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  pid_t reaped_ = -1;
  int status_ = 0;
};

// Keeps failure messages short by returning at most the last 3000 bytes; a file that cannot be
// opened gives an empty string.
std::string tail(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string s = ss.str();
  return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
}

TEST(LlamaServer, AnswersHealthAndAChatCompletionThenStopsCleanly) {
  ASSERT_EQ(access(kServer.c_str(), X_OK), 0) << kServer;
  ASSERT_EQ(access((kData + "/tiny-llama.gguf").c_str(), R_OK), 0) << "run scripts/test-models first";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string log = std::string(QUILLOMAT_BINARY_DIR) + "/llama-server-smoke.log";

  ServerProcess server;
  std::string base;
  double health_ms = 0;
  // The port is free when chosen but another process may take it first; then the server exits and we retry.
  for (int attempt = 0; attempt < 3 && base.empty(); ++attempt) {
    const int port = q::testing::free_loopback_port();
    ASSERT_GT(port, 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.start({kServer, "-m", kData + "/tiny-llama.gguf", "--host", "127.0.0.1", "--port",
                              std::to_string(port), "-c", "512", "-t", "4", "--no-webui"},
                             log));
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    bool healthy = poll_until(q::testing::kWorkDeadline, [&] {
      if (!server.running()) return true;  // exited: stop waiting
      return http(url + "/health", nullptr, 1000).status == 200;
    }, 20ms);
    healthy = healthy && server.running();
    if (healthy) {
      health_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      base = url;
    } else {
      ASSERT_TRUE(server.stop());
    }
  }
  ASSERT_FALSE(base.empty()) << "llama-server never answered /health with 200:\n" << tail(log);

  const nlohmann::json request = {
      {"messages",
       {{{"role", "system"}, {"content", "Rewrite the user's dictated text with correct punctuation."}},
        {{"role", "user"}, {"content", "hello world this is a test"}}}},
      {"max_tokens", 16},
      {"temperature", 0},
  };
  const std::string body = request.dump();
  const auto t1 = std::chrono::steady_clock::now();
  const Reply chat = http(base + "/v1/chat/completions", &body, 60000);
  const double chat_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  EXPECT_EQ(chat.status, 200) << chat.body;
  const auto j = nlohmann::json::parse(chat.body, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << chat.body;
  ASSERT_TRUE(j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) << chat.body;
  const auto& message = j["choices"][0]["message"];
  EXPECT_TRUE(message.is_object() && message["content"].is_string()) << chat.body;
  EXPECT_LE(j.value("/usage/completion_tokens"_json_pointer, 0), 16) << chat.body;
  std::printf("llama-server: /health 200 after %.1f ms, chat completion %.1f ms\n", health_ms, chat_ms);

  const pid_t pid = server.pid();
  ASSERT_TRUE(server.stop());
  EXPECT_EQ(server.reaped(), pid);
  EXPECT_TRUE(WIFEXITED(server.status()) || WIFSIGNALED(server.status()));
  // Reaped means gone from our children: nothing is left to wait for.
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  curl_global_cleanup();
}

}  // namespace
