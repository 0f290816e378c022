/*
 * Stands in for the desktop with state held in memory, so each call answers at once. The
 * injector's send() drives the rest: it runs the on_send hook, records the stroke, lets the
 * configured window fetch from the clipboard on a V or Insert press, then hands the stroke to the
 * echo callback. The clipboard keeps a separate board per selection, whose `ours` flag decides
 * whether a restore may replace the contents. Each object guards its fields with its own mutex,
 * and send() calls out only with its mutex released.
 */
#include "platform/fake/desktop.h"

namespace q::platform::fake {

bool FakeInjector::wait_hands_off(std::chrono::milliseconds) {
    return true;
}

// A configured error repeats on every call until it is set back to empty, and a failed call is not
// counted as a release.
Status FakeInjector::release_held_modifiers(std::span<const keys::Key>) {
    std::lock_guard lock(mu_);
    if (!release_error_.empty()) return fail(release_error_);
    ++releases_;
    return {};
}

Status FakeInjector::restore_modifiers() {
    std::lock_guard lock(mu_);
    ++restores_;
    return {};
}

int FakeInjector::modifier_restores() const {
    std::lock_guard lock(mu_);
    return restores_;
}

Status FakeInjector::send(keys::Key key, bool press) {
    std::function<void(const keys::KeyEvent&)> echo;
    // Both callbacks are copied out and run unlocked, because they may call back into this
    // injector, for instance strokes(), and the mutex is not recursive.
    std::function<void(const Stroke&)> on_send;
    {
        std::lock_guard lock(mu_);
        // The counter advances on failing sends too, so one setting fails a single send: with
        // fail_at_ 1, the sends numbered 0 and 2 pass. The initial -1 matches none. A failed send
        // is neither recorded nor echoed.
        if (sends_++ == fail_at_) return fail(fail_error_);
        on_send = on_send_;
        echo = echo_;
    }
    if (on_send) on_send({key, press});
    FakeClipboard* board = nullptr;
    std::optional<std::string> program;
    {
        // The window is read only now, so a set_window() made inside on_send already applies to
        // this stroke, while a set_echo() made there waits for the next one.
        std::lock_guard lock(mu_);
        strokes_.push_back({key, press});
        board = window_board_;
        program = window_program_;
    }
    // The fetch comes before the echo, so a key handler reached through the echo already finds it
    // in fetches().
    if (board && press && key == keys::Key::v) board->fetch(program, clipboard::Selection::clipboard);
    if (board && press && key == keys::Key::insert) board->fetch(program, clipboard::Selection::primary);
    if (echo) echo(keys::KeyEvent{press, key, 0, true});
    return {};
}

// The echo runs inside send(), so nothing is outstanding once send() has returned.
bool FakeInjector::wait_seen(std::chrono::milliseconds) {
    return true;
}

void FakeInjector::fail_at(int n, std::string error) {
    std::lock_guard lock(mu_);
    fail_at_ = n;
    fail_error_ = std::move(error);
}

void FakeInjector::fail_release(std::string error) {
    std::lock_guard lock(mu_);
    release_error_ = std::move(error);
}

void FakeInjector::set_echo(std::function<void(const keys::KeyEvent&)> echo) {
    std::lock_guard lock(mu_);
    echo_ = std::move(echo);
}

void FakeInjector::set_window(FakeClipboard* board, std::optional<std::string> program) {
    std::lock_guard lock(mu_);
    window_board_ = board;
    window_program_ = std::move(program);
}

void FakeInjector::set_on_send(std::function<void(const Stroke&)> on_send) {
    std::lock_guard lock(mu_);
    on_send_ = std::move(on_send);
}

std::vector<FakeInjector::Stroke> FakeInjector::strokes() const {
    std::lock_guard lock(mu_);
    return strokes_;
}

int FakeInjector::modifier_releases() const {
    std::lock_guard lock(mu_);
    return releases_;
}

namespace {

clipboard::Contents text_contents(std::optional<std::string> text) {
    clipboard::Contents c;
    // No text gives contents without items, which restore() treats as nothing to do; an empty
    // string still gives one item.
    if (text) c.items.push_back({"UTF8_STRING", "UTF8_STRING", 8, std::move(*text)});
    return c;
}

std::optional<std::string> text_of(const clipboard::Contents& c) {
    for (const auto& item : c.items)
        if (item.target == "UTF8_STRING") return item.data;
    return std::nullopt;
}

}  // namespace

Result<clipboard::Contents> FakeClipboard::save(Selection which) {
    std::lock_guard lock(mu_);
    if (!fail_save_.empty()) return fail(fail_save_);
    return board(which).contents;
}

Status FakeClipboard::restore(Selection which, const clipboard::Contents& contents) {
    std::lock_guard lock(mu_);
    // Checked before the configured failure, so restoring empty contents succeeds even while sets
    // are made to fail.
    if (contents.items.empty()) return {};
    if (!fail_.empty()) return fail(fail_);
    Board& b = board(which);
    // After put(), or after an earlier restore, the board is no longer ours: the contents stay,
    // the history gains nothing and the call still succeeds.
    if (!b.ours) return {};
    b.contents = contents;
    b.ours = false;
    // Two items without a UTF8_STRING form are recorded as "[2 forms]".
    b.history.push_back(text_of(contents).value_or("[" + std::to_string(contents.items.size()) + " forms]"));
    return {};
}

Status FakeClipboard::set_text(Selection which, std::string_view text) {
    std::lock_guard lock(mu_);
    if (!fail_.empty()) return fail(fail_);
    Board& b = board(which);
    b.contents = text_contents(std::string(text));
    b.ours = true;
    b.history.emplace_back(text);
    // Fetches count from the latest set_text(); put() and restore() leave the list alone.
    b.fetches.clear();
    return {};
}

std::vector<clipboard::Fetch> FakeClipboard::fetches(Selection which) {
    std::lock_guard lock(mu_);
    return board(which).fetches;
}

void FakeClipboard::put(std::optional<std::string> text, Selection which) {
    std::lock_guard lock(mu_);
    board(which).contents = text_contents(std::move(text));
    board(which).ours = false;
}

void FakeClipboard::put_contents(clipboard::Contents contents, Selection which) {
    std::lock_guard lock(mu_);
    board(which).contents = std::move(contents);
    board(which).ours = false;
}

void FakeClipboard::fetch(std::optional<std::string> program, Selection which) {
    std::lock_guard lock(mu_);
    // Only the time and the program are noted; the contents stay as they are.
    board(which).fetches.push_back({std::chrono::steady_clock::now(), std::move(program)});
}

void FakeClipboard::fail_sets(std::string error) {
    std::lock_guard lock(mu_);
    fail_ = std::move(error);
}

void FakeClipboard::fail_saves(std::string error) {
    std::lock_guard lock(mu_);
    fail_save_ = std::move(error);
}

std::optional<std::string> FakeClipboard::current(Selection which) const {
    std::lock_guard lock(mu_);
    return text_of(board(which).contents);
}

clipboard::Contents FakeClipboard::contents(Selection which) const {
    std::lock_guard lock(mu_);
    return board(which).contents;
}

std::vector<std::string> FakeClipboard::history(Selection which) const {
    std::lock_guard lock(mu_);
    return board(which).history;
}

std::optional<std::string> FakeForeground::program_file() {
    std::lock_guard lock(mu_);
    return program_;
}

std::optional<std::string> FakeForeground::title() {
    std::lock_guard lock(mu_);
    return title_;
}

void FakeForeground::set(std::optional<std::string> program, std::optional<std::string> title) {
    std::lock_guard lock(mu_);
    program_ = std::move(program);
    title_ = std::move(title);
}

}  // namespace q::platform::fake
