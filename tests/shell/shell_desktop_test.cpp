// The program under the test desktop: windows as the window manager sees them, the page bridge from a real
// page, the tray through a StatusNotifierWatcher on the private bus, the exit hook and the restart.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "child.h"
#include "core/json.h"
#include "support/poll.h"
#include "support/sh.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
using q::testing::sh;
namespace fs = std::filesystem;

const std::string kProbe = QUILLOMAT_SHELL_PROBE;
const std::string kHere = std::string(QUILLOMAT_SOURCE_DIR) + "/tests/shell";

template <typename Pred>
bool poll(Pred pred, std::chrono::milliseconds limit = kWorkDeadline) {
    return q::testing::poll_until(limit, pred, 20ms);
}

struct XWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

std::optional<XWindow> xwindow(const std::string& id) {
    std::string info = sh("xwininfo -id " + id + " 2>/dev/null");
    if (info.empty()) return std::nullopt;
    auto field = [&](const char* name) {
        std::smatch m;
        std::regex re(std::string(name) + R"(:\s+(-?\d+))");
        return std::regex_search(info, m, re) ? std::stoi(m[1]) : -99999;
    };
    return XWindow{id, field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                   field("Height"), info.find("Map State: IsViewable") != std::string::npos};
}

// Our two windows, told apart by their window type: the overlay is a utility window.
struct Windows {
    std::string overlay, manager;
};

std::optional<Windows> find_windows(pid_t pid) {
    std::istringstream ids(sh("xdotool search --all --pid " + std::to_string(pid) + " --name '^Quillomat$' 2>/dev/null"));
    Windows w;
    for (std::string id; std::getline(ids, id);) {
        std::string type = sh("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null");
        if (type.find("UTILITY") != std::string::npos) {
            w.overlay = id;
        } else if (type.find("NORMAL") != std::string::npos) {
            w.manager = id;
        }
    }
    if (w.overlay.empty() || w.manager.empty()) return std::nullopt;
    return w;
}

std::string active_window() {
    std::smatch m;
    std::string out = sh("xprop -root _NET_ACTIVE_WINDOW");
    static const std::regex re(R"(window id # (0x[0-9a-f]+))");
    if (!std::regex_search(out, m, re)) return "";
    return std::to_string(std::stoul(m[1], nullptr, 16));
}

class Program {
public:
    explicit Program(bool model_ready, std::map<std::string, std::string> env = {}) : scratch_(make_scratch()) {
        env["XDG_DATA_HOME"] = scratch_ + "/data";
        env["XDG_CONFIG_HOME"] = scratch_ + "/config";
        env["QUILLOMAT_TEST_URL_LOG"] = url_log();
        env["BROWSER"] = kHere + "/record_url.sh";
        // The user's browser and mail program, as xdg-open finds them: a recorder for every scheme.
        fs::create_directories(scratch_ + "/data/applications");
        fs::create_directories(scratch_ + "/config");
        std::ofstream(scratch_ + "/data/applications/quillomat-test-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << kHere << "/record_url.sh %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/"
               "directory;\n";
        std::ofstream(scratch_ + "/config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=quillomat-test-recorder.desktop\n"
            << "x-scheme-handler/https=quillomat-test-recorder.desktop\n"
            << "x-scheme-handler/mailto=quillomat-test-recorder.desktop\n"
            << "inode/directory=quillomat-test-recorder.desktop\n";
        if (model_ready) {
            env["QUILLOMAT_PROBE_MODEL_READY"] = "1";
            env["QUILLOMAT_WHISPER_MODEL"] = scratch_ + "/model.bin";
        }
        child = std::make_unique<Child>(std::vector<std::string>{kProbe}, env);
    }
    ~Program() {
        child.reset();
        fs::remove_all(scratch_);
    }

    std::string url_log() const { return scratch_ + "/opened-urls"; }
    std::string data_home() const { return scratch_ + "/data"; }

    bool wait_loaded(const std::string& label, std::size_t from = 0) {
        return child
            ->wait_line([&](const std::string& l) { return l.starts_with("probe: loaded " + label + " "); },
                        kWorkDeadline, from)
            .has_value();
    }

    // Runs an async function body in a window's page; its value as JSON text, or "ERR: " and the message.
    std::string eval(const std::string& label, std::string body) {
        std::string id = std::to_string(++next_eval_);
        // One line of the probe protocol: the body's lines are joined (it holds no // comments).
        for (char& c : body) {
            if (c == '\n') c = ' ';
        }
        child->send("eval " + id + " " + label + " " + body);
        auto line = child->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, kWorkDeadline);
        if (!line) return "TIMEOUT";
        std::string rest = line->substr(("probe: eval " + id + " ").size());
        if (rest.starts_with("ok ")) return rest.substr(3);
        return "ERR: " + rest.substr(4);
    }

    std::unique_ptr<Child> child;

private:
    static std::string make_scratch() {
        char tmpl[] = "/tmp/quillomat-shell-XXXXXX";
        return mkdtemp(tmpl);
    }
    std::string scratch_;
    int next_eval_ = 0;
};

std::string js_string(const std::string& s) { return q::json::write_compact(q::json::Value(s)); }

TEST(ShellDesktop, OverlayAndManagerWindowsAsTheWindowManagerSeesThem) {
    auto started = std::chrono::steady_clock::now();
    Program p(/*model_ready=*/true);
    ASSERT_TRUE(p.wait_loaded("main")) << p.child->stderr_text();
    ASSERT_TRUE(p.wait_loaded("manager")) << p.child->stderr_text();
    auto loaded = std::chrono::steady_clock::now();
    std::printf("[measure] process start to both pages loaded: %lld ms (target under 500 ms)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(loaded - started).count()));

    std::optional<Windows> w;
    ASSERT_TRUE(poll([&] { return (w = find_windows(p.child->pid())).has_value(); }))
        << sh("xdotool search --all --pid " + std::to_string(p.child->pid()) + " --name '^Quillomat$' 2>&1");
    // 1280 x 800 screen: width round(0.92 * 1280) = 1178, offset 51, top edge 0.
    std::optional<XWindow> overlay;
    ASSERT_TRUE(poll([&] {
        overlay = xwindow(w->overlay);
        return overlay && overlay->viewable && overlay->width == 1178 && overlay->x == 51 && overlay->y == 0;
    })) << "overlay at " << (overlay ? std::to_string(overlay->x) + "," + std::to_string(overlay->y) + " " +
                                            std::to_string(overlay->width) + "x" + std::to_string(overlay->height)
                                      : "nowhere");
    EXPECT_EQ(overlay->height, 176);
    std::string props = sh("xprop -id " + w->overlay + " _NET_WM_STATE _NET_FRAME_EXTENTS WM_HINTS");
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos) << props;  // undecorated
    EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;

    auto manager = xwindow(w->manager);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->viewable);  // ready start: the manager stays hidden

    // Clicks pass through the overlay to the window below, which takes the focus; the overlay never does.
    Child below({"xmessage", "-name", "below", "-geometry", "1280x300+0+0", "window below the overlay"}, {});
    std::string below_id;
    ASSERT_TRUE(poll([&] {
        below_id = sh("xdotool search --classname '^below$' 2>/dev/null | tail -n 1");
        if (!below_id.empty() && below_id.back() == '\n') below_id.pop_back();
        return !below_id.empty() && xwindow(below_id) && xwindow(below_id)->viewable;
    }));
    EXPECT_EQ(p.eval("main", "return await window.__QUILLOMAT__.invoke('test_show_manager', {});"), "null");
    ASSERT_TRUE(poll([&] { return xwindow(w->manager)->viewable; }));
    sh("xdotool windowactivate --sync " + w->manager + " 2>/dev/null");
    ASSERT_TRUE(poll([&] { return active_window() == w->manager; }));
    // Where the window manager first puts the manager varies; keep it clear of the point clicked below.
    sh("xdotool windowmove --sync " + w->manager + " 0 420 2>/dev/null");
    ASSERT_TRUE(poll([&] { auto m = xwindow(w->manager); return m && m->y >= 400; }));
    // A click that the window manager has not yet turned into a focus change is clicked again, as a user
    // would; what matters is where it lands, and it must never land on the overlay.
    auto clicked = std::chrono::steady_clock::now() - 1s;
    EXPECT_TRUE(poll([&] {
        if (active_window() == below_id) return true;
        EXPECT_NE(active_window(), w->overlay);
        if (std::chrono::steady_clock::now() - clicked > 500ms) {
            sh("xdotool mousemove 100 40 click 1");
            clicked = std::chrono::steady_clock::now();
        }
        return false;
    })) << "active " << active_window() << ", below " << below_id << ", overlay " << w->overlay;
    EXPECT_NE(active_window(), w->overlay);

    // A close request hides the manager; the process lives on.
    // The key goes to whichever window has the focus when it arrives; on a busy desktop the activation can
    // lose that race, so the request is repeated until the manager is gone (a hidden manager gets none).
    EXPECT_TRUE(poll([&] {
        if (!xwindow(w->manager)->viewable) return true;
        sh("xdotool windowactivate --sync " + w->manager + " key --clearmodifiers alt+F4 2>/dev/null");
        return !xwindow(w->manager)->viewable;
    }));
    EXPECT_FALSE(p.child->exited());
    EXPECT_TRUE(xwindow(w->manager).has_value());
}

TEST(ShellDesktop, PagesCallCommandsAndReceiveEventsFromWorkerThreads) {
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();

    EXPECT_EQ(p.eval("main", "return window.__QUILLOMAT__.label;"), "\"main\"");
    EXPECT_EQ(p.eval("manager", "return window.__QUILLOMAT__.label;"), "\"manager\"");
    // Stringified in the page: the order in which WebKit hands a returned object's members over is its own.
    EXPECT_EQ(p.eval("main", "return JSON.stringify(await window.__QUILLOMAT__.invoke('test_echo', {a: [1, 'x'], b: null}));"),
              R"("{\"a\":[1,\"x\"],\"b\":null}")");
    // The calling window comes from the view that received the call.
    EXPECT_EQ(p.eval("manager", "return await window.__QUILLOMAT__.invoke('test_window');"), "\"manager\"");

    const std::string catch_message =
        "try { await window.__QUILLOMAT__.invoke(%s, {}); return 'resolved'; } "
        "catch (e) { return (e instanceof Error ? 'Error: ' : 'other: ') + e.message; }";
    auto rejected = [&](const std::string& label, const std::string& cmd) {
        std::string body = catch_message;
        body.replace(body.find("%s"), 2, js_string(cmd));
        return p.eval(label, body);
    };
    EXPECT_EQ(rejected("main", "test_fail"), "\"Error: this command failed on purpose\"");
    EXPECT_EQ(rejected("manager", "no_such_command"), "\"Error: Command no_such_command not found\"");
    EXPECT_EQ(rejected("main", "plugin:window|hide"), "\"Error: plugin:window|hide not allowed for window \\\"main\\\"\"");

    // An event emitted on a worker thread reaches the subscriptions of both pages.
    EXPECT_EQ(p.eval("manager", "return await window.__QUILLOMAT__.invoke('test_emit', {n: 42});"), "null");
    for (const char* label : {"main", "manager"}) {
        EXPECT_TRUE(poll([&] { return p.eval(label, "return window.receivedEvents;") == R"([{"n":42}])"; }))
            << label << ": " << p.eval(label, "return window.receivedEvents;");
    }
    // After unlisten the page's handler gets nothing more.
    EXPECT_EQ(p.eval("main", "await window.__QUILLOMAT__.unlisten('test-event', window.testEventListenId); return 1;"),
              "1");
    EXPECT_EQ(p.eval("manager", "return await window.__QUILLOMAT__.invoke('test_emit', {n: 43});"), "null");
    EXPECT_TRUE(poll([&] { return p.eval("manager", "return window.receivedEvents.length;") == "2"; }));
    EXPECT_EQ(p.eval("main", "return window.receivedEvents.length;"), "1");
}

TEST(ShellDesktop, ThePolicyHeaderIsOnThePageAndBlocksInlineScript) {
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main")) << p.child->stderr_text();
    std::string header = p.eval("main", "return (await fetch('/index.html')).headers.get('Content-Security-Policy');");
    EXPECT_NE(header.find("default-src 'self'; script-src 'self' 'sha256-"), std::string::npos) << header;
    EXPECT_NE(header.find("frame-ancestors 'none'; form-action 'none'"), std::string::npos) << header;
    EXPECT_EQ(p.eval("main", "return (await fetch('/assets/app.js')).headers.get('Content-Security-Policy');"), "null");
    // The test page adds an inline script at run time; it must not have run.
    EXPECT_EQ(p.eval("main", "return typeof window.inlineScriptRan;"), "\"undefined\"");
    EXPECT_TRUE(poll([&] { return p.eval("main", "return window.cspViolations.join(',');").find("script-src") !=
                                  std::string::npos; }));
}

TEST(ShellDesktop, OtherOriginsCannotCallAndLinksLeaveOnlyForTheBrowser) {
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();

    // Navigation elsewhere is refused in the view.
    p.eval("main", "location.href = 'https://example.com/elsewhere'; return 1;");
    p.eval("main", "const a = document.createElement('a'); a.href = 'file:///etc/passwd'; document.body.appendChild(a); a.click(); return 1;");
    // Links in the opener's scope go to the browser instead.
    // A new-window link needs a real click: the user's own gesture.
    EXPECT_EQ(p.eval("manager", "return await window.__QUILLOMAT__.invoke('test_show_manager', {});"), "null");
    p.eval("manager", "const a = document.createElement('a'); a.href = 'https://example.com/help'; a.target = '_blank'; "
                      "a.textContent = 'help'; a.style = 'position:fixed;left:0;top:0;width:300px;height:120px;display:block;z-index:9;background:#fff'; "
                      "document.body.appendChild(a); return 1;");
    std::optional<Windows> w;
    ASSERT_TRUE(poll([&] { return (w = find_windows(p.child->pid())).has_value() && xwindow(w->manager)->viewable; }));
    auto m = xwindow(w->manager);
    sh("xdotool mousemove " + std::to_string(m->x + 40) + " " + std::to_string(m->y + 100) + " click 1");
    p.eval("manager", "const a = document.createElement('a'); a.href = 'mailto:help@example.com'; document.body.appendChild(a); a.click(); return 1;");
    auto opened = [&] {
        std::ifstream in(p.url_log());
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all;
    };
    // The real click and the scripted one reach the opener in either order.
    EXPECT_TRUE(poll([&] { return opened().find("mailto:help@example.com") != std::string::npos; })) << opened();
    EXPECT_TRUE(poll([&] { return opened().find("https://example.com/help\n") != std::string::npos; })) << opened();
    EXPECT_EQ(opened().find("file:"), std::string::npos) << opened();
    EXPECT_EQ(opened().find("elsewhere"), std::string::npos) << opened();
    EXPECT_EQ(p.eval("main", "return location.href;"), "\"quillomat://localhost/index.html\"");
    EXPECT_EQ(p.eval("manager", "return location.href;"), "\"quillomat://localhost/index.html\"");

    // A page of another origin gets no bridge object, and the message channel refuses it.
    std::size_t mark = p.child->lines().size();
    p.child->send("html main http://foreign.example/ <html><body>foreign</body></html>");
    ASSERT_TRUE(p.wait_loaded("main", mark));
    EXPECT_EQ(p.eval("main", "return location.origin;"), "\"http://foreign.example\"");
    EXPECT_EQ(p.eval("main", "return typeof window.__QUILLOMAT__;"), "\"undefined\"");
    std::string direct = p.eval("main",
                                "try { const r = await window.webkit.messageHandlers.bridge.postMessage({cmd: 'test_echo', args: {x: 1}}); "
                                "return 'accepted ' + JSON.stringify(r); } catch (e) { return 'refused: ' + e.message; }");
    EXPECT_TRUE(direct.starts_with("\"refused: ")) << direct;

    // Our own page comes back with its bridge.
    mark = p.child->lines().size();
    p.child->send("load main quillomat://localhost/index.html");
    ASSERT_TRUE(p.wait_loaded("main", mark));
    EXPECT_EQ(p.eval("main", "return await window.__QUILLOMAT__.invoke('test_echo', {x: 1});"), R"({"x":1})");
}

// What reaches the user's browser or mail program is exactly the address the page's call was checked with;
// an address it must not open is refused and nothing is started.
TEST(ShellDesktop, TheOpenerIsHandedOnlyWholeCheckedAddresses) {
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();
    const std::string refused = p.eval("manager", R"JS(
      const urls = ['https://example.com/ok\u0000.evil', 'https://example.com/a\nb', 'https://example.com/\r\n',
                    'mailto:a@example.com\t', 'http://', 'http:///etc/passwd', 'https://@/x',
                    'mailto:a@example.com?attach=/etc/passwd', 'mailto:a@example.com?subject=x&ATTACHMENT=%2Fetc%2Fpasswd',
                    'mailto:a@example.com?%2561ttach=/etc/passwd', 'file:///etc/passwd'];
      const out = [];
      for (const url of urls) {
        try { await window.__QUILLOMAT__.invoke('plugin:opener|open_url', { url }); out.push('opened'); }
        catch (e) { out.push('refused'); }
      }
      return out.join(' ');
    )JS");
    EXPECT_EQ(
        refused, "\"" + [] {
            std::string all;
            for (int i = 0; i < 11; ++i) all += i ? " refused" : "refused";
            return all;
        }() + "\"");
    // A good address after them is opened as it was given; nothing before it was.
    const std::string good = "mailto:help@example.com?subject=Hi%20there&body=One%0ATwo";
    EXPECT_EQ(p.eval("manager", "await window.__QUILLOMAT__.invoke('plugin:opener|open_url', {url: " +
                                    js_string(good) + "}); return 1;"),
              "1");
    auto opened = [&] {
        std::ifstream in(p.url_log());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(poll([&] { return !opened().empty(); })) << p.child->stderr_text();
    EXPECT_EQ(opened(), good + "\n");
}

// Revealing a file of the program's shows it selected in the desktop's file manager, asked over the session
// bus; with no file manager there, its folder opens in the desktop's opener. Nothing outside the data folder
// is shown.
TEST(ShellDesktop, RevealShowsAnItemInTheFileManagerOrElseItsFolder) {
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();
    const fs::path folder = fs::path(p.data_home()) / "com.quillomat.app" / "meetings" / "m 1";
    fs::create_directories(folder);
    std::ofstream(folder / "summary.md") << "# notes\n";
    const std::string item = (folder / "summary.md").string();
    auto reveal = [&](const std::string& window, const std::string& path) {
        return p.eval(window,
                      "try { await window.__QUILLOMAT__.invoke('plugin:opener|reveal_item_in_dir', {path: " +
                          js_string(path) + "}); return 'shown'; } catch (e) { return e.message; }");
    };
    {
        Child manager({"/usr/bin/python3", kHere + "/file_manager.py"}, {});
        ASSERT_TRUE(manager.wait_line(
            [](const std::string& l) { return l.find("\"ready\"") != std::string::npos; }, kWorkDeadline))
            << manager.stderr_text();
        EXPECT_EQ(reveal("main", item), "\"shown\"");
        auto asked = manager.wait_line(
            [](const std::string& l) { return l.find("ShowItems") != std::string::npos; }, kWorkDeadline);
        ASSERT_TRUE(asked) << manager.stderr_text();
        const auto request = q::json::parse_strict(*asked).value_or(q::json::Value());
        EXPECT_EQ(request["ShowItems"],
                  q::json::Value::array({"file://" +
                                         folder.string().replace(folder.string().find("m 1"), 3, "m%201") +
                                         "/summary.md"}))
            << *asked;
        // Outside the data folder: refused, and the file manager is not asked.
        std::size_t mark = manager.lines().size();
        EXPECT_TRUE(reveal("manager", "/etc/passwd")
                        .starts_with(R"("Not allowed to reveal \"/etc/passwd\": only what)"));
        EXPECT_NE(reveal("manager", folder.string() + "/../../../../").find("Not allowed to reveal"),
                  std::string::npos);
        EXPECT_EQ(reveal("manager", item), "\"shown\"");
        ASSERT_TRUE(
            manager.wait_line([](const std::string& l) { return l.find("ShowItems") != std::string::npos; },
                              kWorkDeadline, mark));
        EXPECT_EQ(manager.lines().size(), mark + 1);
    }
    // No file manager on the bus now: the folder opens instead.
    EXPECT_EQ(reveal("manager", item), "\"shown\"");
    auto opened = [&] {
        std::ifstream in(p.url_log());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(poll([&] { return !opened().empty(); })) << p.child->stderr_text();
    const std::string line = opened();
    EXPECT_TRUE(line == folder.string() + "\n" || line == "file://" + folder.string() + "\n") << line;
}

TEST(ShellDesktop, TrayRegistersListsItsMenuAndQuitRunsTheExitHook) {
    Child watcher({"/usr/bin/python3", kHere + "/sni_watcher.py"}, {});
    ASSERT_TRUE(watcher.wait_line(
        [](const std::string& l) { return l.find("\"ready\"") != std::string::npos; }, kWorkDeadline))
        << watcher.stderr_text();
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();
    auto registered = watcher.wait_line(
        [](const std::string& l) { return l.find("\"registered\"") != std::string::npos; }, kWorkDeadline);
    ASSERT_TRUE(registered) << watcher.stderr_text() << [&] {
        std::string all;
        for (const auto& l : watcher.lines()) all += l + "\n";
        return all;
    }() << p.child->stderr_text();
    EXPECT_NE(registered->find("Quillomat \\u2014 hold Left Ctrl to talk"), std::string::npos) << *registered;
    // The icon is found by name in the user's icon theme: with a folder of its own, the indicator library's
    // fallback for desktops without a watcher reads past the end of GTK's icon search path.
    const q::json::Value item = q::json::parse_strict(*registered).value_or(q::json::Value());
    EXPECT_EQ(item.value("icon", ""), "quillomat-tray") << *registered;
    EXPECT_EQ(item.value("iconThemePath", "?"), "") << *registered;
    EXPECT_TRUE(fs::exists(p.data_home() + "/icons/hicolor/32x32/apps/quillomat-tray.png"));

    auto layout_at = [&](std::size_t from) {
        auto line =
            watcher.wait_line([](const std::string& l) { return l.find("\"layout\"") != std::string::npos; },
                              kWorkDeadline, from);
        return line ? q::json::parse_strict(*line).value_or(q::json::Value())["layout"] : q::json::Value();
    };
    q::json::Value layout = layout_at(0);
    ASSERT_TRUE(layout.is_array());
    std::vector<std::string> labels;
    for (const auto& e : layout) labels.push_back(e["type"] == "separator" ? "---" : e["label"].get<std::string>());
    EXPECT_EQ(labels, (std::vector<std::string>{"Start dictation", "Stop dictation", "---", "Start meeting recording",
                                                "---", "Settings", "---", "Quit"}));
    // Ready start: pausing is offered.
    EXPECT_EQ(layout[0]["enabled"], false);
    EXPECT_EQ(layout[1]["enabled"], true);

    // "Stop dictation" pauses and swaps the two items.
    watcher.send("click Stop dictation");
    EXPECT_TRUE(poll([&] { return p.eval("main", "return (await window.__QUILLOMAT__.invoke('test_flags')).paused;") == "true"; }));
    std::size_t mark = watcher.lines().size();
    watcher.send("layout");
    layout = layout_at(mark);
    ASSERT_TRUE(layout.is_array());
    EXPECT_EQ(layout[0]["enabled"], true);
    EXPECT_EQ(layout[1]["enabled"], false);

    // "Settings" shows the hidden manager.
    std::optional<Windows> w;
    ASSERT_TRUE(poll([&] { return (w = find_windows(p.child->pid())).has_value(); }));
    EXPECT_FALSE(xwindow(w->manager)->viewable);
    watcher.send("click Settings");
    EXPECT_TRUE(poll([&] { return xwindow(w->manager)->viewable; }));

    // A server child started by the program is stopped by the exit hook when "Quit" is chosen.
    std::string pid_text = p.eval("main", "return await window.__QUILLOMAT__.invoke('test_spawn_server');");
    ASSERT_TRUE(!pid_text.empty() && std::isdigit(static_cast<unsigned char>(pid_text[0]))) << pid_text;
    pid_t server = std::stoi(pid_text);
    ASSERT_EQ(kill(server, 0), 0);
    watcher.send("click Quit");
    EXPECT_EQ(p.child->wait_exit(kWorkDeadline), 0) << p.child->stderr_text();
    EXPECT_TRUE(p.child->wait_line(
        [](const std::string& l) { return l == "[quillomat] llama-server sidecar stopped"; }, kWorkDeadline));
    EXPECT_EQ(kill(server, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The indicator's own request for the session bus is answered only after it has already tried to reach the
// watcher (held back by a preloaded shim): the tray notices the missing registration and builds the icon
// again, with a menu that still works.
TEST(ShellDesktop, TrayRegistersWhenTheIndicatorGetsItsBusLate) {
    Child watcher({"/usr/bin/python3", kHere + "/sni_watcher.py"}, {});
    ASSERT_TRUE(watcher.wait_line(
        [](const std::string& l) { return l.find("\"ready\"") != std::string::npos; }, kWorkDeadline))
        << watcher.stderr_text();
    Program p(true, {{"LD_PRELOAD", QUILLOMAT_LATE_BUS}});
    ASSERT_TRUE(p.wait_loaded("main")) << p.child->stderr_text();
    auto registered = watcher.wait_line(
        [](const std::string& l) { return l.find("\"registered\"") != std::string::npos; }, kWorkDeadline);
    ASSERT_TRUE(registered) << p.child->stderr_text();
    // The shim did force the bad order, and it was the second icon that registered.
    EXPECT_TRUE(p.child->wait_line(
        [](const std::string& l) {
            return l.starts_with("[quillomat] tray: no registration with the status notifier watcher");
        },
        kWorkDeadline));
    EXPECT_NE(p.child->stderr_text().find("g_dbus_proxy_new"), std::string::npos);

    auto layout_line = watcher.wait_line(
        [](const std::string& l) { return l.find("\"layout\"") != std::string::npos; }, kWorkDeadline);
    ASSERT_TRUE(layout_line);
    q::json::Value layout = q::json::parse_strict(*layout_line).value_or(q::json::Value())["layout"];
    ASSERT_TRUE(layout.is_array());
    ASSERT_EQ(layout.size(), 8u) << *layout_line;
    EXPECT_EQ(layout[0]["label"], "Start dictation");
    EXPECT_EQ(layout[7]["label"], "Quit");
    watcher.send("click Stop dictation");
    EXPECT_TRUE(poll([&] { return p.eval("main", "return (await window.__QUILLOMAT__.invoke('test_flags')).paused;") == "true"; }));
}

TEST(ShellDesktop, RestartRunsTheProgramAgain) {
    Program p(true);
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();
    std::size_t mark = p.child->lines().size();
    p.eval("manager", "window.__QUILLOMAT__.invoke('restart_app'); return 1;");
    std::string again = "probe: started " + std::to_string(p.child->pid());
    EXPECT_TRUE(p.child->wait_line([&](const std::string& l) { return l == again; }, kWorkDeadline, mark))
        << p.child->stderr_text();
    EXPECT_TRUE(p.wait_loaded("main", mark));
    EXPECT_TRUE(p.wait_loaded("manager", mark));
    EXPECT_FALSE(p.child->exited());
}

}  // namespace
