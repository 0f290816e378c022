#pragma once
// Keys our XTEST keyboard holds down for the user. The server keeps one down bit per key for all keyboards
// together, and one per key for each keyboard: when our chord has let go of a key the user holds on their own
// keyboard, the key is only down again once our keyboard presses it, and then our keyboard holds it. The
// user's release on their keyboard brings the key up, but ours still holds it, and the server would drop our
// next press of it (a press of a key a keyboard holds already makes no event). So whoever sees the user's
// release first lets go of it on ours too: the key listener, which hears every release, or the injector
// before its next chord. A release on ours of a key that is up changes nothing the user sees.
#include <mutex>
#include <set>
#include <utility>

namespace q::platform::x11 {

// Each change runs with the X request that makes it, under one lock: a release the listener sends can never
// land in the middle of the injector's next chord.
class LentKeys {
  public:
    // Runs `press` (which presses `code` on our keyboard and reports whether it did), and remembers the key.
    template <typename Press>
    void lend(unsigned code, Press press) {
        std::lock_guard lock(mu_);
        if (press()) codes_.insert(code);
    }
    // When `code` is lent, runs `release` for it and forgets it.
    template <typename Release>
    bool give_back(unsigned code, Release release) {
        std::lock_guard lock(mu_);
        if (!codes_.erase(code)) return false;
        release(code);
        return true;
    }
    // Offers every lent key to `release`, which gives it back (and answers true) or keeps it lent.
    template <typename Release>
    void give_back_each(Release release) {
        std::lock_guard lock(mu_);
        std::erase_if(codes_, [&](unsigned code) { return release(code); });
    }
    void forget(unsigned code) {
        std::lock_guard lock(mu_);
        codes_.erase(code);
    }

  private:
    std::mutex mu_;
    std::set<unsigned> codes_;
};

inline LentKeys& lent_keys() {
    static LentKeys keys;
    return keys;
}

}  // namespace q::platform::x11
