// SPDX-License-Identifier: MIT
// A test's scratch folder goes at its end with all a test may leave in it:
// a mount it had no chance to undo, a folder it made unwritable.
#include "support/child_process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a symlink counts as there even when its target is gone; every failure of the call
// reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(ScratchDir, IsUnderTmpdirAndGoesWithAMountAndAnUnwritableFolderInIt) {
    const devtest::ScratchDir outer;
    const char* before = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = before != nullptr ? before : "";
    setenv("TMPDIR", outer.path().c_str(), 1);
    std::string inner_path;
    bool mounted = false;
    {
        // Scoped so that its destructor has run, with TMPDIR still pointing into outer, before the
        // path is looked for below.
        const devtest::ScratchDir inner;
        inner_path = inner.path();
        EXPECT_EQ(inner_path.rfind(outer.path() + "/devconfig-test-", 0), 0u) << inner_path;
        const std::string locked = inner.file("locked");
        ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
        ASSERT_EQ(devtest::shell("echo x >'" + locked + "/file'"), 0);
        // Without write permission on the folder its owner cannot unlink the file in it, so
        // removal has to open the folder up first. Root is not held back by this.
        ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
        const std::string point = inner.file("mounted");
        ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
        mounted = geteuid() == 0 && devtest::shell("mount -t tmpfs -o size=64k tmpfs '" + point +
                                                   "' 2>/dev/null") == 0;
        if (mounted) {
            ASSERT_EQ(devtest::shell("echo y >'" + point + "/file'"), 0);
        }
    }
    if (before != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_FALSE(exists(inner_path)) << inner_path;
    // Skips only after the removal has been checked, so an unprivileged run still covers the
    // unwritable folder.
    if (!mounted) {
        GTEST_SKIP() << "the mount case needs root; the rest ran";
    }
}

} // namespace
