// SPDX-License-Identifier: MIT
// The board's waveform files, unit by unit: the Value Change Dump text
// (vcd_format), the file a capture may write (out_file: where it goes, what
// it refuses, its lock, its writes under a size limit) and the writer that
// appends whole changes a page at a time (vcd_writer). The end-to-end tests
// (waveform_test.cpp, user_programs_test.cpp) reach them only through a
// whole run; here each promise is tried on its own.
#include "board.hpp"
#include "names.hpp"
#include "out_file.hpp"
#include "vcd_format.hpp"
#include "vcd_writer.hpp"

#include "support/scratch.hpp"

#include <gpio_hold.hpp>
#include <simboard/simboard.h>
#include <wiringPi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using simboard::kVcdChangeBytes;
using simboard::kVcdHeaderBytes;

using Folder = devtest::ScratchDir;

using devtest::contents;

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// gone. Any failure of the call counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Counts line endings, not lines of text: a last line without its newline adds nothing. A result
// of 1 for a captured message therefore also needs that message to have ended its line.
size_t lines_in(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The identifier line `line` gets: the last character of a change's text.
char id_of(int line) {
    // The text is not a C string, so the returned length is what locates its end. Time 0 and level
    // 0 on a line give "#0\n0", the identifier and "\n", 6 characters in all, with the identifier
    // at index 4.
    char text[kVcdChangeBytes];
    const size_t n = simboard::vcd_change(text, 0, line, 0);
    return text[n - 2];
}

std::string header_text(const bool (&declared)[SIMBOARD_LINES],
                        const int (&initial)[SIMBOARD_LINES]) {
    static char header[kVcdHeaderBytes];
    simboard::vcd_header(header, declared, initial, simboard::line_name);
    return std::string(header, sizeof header);
}

} // namespace

// ---- The text ---------------------------------------------------------------

TEST(VcdFormat, EveryLineHasAnIdentifierThatNoOtherTokenCanStartWith) {
    std::set<char> seen;
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        const char id = id_of(line);
        // The range is 33 to 126: a space would split the token, and 127 is a control character.
        EXPECT_TRUE(id > ' ' && id < 127) << "line " << line;
        // In a dump, digits and x or z start a scalar value, b and r start a vector or real value,
        // # starts a time and $ a keyword. A zero character would fail here too, as strchr finds
        // the terminator.
        EXPECT_EQ(std::strchr("0123456789xXzZbBrR#$", id), nullptr)
            << "line " << line << ": '" << id << "' starts a token of another kind";
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), size_t{SIMBOARD_LINES}) << "one identifier a line";
}

TEST(VcdFormat, AChangeIsItsTimeThenItsLevelAndLine) {
    struct Case {
        uint64_t offset;
        int level;
        int line;
        std::string time;
        char level_char;
    };
    // Levels 7 and -1 check that anything but 0 is written as '1'. UINT64_MAX has 20 digits, which
    // makes the longest change: 1 + 20 + 1 for the time line and 3 for the level, identifier and
    // newline, so 25 bytes must fit in kVcdChangeBytes.
    for (const Case& c : {Case{0, 0, 0, "0", '0'}, Case{1, 1, 11, "1", '1'},
                          Case{1234567890123, 7, 63, "1234567890123", '1'},
                          Case{UINT64_MAX, -1, 10, "18446744073709551615", '1'}}) {
        char text[kVcdChangeBytes];
        const size_t n = simboard::vcd_change(text, c.offset, c.line, c.level);
        EXPECT_LE(n, kVcdChangeBytes);
        EXPECT_EQ(std::string(text, n),
                  "#" + c.time + "\n" + std::string(1, c.level_char) + id_of(c.line) + "\n");
        // Reuses the buffer on purpose: the end is a time line with no level after it, so the
        // change text left behind it must not be counted in the returned length.
        const size_t end = simboard::vcd_end(text, c.offset);
        EXPECT_EQ(std::string(text, end), "#" + c.time + "\n");
    }
}

TEST(VcdFormat, TheHeaderDeclaresTheMarkedLinesInOrderWithTheirFirstLevels) {
    bool declared[SIMBOARD_LINES] = {};
    int initial[SIMBOARD_LINES] = {};
    // Set out of order, because the expected text lists them by line number whatever order they
    // were marked in.
    declared[11] = declared[5] = declared[63] = true;
    initial[5] = 3; // any level but 0 is high
    initial[7] = 1; // not declared: not shown
    const std::string header = header_text(declared, initial);
    // The search for the closing "$end\n" starts at $dumpvars, since the declarations before it
    // end the same way. The 5 is the length of "$end\n", so the newline is kept.
    const std::string text = header.substr(0, header.find("$end\n", header.find("$dumpvars")) + 5);
    const std::string expected =
        std::string("$version simboard: simulated Raspberry Pi GPIO header $end\n"
                    "$timescale 1 ns $end\n"
                    "$scope module gpio $end\n") +
        "$var wire 1 " + id_of(5) + " gpio5 $end\n" + "$var wire 1 " + id_of(11) +
        " gpio11_SCLK $end\n" + "$var wire 1 " + id_of(63) + " gpio63 $end\n" +
        "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n" + "1" + id_of(5) + "\n" + "0" +
        id_of(11) + "\n" + "0" + id_of(63) + "\n" + "$end\n";
    EXPECT_EQ(text, expected);
    // The rest is blank, to its fixed size, so it can be written again in place.
    EXPECT_EQ(header.size(), kVcdHeaderBytes);
    // The first character after the text that is not a space must be the very last byte, the
    // newline checked next.
    EXPECT_EQ(header.find_first_not_of(' ', text.size()), kVcdHeaderBytes - 1);
    EXPECT_EQ(header.back(), '\n');
}

TEST(VcdFormat, EveryLineUnderTheLongestNameFitsTheHeader) {
    bool declared[SIMBOARD_LINES];
    int initial[SIMBOARD_LINES];
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        declared[line] = true;
        initial[line] = line % 2;
        char name[32];
        // 4 for "line", 2 digits, 1 underscore and 24 zeros make 31 characters, and the terminator
        // fills the 32 bytes of the buffer.
        std::snprintf(name, sizeof name, "line%02d_%024d", line, 0); // 31 characters
        ASSERT_EQ(simboard_set_line_name(line, name), SIMBOARD_OK);
    }
    const std::string header = header_text(declared, initial);
    // Line names are shared by the whole process. They are put back before the checks below,
    // because a failing ASSERT would return early and leave the long names to later tests.
    simboard::reset_names();
    EXPECT_EQ(header.size(), kVcdHeaderBytes);
    EXPECT_EQ(header.back(), '\n');
    // The last "$end\n" closes the initial levels, so everything after it has to be padding. A
    // header that ran out of room would have no such clean tail.
    const size_t end = header.rfind("$end\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(header.find_first_not_of(' ', end + 5), kVcdHeaderBytes - 1) << "nothing cut";
    size_t vars = 0;
    for (size_t at = header.find("$var"); at != std::string::npos;
         at = header.find("$var", at + 1)) {
        ++vars;
    }
    EXPECT_EQ(vars, size_t{SIMBOARD_LINES});
    EXPECT_NE(header.find("line63_000000000000000000000000 $end\n"), std::string::npos);
}

// ---- Where a file goes ------------------------------------------------------

TEST(OutFile, RefusesWhatIsNotAWritableRegularFileWithOneMessage) {
    Folder folder;
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so a
    // resolver that simply opened it could hang the test.
    const std::string fifo = folder.file("fifo");
    const std::string readonly = folder.file("readonly.vcd");
    const std::string link = folder.file("link.vcd");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(readonly) << "keep\n";
    ASSERT_EQ(chmod(readonly.c_str(), 0444), 0);
    // The link leads to a regular file that is read-only, yet the expected message is "not a
    // regular file": the link itself is judged, not what it points to.
    ASSERT_EQ(symlink(readonly.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {folder.file("missing/a.vcd"), "opening its folder"},
        {folder.file("a.vcd/"), "not a file name"},
        {folder.file("."), "not a file name"},
        {folder.file(".."), "not a file name"},
        {folder.file(std::string(NAME_MAX + 1, 'n')), "File name too long"},
        {std::string(PATH_MAX, 'p'), "File name too long"},
        {folder.path(), "not a regular file"},
        {fifo, "not a regular file"},
        {link, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {readonly, "read-only"},
    };
    for (const Case& c : cases) {
        // A new target for each case, so the check on dir below sees what this refusal left and
        // nothing from the case before.
        simboard::Target target;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(simboard::resolve_target(c.path.c_str(), target)) << c.path;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_in(said), 1u) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.path << ": " << said;
        EXPECT_EQ(target.dir, -1) << "nothing held open";
    }
    // The read-only file was reached by its own name and through the link, and neither attempt may
    // have emptied it.
    EXPECT_EQ(contents(readonly), "keep\n");
}

TEST(OutFile, ResolvesOnceAndCreatesWithTheUmaskEmptyingWhatWasThere) {
    Folder folder;
    Folder elsewhere;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    simboard::Target old_file;
    simboard::Target new_file;
    std::ofstream(folder.file("old.vcd")) << "old contents\n";
    // From the chdir above until the directory is restored, results are stored or checked with
    // EXPECT. An ASSERT would return from the test and leave the process in a scratch folder that
    // is about to go.
    const bool resolved = simboard::resolve_target("old.vcd", old_file) &&
                          simboard::resolve_target("new.vcd", new_file);
    // Where the program goes next does not move the files.
    EXPECT_EQ(chdir(elsewhere.path().c_str()), 0);
    // 0666 with the bits of 027 taken away is 0640: the group loses write and others lose
    // everything. The mask belongs to the process, so it is restored straight after the two
    // creations.
    const mode_t mask = umask(027);
    const int old_fd = resolved ? simboard::create_file(old_file) : -1;
    const int new_fd = resolved ? simboard::create_file(new_file) : -1;
    umask(mask);
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(resolved);
    ASSERT_GE(old_fd, 0);
    ASSERT_GE(new_fd, 0);
    EXPECT_EQ(contents(folder.file("old.vcd")), "") << "emptied";
    EXPECT_TRUE(exists(folder.file("new.vcd")));
    EXPECT_FALSE(exists(elsewhere.file("old.vcd")));
    EXPECT_FALSE(exists(elsewhere.file("new.vcd")));
    struct stat st {};
    // The mode is read from the new file, since a file that already exists keeps its mode when it
    // is opened again.
    ASSERT_EQ(fstat(new_fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777u, 0640u) << "0666 under the umask";
    for (const int fd : {old_fd, new_fd}) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not handed to a program it runs";
        close(fd);
    }
    simboard::close_target(old_file);
    simboard::close_target(new_file);
}

TEST(OutFile, OneWriterAFileAtATime) {
    Folder folder;
    const std::string path = folder.file("locked.vcd");
    simboard::Target first;
    simboard::Target second;
    ASSERT_TRUE(simboard::resolve_target(path.c_str(), first));
    // Resolving the same path twice succeeds, so a target alone claims nothing; the claim is made
    // by create_file.
    ASSERT_TRUE(simboard::resolve_target(path.c_str(), second));
    const int fd = simboard::create_file(first);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "mine\n", 5), 5);
    testing::internal::CaptureStderr();
    // Both attempts come from this one process, so the lock has to belong to the open file. A
    // classic fcntl record lock belongs to the process and would let the second attempt through.
    EXPECT_EQ(simboard::create_file(second), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_in(said), 1u) << said;
    EXPECT_NE(said.find("another capture is writing it"), std::string::npos) << said;
    // Emptying the file before taking the lock would show here as lost contents.
    EXPECT_EQ(contents(path), "mine\n") << "refused before it changed anything";
    // Closing the descriptor is what releases the lock. The refused target stays usable and needs
    // no second resolve.
    close(fd);
    const int again = simboard::create_file(second);
    EXPECT_GE(again, 0) << "free once the first lets go";
    close(again);
    simboard::close_target(first);
    simboard::close_target(second);
}

TEST(OutFile, ItsDescriptorsStayAboveTheStandardOnes) {
    Folder folder;
    // With standard input closed, the next descriptor would be 0.
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    // A new descriptor gets the lowest free number, so closing 0 is enough to draw the next open
    // into the standard range. A capture sitting there would be mistaken for the program's own
    // input or output.
    close(STDIN_FILENO);
    simboard::Target target;
    const bool resolved = simboard::resolve_target(folder.file("a.vcd").c_str(), target);
    const int fd = resolved ? simboard::create_file(target) : -1;
    // Standard input is restored before any ASSERT can return, so a failure here does not disturb
    // later tests.
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_TRUE(resolved);
    EXPECT_GT(target.dir, STDERR_FILENO);
    EXPECT_GT(fd, STDERR_FILENO);
    close(fd);
    simboard::close_target(target);
}

TEST(OutFile, RemovesOnlyTheFileItHasOpen) {
    Folder folder;
    const std::string path = folder.file("a.vcd");
    simboard::Target target;
    ASSERT_TRUE(simboard::resolve_target(path.c_str(), target));
    const int fd = simboard::create_file(target);
    ASSERT_GE(fd, 0);
    // Someone else's file moved into its place stays.
    std::ofstream(folder.file("theirs")) << "theirs\n";
    // The rename puts another inode under the path, while fd still refers to the first file, which
    // now has no name. remove_file needs both the name and the descriptor to notice that they no
    // longer match.
    ASSERT_EQ(rename(folder.file("theirs").c_str(), path.c_str()), 0);
    simboard::remove_file(target, fd);
    EXPECT_EQ(contents(path), "theirs\n");
    close(fd);
    // Its own goes.
    const int own = simboard::create_file(target);
    ASSERT_GE(own, 0);
    simboard::remove_file(target, own);
    EXPECT_FALSE(exists(path));
    close(own);
    simboard::close_target(target);
}

namespace {

// A file size limit for the scope, its signal left at the default that
// would end the program.
class SizeLimit {
  public:
    // The limit covers the whole process, so keep the scope to the call under test. A constructor
    // cannot use ASSERT, hence EXPECT.
    explicit SizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Lowers the soft limit alone. The hard limit stays, which lets the destructor raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~SizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

  private:
    rlimit saved_{};
};

} // namespace

TEST(OutFile, AWritePastASizeLimitFailsAndSaysHowMuchGotThere) {
    Folder folder;
    const int fd = open(folder.file("a").c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(10000, 'x');
    size_t written = 0;
    int error = 0;
    {
        const SizeLimit limit(4096);
        // The kernel accepts the first 4096 of the 10000 bytes and refuses the next write with
        // EFBIG, so the count has to be reported along with the error.
        error = simboard::write_at(fd, data.data(), data.size(), 0, &written);
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(written, 4096u);
    // Going past the limit also raises SIGXFSZ. If it were merely blocked and left pending, it
    // would end the program as soon as it was unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGXFSZ), 0) << "the limit's signal taken off";
    close(fd);
}

TEST(OutFile, AMessageTooLongForItsBufferStillEndsItsLine) {
    testing::internal::CaptureStderr();
    // The newline is at the end of the format, the part lost when the text is cut, so say has to
    // put it back itself.
    simboard::say("simboard: %s\n", std::string(PATH_MAX + 1000, 'm').c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_in(said), 1u);
    EXPECT_EQ(said.back(), '\n');
    EXPECT_LT(said.size(), size_t{PATH_MAX} + 512);
}

// ---- The writer -------------------------------------------------------------

namespace {

// One decoded change. The defaulted comparison lets whole vectors be compared with a single
// EXPECT_EQ.
struct Change {
    uint64_t time;
    int level;
    char id;
    bool operator==(const Change&) const = default;
};

// The changes after the header, and the end time (the last time with no
// change after it); blank padding is skipped.
std::vector<Change> changes_in(const std::string& file, uint64_t* end = nullptr) {
    std::vector<Change> out;
    // Skips the header by its fixed size, so its "#0" and initial levels are not taken for
    // changes. The file must be at least that long, or substr throws.
    std::istringstream words(file.substr(kVcdHeaderBytes));
    uint64_t time = 0;
    // True while the latest time has had no change after it. For "#5\n1!\n#9\n" the result is one
    // change {5, 1, '!'}, and the flag is still set at the end, so the end time is 9. A file that
    // stops after a change reports 0.
    bool open_time = false;
    for (std::string w; words >> w;) {
        if (w[0] == '#') {
            time = std::stoull(w.substr(1));
            open_time = true;
        } else {
            // A change is one word, the level and then the identifier, which works because no
            // identifier is a space.
            out.push_back({time, w[0] - '0', w[1]});
            open_time = false;
        }
    }
    if (end != nullptr) {
        *end = open_time ? time : 0;
    }
    return out;
}

std::unique_ptr<simboard::VcdWriter> writer() { return std::make_unique<simboard::VcdWriter>(); }

const char (&blank_header())[kVcdHeaderBytes] {
    static char header[kVcdHeaderBytes];
    const bool declared[SIMBOARD_LINES] = {};
    const int initial[SIMBOARD_LINES] = {};
    simboard::vcd_header(header, declared, initial, simboard::line_name);
    return header;
}

} // namespace

TEST(VcdWriter, WritesTheHeaderEveryChangeAndTheEndAndRewritesTheHeaderInPlace) {
    Folder folder;
    const std::string path = folder.file("a.vcd");
    auto w = writer();
    ASSERT_TRUE(simboard::vcd_writer_open(*w, path.c_str(), blank_header()));
    EXPECT_EQ(contents(path).size(), kVcdHeaderBytes) << "the header at once";
    std::vector<Change> expected;
    // Enough changes for several batches and many pages.
    for (uint64_t i = 0; i < 20000; ++i) {
        const int line = static_cast<int>(i % SIMBOARD_LINES);
        const int level = static_cast<int>((i / SIMBOARD_LINES) % 2);
        simboard::vcd_writer_change(*w, 1000 + i * 7, line, level);
        expected.push_back({1000 + i * 7, level, id_of(line)});
    }
    bool declared[SIMBOARD_LINES] = {};
    declared[11] = true;
    const int initial[SIMBOARD_LINES] = {};
    char final_header[kVcdHeaderBytes];
    simboard::vcd_header(final_header, declared, initial, simboard::line_name);
    EXPECT_EQ(simboard::vcd_writer_close(*w, 999999999, &final_header, true), SIMBOARD_OK);
    EXPECT_EQ(w->changes, 20000u);
    const std::string file = contents(path);
    EXPECT_EQ(file.substr(0, kVcdHeaderBytes), std::string(final_header, kVcdHeaderBytes));
    uint64_t end = 0;
    EXPECT_EQ(changes_in(file, &end), expected);
    EXPECT_EQ(end, 999999999u);
    // No change crosses from one page into the next: each page after the
    // header starts with one, and the one before ends a line.
    ASSERT_GT(file.size(), 10 * size_t{4096});
    for (size_t page = kVcdHeaderBytes; page < file.size(); page += 4096) {
        EXPECT_EQ(file[page], '#') << "page at " << page;
        EXPECT_EQ(file[page - 1], '\n') << "page at " << page;
    }
}

TEST(VcdWriter, AFileCutByAnotherIsNoLongerWrittenAndSaysSo) {
    Folder folder;
    const std::string path = folder.file("a.vcd");
    auto w = writer();
    ASSERT_TRUE(simboard::vcd_writer_open(*w, path.c_str(), blank_header()));
    simboard::vcd_writer_change(*w, 1, 3, 1);
    // Puts the first change on disk before the cut, which is why the message below counts 1 and
    // not 2.
    ASSERT_TRUE(simboard::vcd_writer_flush(*w));
    // 100 bytes is inside the header. Writing on at the old position would leave a gap of zero
    // bytes, so the writer has to notice the new size first.
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    simboard::vcd_writer_change(*w, 2, 3, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(simboard::vcd_writer_flush(*w));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_in(said), 1u) << said;
    EXPECT_NE(said.find("cut short or written by another program"), std::string::npos) << said;
    EXPECT_NE(said.find("stopped after 1 changes"), std::string::npos) << said;
    EXPECT_EQ(contents(path).size(), 100u) << "left as the other left it";
    EXPECT_EQ(simboard::vcd_writer_close(*w, 3, nullptr, false), SIMBOARD_EIO);
    EXPECT_TRUE(exists(path)) << "kept unless it must be whole";
}

TEST(VcdWriter, AFileMovedAwayOrRemovedIsNoLongerWritten) {
    for (const bool removed : {false, true}) {
        Folder folder;
        const std::string path = folder.file("a.vcd");
        auto w = writer();
        ASSERT_TRUE(simboard::vcd_writer_open(*w, path.c_str(), blank_header()));
        if (removed) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            ASSERT_EQ(rename(path.c_str(), folder.file("moved.vcd").c_str()), 0);
        }
        // The open descriptor would still accept writes after either event, so the loss can be
        // noticed only by checking the path again.
        simboard::vcd_writer_change(*w, 1, 3, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(simboard::vcd_writer_flush(*w));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_in(said), 1u) << said;
        EXPECT_NE(said.find(removed ? "removed" : "moved away"), std::string::npos) << said;
        // Closing asks for a whole file, the case in which a failed one is removed, and even so
        // the file under its new name must survive.
        EXPECT_EQ(simboard::vcd_writer_close(*w, 2, nullptr, true), SIMBOARD_EIO);
        EXPECT_FALSE(exists(path));
        if (!removed) {
            EXPECT_EQ(contents(folder.file("moved.vcd")).size(), kVcdHeaderBytes)
                << "the moved file is not touched";
        }
    }
}

TEST(VcdWriter, AFailedWriteKeepsTheFileUpToItsLastWholeChange) {
    Folder folder;
    const std::string path = folder.file("a.vcd");
    auto w = writer();
    ASSERT_TRUE(simboard::vcd_writer_open(*w, path.c_str(), blank_header()));
    std::vector<Change> sent;
    // The text of these changes is 25,893 bytes: 9 of 6 bytes, 90 of 7, 900 of 8 and 2001 of 9.
    // That is well over the 10000 allowed below, so the flush has to fail partway.
    for (uint64_t i = 0; i < 3000; ++i) {
        simboard::vcd_writer_change(*w, 1 + i, 4, static_cast<int>(i % 2));
        sent.push_back({1 + i, static_cast<int>(i % 2), id_of(4)});
    }
    std::string said;
    bool flushed = true;
    {
        const SizeLimit limit(kVcdHeaderBytes + 10000);
        testing::internal::CaptureStderr();
        flushed = simboard::vcd_writer_flush(*w);
        said = testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(flushed);
    EXPECT_EQ(lines_in(said), 1u) << said;
    EXPECT_NE(said.find("File too large"), std::string::npos) << said;
    const std::string file = contents(path);
    EXPECT_LE(file.size(), kVcdHeaderBytes + 10000);
    const std::vector<Change> kept = changes_in(file);
    // Guards the next comparison, which an empty list would pass.
    ASSERT_GT(kept.size(), 100u);
    EXPECT_EQ(kept,
              std::vector<Change>(sent.begin(), sent.begin() + static_cast<long>(kept.size())));
    EXPECT_EQ(kept.size(), w->changes) << "what it counts is what the file holds";
    // Change number k has time k, since times start at 1 and rise by 1, so both numbers in the
    // message must agree: 1000 changes kept would end at #1000.
    EXPECT_NE(said.find("stopped after " + std::to_string(kept.size()) + " changes (the last at #" +
                        std::to_string(kept.back().time) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(simboard::vcd_writer_close(*w, 5000, nullptr, false), SIMBOARD_EIO);
    // A close that still wrote would have added "#5000" here.
    EXPECT_EQ(contents(path), file) << "nothing more after it stopped";
}

TEST(VcdWriter, AFileThatCannotBeOpenedLeavesNothing) {
    Folder folder;
    auto w = writer();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        simboard::vcd_writer_open(*w, folder.file("no/such/a.vcd").c_str(), blank_header()));
    EXPECT_EQ(lines_in(testing::internal::GetCapturedStderr()), 1u);
    // Not even the header fits: the file goes.
    {
        // The file can be created under this limit, but its header cannot be written, so opening
        // has to undo the creation. The same writer is used again after its first refusal.
        const SizeLimit limit(1000);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(simboard::vcd_writer_open(*w, folder.file("a.vcd").c_str(), blank_header()));
        EXPECT_EQ(lines_in(testing::internal::GetCapturedStderr()), 1u);
    }
    EXPECT_FALSE(exists(folder.file("a.vcd")));
    // No descriptor is left in the writer after a failed opening.
    EXPECT_EQ(w->fd, -1);
}

namespace {

// A writer with a guard right after it. Its batch is its last member, so
// a byte written past the batch lands in the guard: the writer's padding
// after the batch (on 32-bit ARM) and the bytes that follow the writer.
struct Guarded {
    simboard::VcdWriter w;
    unsigned char after[64];

    [[nodiscard]] unsigned char* guard_begin() {
        return reinterpret_cast<unsigned char*>(w.batch) + sizeof w.batch;
    }
    [[nodiscard]] unsigned char* guard_end() { return after + sizeof after; }
};

constexpr size_t kPage = 4096;

uint64_t ten_to(size_t power) {
    uint64_t n = 1;
    while (power-- > 0) {
        n *= 10;
    }
    return n;
}

// Writes changes of 1 to 11 digits at rising times, `bytes` (0, or 6 to a
// page) in all, so that the file then ends `bytes` into a page.
void end_into_page(simboard::VcdWriter& w, size_t bytes) {
    const size_t count = (bytes + 15) / 16; // of 6 to 16 bytes each
    uint64_t time = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = bytes / count + (i >= count - bytes % count ? 1 : 0);
        time = std::max(time + 1, ten_to(length - 6)); // length - 5 digits
        simboard::vcd_writer_change(w, time, 2, 1);
    }
    EXPECT_TRUE(simboard::vcd_writer_flush(w));
}

// Where in the file's pages after the header a change does not start on
// the page, or the page before does not end a line; "" when none does.
std::string pages_crossed(const std::string& file) {
    std::string crossed;
    for (size_t page = kVcdHeaderBytes; page < file.size(); page += kPage) {
        if (file[page] != '#' || file[page - 1] != '\n') {
            crossed += " " + std::to_string(page);
        }
    }
    return crossed;
}

} // namespace

TEST(VcdWriter, LateChangesAndTheBlankBeforeThemStayInTheBatch) {
    // After 100 s a change's time has 12 digits, up to 20 for the last
    // nanosecond a uint64_t holds: a change takes 17 to 25 bytes. One that
    // would cross into the next page follows a blank rest of this one. A
    // batch starting `start` into a page ends `start` into one too, so a
    // page's end can come just before the batch's end, and the change that
    // meets it needs a blank as well as its own bytes. Every start for the
    // longest changes; for the others the starts that put a page's end
    // within two changes of the batch's end, where a change after a blank
    // can reach past it. (With changes of one length, the blank at each
    // page's end puts every page's changes at the same places: for some
    // lengths none meets that last page's end at all.)
    Folder folder;
    const std::string path = folder.file("a.vcd");
    auto g = std::make_unique<Guarded>();
    std::string past;    // where a batch was written past its end
    std::string crossed; // where a file has a change, or its end, across a page
    for (size_t digits = 12; digits <= 20; ++digits) {
        const size_t starts = digits == 20 ? kPage : 2 * kVcdChangeBytes;
        for (size_t start = 0; start < starts; start += start == 0 ? 6 : 1) {
            const std::string round =
                " " + std::to_string(digits) + " digits from " + std::to_string(start) + ";";
            std::fill(g->guard_begin(), g->guard_end(), 0x5a);
            ASSERT_TRUE(simboard::vcd_writer_open(g->w, path.c_str(), blank_header()));
            end_into_page(g->w, start);
            ASSERT_EQ(g->w.size, kVcdHeaderBytes + start);
            uint64_t time = ten_to(digits - 1);
            for (const uint64_t first = g->w.size; g->w.writing && g->w.size == first; ++time) {
                simboard::vcd_writer_change(g->w, time, 1, static_cast<int>(time % 2));
            }
            if (!std::all_of(g->guard_begin(), g->guard_end(),
                             [](unsigned char c) { return c == 0x5a; })) {
                past += round;
            }
            // The end time after them, whole.
            ASSERT_EQ(simboard::vcd_writer_close(g->w, time, nullptr, false), SIMBOARD_OK) << round;
            const std::string file = contents(path);
            ASSERT_TRUE(file.ends_with("\n#" + std::to_string(time) + "\n")) << round;
            if (!pages_crossed(file).empty()) {
                crossed += round;
            }
        }
    }
    EXPECT_EQ(past, "") << "written past the batch";
    EXPECT_EQ(crossed, "");
}

TEST(VcdWriter, TheEndTimeDoesNotCrossAPageEither) {
    // A reader of a file still being written sees a page whole or not at
    // all: an end time cut at a page would show as an earlier one.
    Folder folder;
    const std::string path = folder.file("a.vcd");
    auto w = writer();
    for (size_t start = 0; start < kPage; start += start == 0 ? 6 : 1) {
        ASSERT_TRUE(simboard::vcd_writer_open(*w, path.c_str(), blank_header()));
        end_into_page(*w, start);
        ASSERT_EQ(simboard::vcd_writer_close(*w, UINT64_MAX, nullptr, false), SIMBOARD_OK);
        const std::string file = contents(path);
        ASSERT_EQ(pages_crossed(file), "") << "from " << start;
        uint64_t end = 0;
        EXPECT_EQ(changes_in(file, &end).size(), (start + 15) / 16) << "from " << start;
        ASSERT_EQ(end, UINT64_MAX) << "from " << start;
    }
}

// A board call made inside another (here from a hook, as a peer driving a
// line would be wrong to do) is caught by the thread's flag, in a hold or
// not: one message, then an abort, never a hang or a call run half inside
// the other. Each in a child that gtest starts and waits for.
void call_from_hook(void* /*context*/, const simboard::LineNews& news) {
    if (news.line == 5) {
        digitalRead(6);
    }
}

// What qemu-user adds when its program aborts.
constexpr const char kEmulatorsWord[] = "(qemu: [^\n]*\n)?$";

TEST(BoardCallDeathTest, ACallInsideACallEndsTheProgramWithOneMessageInAHoldToo) {
    GTEST_FLAG_SET(death_test_style, "fast"); // a fork without exec: so under qemu-user too
    const auto fire = [](bool held) {
        simboard::add_hook(call_from_hook, nullptr);
        if (held) {
            simboard_hold_begin();
        }
        pinMode(5, OUTPUT);
        std::exit(0);
    };
    EXPECT_EXIT(fire(false), ::testing::KilledBySignal(SIGABRT),
                "^simboard: a board call inside a board call \\(on the same thread\\)\n" +
                    std::string(kEmulatorsWord));
    EXPECT_EXIT(fire(true), ::testing::KilledBySignal(SIGABRT),
                "^simboard: a board call inside a board call \\(inside a hold\\)\n" +
                    std::string(kEmulatorsWord));
}
