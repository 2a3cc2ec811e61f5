// SPDX-License-Identifier: MIT
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <sys/mount.h>

namespace devtest {

namespace {

// A path as /proc/self/mountinfo writes it, blanks, tabs, newlines and
// backslashes octal-escaped ("\040"), as it is: TMPDIR may hold a space.
std::string unescaped(const std::string& field) {
    std::string path;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// The mount points at or below a folder, deepest first: the fifth field of
// each line of /proc/self/mountinfo.
std::vector<std::string> mounts_below(const std::string& folder) {
    std::vector<std::string> found;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        field = unescaped(field);
        if (field == folder || field.rfind(folder + "/", 0) == 0) {
            found.push_back(field);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

} // namespace

std::string scratch_template(const std::string& stem) {
    const char* folder = std::getenv("TMPDIR");
    const std::string base = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
    return base + "/" + stem + "-XXXXXX";
}

ScratchDir::ScratchDir(const std::string& stem) {
    std::string name = scratch_template(stem);
    if (mkdtemp(name.data()) != nullptr) {
        path_ = name;
    } else {
        ADD_FAILURE() << "cannot make a scratch folder " << name << ": " << std::strerror(errno);
    }
}

// Removed here, not by a command the test starts: nothing to fork or wait
// for at the end of every test.
ScratchDir::~ScratchDir() {
    if (path_.empty()) {
        return;
    }
    for (const std::string& point : mounts_below(path_)) {
        umount2(point.c_str(), MNT_DETACH);
    }
    std::error_code error;
    if (std::filesystem::remove_all(path_, error) == static_cast<std::uintmax_t>(-1)) {
        // A folder a test made unwritable (a refused capture's case) keeps
        // what is in it from its owner, root aside: opened up, and again.
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(path_, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        error.clear();
        std::filesystem::remove_all(path_, error);
    }
    EXPECT_FALSE(error) << "cannot remove " << path_ << ": " << error.message();
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace devtest
