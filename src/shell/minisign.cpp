/*
 * Parses minisign key and signature text into fixed-size arrays, then checks two Ed25519
 * signatures with libsodium. Both verify functions start the library, parse the signature, and
 * pass either the raw bytes or their BLAKE2b-512 hash to one shared check, the algorithm tag in
 * the signature deciding which. That check compares key ids, then the signature over the message,
 * then the one over the comment. Failures come back as a Result or Status with a message, and the
 * first one ends the work.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace q::shell::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// False when libsodium could not start; nothing is then taken as verified.
bool init_sodium() {
    // The lambda returns normally even when startup fails, so a failure is remembered and not
    // retried. Concurrent first callers wait in call_once, so none reads ready before it is set.
    // sodium_init returns 1 if the library was already running, which counts as success.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

// The views point into text, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

struct Signature {
    bool hashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_sig{};
};

Result<Signature> parse_signature(std::string_view file) {
    auto lines = lines_of(file);
    // The size test comes first so that the indexing stays in range; lines past the fourth are
    // ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail("the update's signature is not a minisign signature");
    }
    auto main = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 bytes are a 2-byte algorithm tag, an 8-byte key id and a 64-byte signature, which fixes
    // the copy offsets 2 and 10 below.
    if (!main || main->size() != 74 || !global || global->size() != 64) {
        return fail("the update's signature is not a minisign signature");
    }
    Signature s;
    if (main->compare(0, 2, "ED") == 0) {
        s.hashed = true;
    } else if (main->compare(0, 2, "Ed") != 0) {
        return fail("the update's signature uses an unknown algorithm");
    }
    std::memcpy(s.key_id.data(), main->data() + 2, 8);
    std::memcpy(s.sig.data(), main->data() + 10, 64);
    // Copied exactly as written, minus the prefix and line ending, because these bytes are part of
    // what the second signature covers.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_sig.data(), global->data(), 64);
    return s;
}

// The signature itself checks out; `message` is the file (legacy) or its BLAKE2b-512 hash.
Status check(const PublicKey& key, const Signature& s, const unsigned char* message, std::size_t size) {
    // Comparing ids first gives a wrong key its own message; a matching id proves nothing until
    // the signature verifies.
    if (s.key_id != key.key_id) return fail("the update is signed with another key");
    if (crypto_sign_verify_detached(s.sig.data(), message, size, key.key.data()) != 0) {
        return fail("the update's signature does not match the package");
    }
    // The second signature covers the 64 signature bytes followed by the comment, which binds the
    // comment to this one signature. Changing either part makes it fail.
    std::string global(reinterpret_cast<const char*>(s.sig.data()), s.sig.size());
    global += s.trusted_comment;
    if (crypto_sign_verify_detached(s.global_sig.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key.key.data()) != 0) {
        return fail("the update's signature has a forged comment");
    }
    return {};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!init_sodium()) return fail("the signature library could not start");
    // Four base64 characters yield at most three bytes, so a buffer as long as the text is large
    // enough; it is cut to len afterwards.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("invalid base64");
    }
    out.resize(len);
    return out;
}

Result<PublicKey> parse_public_key_file(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("invalid updater public key");
    auto raw = decode_base64(lines[1]);
    // 42 bytes are the tag, the 8-byte id and the 32-byte key. The tag here is "Ed" even for keys
    // whose signatures use the hashed form.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("invalid updater public key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
    auto file = decode_base64(base64_of_file);
    if (!file) return fail("invalid updater public key");
    return parse_public_key_file(*file);
}

Status verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
    if (!init_sodium()) return fail("the signature library could not start");
    auto s = parse_signature(signature_file);
    if (!s) return fail(s.error());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!s->hashed) return check(key, *s, bytes, data.size());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    return check(key, *s, hash.data(), hash.size());
}

Status verify_file(const PublicKey& key, std::string_view signature_file, const std::filesystem::path& file) {
    if (!init_sodium()) return fail("the signature library could not start");
    auto s = parse_signature(signature_file);
    if (!s) return fail(s.error());
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("could not read the downloaded update");
    if (!s->hashed) {
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return check(key, *s, reinterpret_cast<const unsigned char*>(all.data()), all.size());
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    // The last read usually comes up short and sets the fail bit, so the gcount bytes are hashed
    // before the loop tests the stream again.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::streamsize n = in.gcount();
        if (n > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(n));
    }
    // End of file also sets failbit, so only badbit marks a real read error here.
    if (in.bad()) return fail("could not read the downloaded update");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return check(key, *s, hash.data(), hash.size());
}

}  // namespace q::shell::minisign
