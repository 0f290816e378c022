// The shared test desktop works as the app's tests expect: windows are mapped and managed by the window
// manager, and audio played into "mic_feed" arrives at the default source in real time.

// gtest first: Xlib defines macros (None, Bool, Status) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/poll.h"
#include "support/wav.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using q::testing::kWorkDeadline;
using q::testing::poll_until;

const std::string kData = QUILLOMAT_TEST_DATA;

std::vector<Window> client_list(Display* d) {
  const Atom prop = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) == Success && data) {
    if (type == XA_WINDOW && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);  // format 32 arrives as longs
      out.assign(ids, ids + n);
    }
    XFree(data);
  }
  return out;
}

std::string run_and_read(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 256> buf{};
    while (fgets(buf.data(), int(buf.size()), p)) out += buf.data();
    pclose(p);
  }
  return out;
}

TEST(TestDesktop, MappedWindowIsManagedAndVisibleToOtherClients) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/in-desktop.sh";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "cannot open display " << std::getenv("DISPLAY");

  const std::string title = "quillomat-desktop-smoke-" + std::to_string(getpid());
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 240, 120, 0, 0, 0xffffff);
  XStoreName(d, w, title.c_str());
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  XFlush(d);

  bool mapped = false;
  EXPECT_TRUE(poll_until(kWorkDeadline, [&] {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.window == w) mapped = true;
    }
    return mapped;
  })) << "no MapNotify";

  // The window manager lists the windows it manages; finding ours there shows openbox is running and took it.
  EXPECT_TRUE(poll_until(kWorkDeadline, [&] {
    for (const Window c : client_list(d))
      if (c == w) return true;
    return false;
  })) << "the window manager never listed the window";

  // Another client on the same display finds it by title.
  std::string found;
  EXPECT_TRUE(poll_until(kWorkDeadline, [&] {
    found = run_and_read("xdotool search --name '^" + title + "$' 2>/dev/null");
    return found.find(std::to_string(w)) != std::string::npos;
  }, 50ms)) << "xdotool found: '" << found << "'";

  XWindowAttributes attr{};
  ASSERT_TRUE(XGetWindowAttributes(d, w, &attr));
  EXPECT_EQ(attr.map_state, IsViewable);
  EXPECT_EQ(attr.width, 240);
  EXPECT_EQ(attr.height, 120);

  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

struct Recorder {
  pa_simple* pa = nullptr;
  ~Recorder() {
    if (pa) pa_simple_free(pa);
  }
};

TEST(TestDesktop, FakeMicrophoneDeliversWhatIsPlayedIntoIt) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run inside scripts/in-desktop.sh";
  constexpr int kRate = 16000;
  constexpr int kBlock = kRate / 50;  // 20 ms
  const pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, kRate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
  attr.fragsize = std::uint32_t(kBlock * sizeof(float));
  int err = 0;
  Recorder rec;
  rec.pa = pa_simple_new(nullptr, "quillomat-desktop-smoke", PA_STREAM_RECORD, nullptr /* default source */,
                         "microphone check", &ss, nullptr, &attr, &err);
  ASSERT_NE(rec.pa, nullptr) << pa_strerror(err);

  std::vector<float> block(kBlock);
  auto read_block = [&] {
    const bool ok = pa_simple_read(rec.pa, block.data(), block.size() * sizeof(float), &err) == 0;
    EXPECT_TRUE(ok) << pa_strerror(err);
    return ok;
  };

  // Nothing plays yet: the microphone is silent, not stuck or noisy.
  std::vector<float> idle;
  for (int i = 0; i < 10 && read_block(); ++i) idle.insert(idle.end(), block.begin(), block.end());
  ASSERT_EQ(idle.size(), std::size_t(10 * kBlock));
  EXPECT_LT(q::testing::rms(idle), 0.001);

  const std::string tone = kData + "/tone-1k.wav";
  const auto expected = q::testing::read_wav(tone);
  ASSERT_TRUE(expected.has_value()) << "run scripts/test-models first";
  const double tone_rms = q::testing::rms(q::testing::mono_float(*expected));

  std::vector<std::string> args = {"paplay", "-d", "mic_feed", tone};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t player = -1;
  ASSERT_EQ(posix_spawnp(&player, "paplay", nullptr, nullptr, argv.data(), environ), 0);

  // Keep the blocks full of tone (not its first or last). The tone lasts 1 s, so half a second of it must
  // arrive well within the deadline.
  std::vector<float> heard;
  const auto deadline = std::chrono::steady_clock::now() + kWorkDeadline;
  while (heard.size() < std::size_t(kRate / 2) && std::chrono::steady_clock::now() < deadline && read_block()) {
    if (q::testing::rms(block) > tone_rms * 0.8) heard.insert(heard.end(), block.begin(), block.end());
  }
  int status = -1;
  const bool exited = poll_until(kWorkDeadline, [&] { return waitpid(player, &status, WNOHANG) == player; });
  if (!exited) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "paplay failed";

  ASSERT_GE(heard.size(), std::size_t(kRate / 2)) << "the microphone delivered too little of the tone";
  const double level = q::testing::rms(heard);
  EXPECT_NEAR(level, tone_rms, tone_rms * 0.1);
  // It is the tone, at its pitch: count sign changes.
  int crossings = 0;
  for (std::size_t i = 1; i < heard.size(); ++i) crossings += (heard[i - 1] < 0) != (heard[i] < 0);
  const double hz = crossings / 2.0 / (double(heard.size()) / kRate);
  EXPECT_NEAR(hz, 1000.0, 30.0);
  std::printf("mic: idle rms %.5f, tone rms %.4f (file %.4f), %.0f Hz\n", q::testing::rms(idle), level, tone_rms,
              hz);
}

}  // namespace
