#include "platform/fake/desktop.h"

namespace q::platform::fake {

Status FakeInjector::release_held_modifiers() {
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
    std::function<void(const Stroke&)> on_send;
    {
        std::lock_guard lock(mu_);
        if (sends_++ == fail_at_) return fail(fail_error_);
        on_send = on_send_;
        echo = echo_;
    }
    if (on_send) on_send({key, press});
    {
        std::lock_guard lock(mu_);
        strokes_.push_back({key, press});
    }
    if (echo) echo(keys::KeyEvent{press, key, 0, true});
    return {};
}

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

std::optional<std::string> FakeClipboard::text() {
    std::lock_guard lock(mu_);
    return text_;
}

Status FakeClipboard::set_text(std::string_view text) {
    std::lock_guard lock(mu_);
    if (!fail_.empty()) return fail(fail_);
    text_ = std::string(text);
    history_.emplace_back(text);
    return {};
}

void FakeClipboard::put(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
}

void FakeClipboard::fail_sets(std::string error) {
    std::lock_guard lock(mu_);
    fail_ = std::move(error);
}

std::optional<std::string> FakeClipboard::current() const {
    std::lock_guard lock(mu_);
    return text_;
}

std::vector<std::string> FakeClipboard::history() const {
    std::lock_guard lock(mu_);
    return history_;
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
