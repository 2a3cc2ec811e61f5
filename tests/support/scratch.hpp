// SPDX-License-Identifier: MIT
// Where a test keeps its files: under $TMPDIR when it is set (as mktemp
// and pytest do), else /tmp. A run can so put them on a filesystem in
// memory, away from a disk that may stall.
#pragma once

#include <string>

namespace devtest {

// "<folder>/<stem>-XXXXXX", ready for mkstemp or mkdtemp.
std::string scratch_template(const std::string& stem);

// A fresh, empty directory, removed with everything in it when the object
// goes; a filesystem a test mounted inside it (and could not unmount, as
// when an assertion ended it early) is detached first.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& stem = "devconfig-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A file's contents, byte for byte ("" when there is none).
std::string contents(const std::string& path);

} // namespace devtest
