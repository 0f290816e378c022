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

class FakeInjector final : public inject::Injector {
  public:
    struct Stroke {
        keys::Key key;
        bool press;
        bool operator==(const Stroke&) const = default;
    };

    Status release_held_modifiers() override;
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
};

class FakeClipboard final : public clipboard::Clipboard {
  public:
    std::optional<std::string> text() override;
    Status set_text(std::string_view text) override;

    void put(std::optional<std::string> text);  // as another program would, not recorded in the history
    void fail_sets(std::string error);          // empty: sets succeed again
    std::optional<std::string> current() const;
    std::vector<std::string> history() const;  // every successful set_text, in order

  private:
    mutable std::mutex mu_;
    std::optional<std::string> text_;
    std::vector<std::string> history_;
    std::string fail_;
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
