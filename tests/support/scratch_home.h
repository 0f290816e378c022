#pragma once
// A home of its own for one run of the real program in a test: its data, config and resource folders under a
// fresh temporary folder, removed with everything in it when the test ends.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace q::testing {

class ScratchHome {
  public:
    explicit ScratchHome(const std::string& tag) {
        std::string pattern = "/tmp/quillomat-" + tag + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        root_ = pattern;
    }
    ~ScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path app() const { return root_ / "data" / "com.quillomat.app"; }
    std::filesystem::path resources() const { return root_ / "resources"; }

    // Writes settings.json as given.
    void settings(const std::string& json_text) const {
        std::filesystem::create_directories(app());
        std::ofstream(app() / "settings.json") << json_text;
    }
    // Puts a copy of `fixture` into the models folder under the name `file`.
    void model(const std::filesystem::path& fixture, const std::string& file) const {
        std::filesystem::create_directories(app() / "models");
        std::filesystem::copy_file(fixture, app() / "models" / file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The environment that points the program at this home.
    std::map<std::string, std::string> env() const {
        return {{"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"QUILLOMAT_RESOURCE_DIR", resources().string()}};
    }

  private:
    std::filesystem::path root_;
};

}  // namespace q::testing
