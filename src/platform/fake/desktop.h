#pragma once
// In-memory desktop facilities for tests: an injector that records every stroke (and can fail or echo them
// to a key handler), a clipboard with a history of what was set, and a settable foreground window.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/inject.h"

namespace q::platform::fake {

class FakeClipboard;

class FakeInjector final : public inject::Injector {
  public:
    struct Stroke {
        keys::Key key;
        bool press;
        bool operator==(const Stroke&) const = default;
    };

    bool wait_hands_off(std::chrono::milliseconds limit) override;
    Status release_held_modifiers(std::span<const keys::Key> chord) override;
    Status restore_modifiers() override;
    Status send(keys::Key key, bool press) override;
    bool wait_seen(std::chrono::milliseconds limit) override;

    // The n-th send (0-based, counted over the injector's life) fails with `error`.
    void fail_at(int n, std::string error);
    void fail_release(std::string error);
    // Every sent stroke is handed, marked synthetic, to `echo` on the sending thread (as the listener would).
    void set_echo(std::function<void(const keys::KeyEvent&)> echo);
    // Called at each send with the stroke, before it is recorded (tests look at the world at that moment).
    void set_on_send(std::function<void(const Stroke&)> on_send);
    // The focused window, as `program`: it takes the clipboard when V goes down and the primary selection
    // when Insert does, as a window pastes. Nothing: no window takes anything.
    void set_window(FakeClipboard* board, std::optional<std::string> program);

    std::vector<Stroke> strokes() const;
    int modifier_releases() const;
    int modifier_restores() const;

  private:
    mutable std::mutex mu_;
    std::vector<Stroke> strokes_;
    int sends_ = 0;
    int fail_at_ = -1;
    std::string fail_error_;
    std::string release_error_;
    int releases_ = 0;
    int restores_ = 0;
    std::function<void(const keys::KeyEvent&)> echo_;
    std::function<void(const Stroke&)> on_send_;
    FakeClipboard* window_board_ = nullptr;
    std::optional<std::string> window_program_;
};

// Both selections in memory. Text is held as one UTF8_STRING form; other programs' richer contents can be put
// in whole. Fetches happen only when a test makes them (for instance when the injector types V).
class FakeClipboard final : public clipboard::Clipboard {
  public:
    using Selection = clipboard::Selection;
    Result<clipboard::Contents> save(Selection which) override;
    Status restore(Selection which, const clipboard::Contents& contents) override;
    Status set_text(Selection which, std::string_view text) override;
    std::vector<clipboard::Fetch> fetches(Selection which) override;

    // As another program would, not recorded in the history.
    void put(std::optional<std::string> text, Selection which = Selection::clipboard);
    void put_contents(clipboard::Contents contents, Selection which = Selection::clipboard);
    // A program takes the current data, as a paste does.
    void fetch(std::optional<std::string> program, Selection which = Selection::clipboard);
    void fail_sets(std::string error);  // empty: sets succeed again
    void fail_saves(std::string error);
    std::optional<std::string> current(Selection which = Selection::clipboard) const;  // its text
    clipboard::Contents contents(Selection which = Selection::clipboard) const;
    // Every successful set_text and restore, in order: the text, or "[N forms]" for a restore without text.
    std::vector<std::string> history(Selection which = Selection::clipboard) const;

  private:
    struct Board {
        clipboard::Contents contents;
        std::vector<std::string> history;
        std::vector<clipboard::Fetch> fetches;
        bool ours = false;  // holds the text of our last set_text
    };
    Board& board(Selection which) { return boards_[which == Selection::primary ? 1 : 0]; }
    const Board& board(Selection which) const { return boards_[which == Selection::primary ? 1 : 0]; }

    mutable std::mutex mu_;
    Board boards_[2];
    std::string fail_;
    std::string fail_save_;
};

class FakeForeground final : public foreground::Probe {
  public:
    std::optional<std::string> program_file() override;
    std::optional<std::string> title() override;
    void set(std::optional<std::string> program, std::optional<std::string> title);

  private:
    mutable std::mutex mu_;
    std::optional<std::string> program_;
    std::optional<std::string> title_;
};

}  // namespace q::platform::fake
