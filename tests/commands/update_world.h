#pragma once
// What the update tests share: a certificate authority and a server certificate made for the run, two
// minisign key pairs, a release package (good, tampered, and signed with the other key), and a loopback HTTPS
// server that serves them and logs every request.
#include <sodium.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "core/json.h"
#include "shell/updater.h"
#include "support/poll.h"

namespace q::shell::update_testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string kServerScript =
    std::string(QUILLOMAT_SOURCE_DIR) + "/tests/commands/https_server.py";

// Runs a command line of the test's own tools; its output, or a failed test.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void put_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// What the whole suite shares: the authority, the server's certificate, two key pairs, the packages and the
// running server.
struct World {
    fs::path root;
    fs::path www;
    fs::path log;
    fs::path ca;
    std::string pubkey_b64;  // the configured key
    std::unique_ptr<q::testing::Child> server;
    int port = 0;

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
};

// Makes everything and starts the server; the port stays 0 when the server did not start.
inline std::unique_ptr<World> make_world() {
    auto w = std::make_unique<World>();
    char tmpl[] = "/tmp/quillomat-update-XXXXXX";
    w->root = mkdtemp(tmpl);
    w->www = w->root / "www";
    w->log = w->root / "requests.log";
    const fs::path& r = w->root;
    fs::create_directories(w->www);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec + "-keyout " + (r / "ca.key").string() + " -out " + (r / "ca.pem").string() +
        " -days 2 -subj '/CN=Quillomat Test Authority'");
    put_file(r / "ext.cnf",
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    run("openssl req" + ec + "-keyout " + (r / "server.key").string() + " -out " +
        (r / "server.csr").string() + " -subj '/CN=127.0.0.1'");
    run("openssl x509 -req -in " + (r / "server.csr").string() + " -CA " + (r / "ca.pem").string() +
        " -CAkey " + (r / "ca.key").string() + " -CAcreateserial -days 2 -extfile " +
        (r / "ext.cnf").string() + " -out " + (r / "server.pem").string());
    w->ca = r / "ca.pem";
    run("minisign -G -W -p " + (r / "good.pub").string() + " -s " + (r / "good.key").string());
    run("minisign -G -W -p " + (r / "other.pub").string() + " -s " + (r / "other.key").string());
    w->pubkey_b64 = base64(slurp(r / "good.pub"));

    // The release: a program and a resource file, as the installation folder holds them.
    put_file(r / "release" / "quillomat", "program 0.2.0\n");
    put_file(r / "release" / "resources" / "catalog" / "models.json", "{\"catalogVersion\":2}\n");
    run("tar -czf " + (w->www / "good.tar.gz").string() + " -C " + (r / "release").string() + " .");
    run("minisign -S -s " + (r / "good.key").string() + " -m " + (w->www / "good.tar.gz").string());
    run("minisign -S -l -s " + (r / "good.key").string() + " -m " + (w->www / "good.tar.gz").string() +
        " -x " + (w->www / "good.tar.gz.legacy").string());
    // The same bytes with one changed, carrying the good package's signature.
    std::string tampered = slurp(w->www / "good.tar.gz");
    tampered[tampered.size() / 2] ^= 0x01;
    put_file(w->www / "tampered.tar.gz", tampered);
    fs::copy_file(w->www / "good.tar.gz", w->www / "foreign.tar.gz");
    run("minisign -S -s " + (r / "other.key").string() + " -m " + (w->www / "foreign.tar.gz").string());

    w->server = std::make_unique<q::testing::Child>(
        std::vector<std::string>{"python3", kServerScript, w->www.string(), (r / "server.pem").string(),
                                 (r / "server.key").string(), w->log.string()},
        std::map<std::string, std::string>{});
    auto ready = w->server->wait_line([](const std::string& l) { return l.rfind("ready ", 0) == 0; },
                                      q::testing::kWorkDeadline);
    if (ready) w->port = std::stoi(ready->substr(6));
    return w;
}

inline void remove_world(std::unique_ptr<World>& w) {
    if (!w) return;
    w->server.reset();
    fs::remove_all(w->root);
    w.reset();
}

// Puts latest.json in place: that version, that package and the signature file to carry.
inline void publish(const World& w, const std::string& version, const std::string& package,
                    const std::string& signature_file) {
    json::Value m = json::Value::object();
    m["version"] = version;
    m["notes"] = "test release";
    m["pub_date"] = "2026-12-17T00:00:00Z";
    m["platforms"][std::string(platform_key())] = {{"url", w.url(package)},
                                                   {"signature", base64(slurp(w.www / signature_file))}};
    put_file(w.www / "latest.json", json::write_pretty(m));
}

// The paths requested so far.
inline std::vector<std::string> requests(const World& w) {
    std::vector<std::string> out;
    std::istringstream in(slurp(w.log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace q::shell::update_testing
