// The built front end inside the real program under the test desktop: back-end events reach the overlay
// page and change what it shows, and how long the program takes to show its pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "../shell/child.h"
#include "../support/poll.h"
#include "../support/sh.h"
#include "page.h"
#include "core/json.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
using q::testing::poll_until;
using q::testing::sh;
namespace fs = std::filesystem;
namespace json = q::json;

// The overlay's X window is mapped and viewable: the program's utility-type window.
bool overlay_window_viewable(pid_t pid) {
    std::istringstream ids(sh("xdotool search --all --pid " + std::to_string(pid) + " --name '^Quillomat$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        if (sh("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null").find("UTILITY") == std::string::npos) continue;
        return sh("xwininfo -id " + id + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos;
    }
    return false;
}

using Answer = q::testing::PageAnswer;

class Program {
public:
    Program() {
        char tmpl[] = "/tmp/quillomat-uiprog-XXXXXX";
        scratch_ = mkdtemp(tmpl);
        std::ofstream(scratch_ + "/model.bin") << "not read: the probe loads no engine";
        child = std::make_unique<Child>(std::vector<std::string>{QUILLOMAT_UI_PROBE},
                                        std::map<std::string, std::string>{
                                            {"XDG_DATA_HOME", scratch_ + "/data"},
                                            {"XDG_CONFIG_HOME", scratch_ + "/config"},
                                            {"QUILLOMAT_WHISPER_MODEL", scratch_ + "/model.bin"},
                                        });
        page_ = std::make_unique<q::testing::Page>(*child);
    }
    ~Program() {
        page_.reset();
        child.reset();
        fs::remove_all(scratch_);
    }

    // Milliseconds from process start to the window's page load, or -1 when it never loaded.
    long long loaded_ms(const std::string& label) {
        auto line = child->wait_line([&](const std::string& l) { return l.starts_with("probe: loaded " + label + " "); },
                                     kWorkDeadline);
        return line ? std::stoll(line->substr(("probe: loaded " + label + " ").size())) : -1;
    }

    Answer eval(const std::string& label, const std::string& body) { return page_->eval(label, body); }

    void emit(const std::string& event, const json::Value& payload) {
        child->send("emit " + event + " " + json::write_compact(payload));
    }

    std::unique_ptr<Child> child;

private:
    std::string scratch_;
    std::unique_ptr<q::testing::Page> page_;
};

// The overlay as a person sees it: its state class, the status line, the caption and all visible text;
// null while the bar has not rendered.
const std::string kReadOverlay = R"JS(
  const notch = document.querySelector('.notch');
  if (!notch) return null;
  const state = [...notch.classList].find((c) => c.startsWith('notch--'));
  const cap = notch.querySelector('.notch__cap-inner');
  return {
    state: state ? state.slice('notch--'.length) : null,
    status: notch.querySelector('.status')?.innerText ?? null,
    caption: cap ? cap.innerText : null,
    text: notch.innerText,
  };
)JS";

std::string one_line(std::string s) {
    for (char& c : s) {
        if (c == '\n') c = ' ';
    }
    return s;
}

struct Shown {
    std::string state, status, caption, text;
};

std::optional<Shown> read_overlay(Program& p, long long* at_ms = nullptr) {
    Answer a = p.eval("main", one_line(kReadOverlay));
    if (!a.error.empty() || !a.value.is_object()) return std::nullopt;
    if (at_ms) *at_ms = a.at_ms;
    auto str = [&](const char* key) { return a.value[key].is_string() ? a.value[key].get<std::string>() : ""; };
    return Shown{str("state"), str("status"), str("caption"), str("text")};
}

TEST(FrontEndInProgram, OverlayFollowsRecordingStateEventsFromTheBackEnd) {
    Program p;
    long long main_ms = p.loaded_ms("main");
    long long manager_ms = p.loaded_ms("manager");
    ASSERT_GE(main_ms, 0) << p.child->stderr_text();
    ASSERT_GE(manager_ms, 0) << p.child->stderr_text();

    // First render: the bar is in the page and shows its idle state.
    std::optional<Shown> shown;
    long long rendered_ms = -1;
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return (shown = read_overlay(p, &rendered_ms)).has_value(); }, 5ms))
        << p.child->stderr_text();
    EXPECT_EQ(shown->state, "idle");
    EXPECT_EQ(shown->status, "hold Ctrl to talk");
    std::printf("ui-in-program: start->loaded %lld ms, start->overlay rendered %lld ms\n",
                std::max(main_ms, manager_ms), rendered_ms);

    // The page subscribes after its first render and events sent before that are not seen, so the first
    // event is repeated until it lands; repeating "recording" changes nothing once it has.
    const json::Value recording = {{"state", "recording"}, {"app", "gedit"}};
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
        p.emit("recording-state", recording);
        return poll_until(500ms, [&] {
            shown = read_overlay(p);
            return shown && shown->state == "recording";
        });
    })) << "overlay still shows " << (shown ? shown->text : "nothing");
    EXPECT_EQ(shown->status, "Listening · Gedit");
    EXPECT_EQ(shown->caption, "");
    EXPECT_NE(shown->text.find("On-device · nothing leaves your machine"), std::string::npos) << shown->text;
    EXPECT_NE(shown->text.find("Esc cancels"), std::string::npos) << shown->text;

    // What the user sees now, kept next to the build for a look by eye: once the window is on screen and the
    // page has painted the new state.
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return overlay_window_viewable(p.child->pid()); }));
    ASSERT_TRUE(p.eval("main", "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
                    .error.empty());
    std::string shot = std::string(QUILLOMAT_BINARY_DIR) + "/ui-in-program-recording.png";
    fs::remove(shot);
    EXPECT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);
    // A blank desktop has one colour; the bar brings its own.
    EXPECT_GT(std::atoi(sh("convert '" + shot + "' -format %k info: 2>/dev/null").c_str()), 1) << shot;

    // The next states arrive once each: the subscription is in place.
    p.emit("recording-state", {{"state", "transcribing"}});
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return (shown = read_overlay(p)) && shown->state == "transcribing"; }))
        << (shown ? shown->text : "nothing");
    // The counter counts whole seconds from entry; a slow desktop may already show a later second.
    EXPECT_TRUE(std::regex_match(shown->status, std::regex("Transcribing · [0-9]+s"))) << shown->status;

    const std::string final_text = "Meet me at noon.";
    p.emit("recording-state", {{"state", "copied"}, {"text", final_text}, {"onClipboard", false}});
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return (shown = read_overlay(p)) && shown->state == "copied"; }))
        << (shown ? shown->text : "nothing");
    EXPECT_EQ(shown->status, "Pasted · Gedit");  // the program read at the key press stays
    EXPECT_EQ(shown->caption, final_text);
    EXPECT_NE(shown->text.find("✓"), std::string::npos) << shown->text;
}

}  // namespace
