// SPDX-License-Identifier: MIT
// Set-up: finding the GPIO chip that carries the header's lines and opening
// it. DEVCONFIG_GPIOCHIP names it (a path, or a chip's label or name);
// otherwise it is the lowest-numbered /dev/gpiochipN whose label is one of
// the Raspberry Pi's pin controllers. Chips are found by label, never by
// number: the Pi 5's moved from gpiochip4 to gpiochip0 between kernels.
#include "layer.hpp"

#include "known_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace gpiochip {

Chip chip;

namespace {

constexpr const char* kPiLabels[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};
constexpr const char kGroupHint[] =
    "add the user to the gpio group (sudo usermod -aG gpio $USER) and log in again";
constexpr const char kNoBoardHint[] =
    "; to run a program without a board, build the library on the simulated board "
    "(cmake -DDEVCONFIG_GPIO=simboard)";

struct Candidate {
    int fd = -1;
    unsigned number = 0;
    char path[64] = {};
    gpiochip_info info = {};
};

bool is_pi_label(const char* label) {
    for (const char* pi : kPiLabels) {
        if (std::strcmp(label, pi) == 0) {
            return true;
        }
    }
    return false;
}

// Why a path could not be used as a GPIO chip.
struct Refusal {
    int error = 0;           // errno of the failure
    bool not_a_chip = false; // it opened, but is no GPIO chip
};

// Whether `fd` is the kernel's GPIO chip: a character device whose sysfs
// entry is on the gpio bus (/sys/dev/char/MAJOR:MINOR/subsystem links to
// .../bus/gpio). The chip-info ioctl alone does not tell: a driver may
// answer a request number it does not know with success and fill in
// nothing (btrfs-control does so to root on newer kernels), and an unknown
// request is not ours to send to a device that is no chip. By the device
// number, not the name, so that a link to a chip, or a node made for it
// with mknod, is that chip.
bool is_gpio_chip(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(st.st_rdev),
                  minor(st.st_rdev));
    char target[256];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    const char* last = std::strrchr(target, '/');
    return std::strcmp(last != nullptr ? last + 1 : target, "gpio") == 0;
}

// Opens `path` as a GPIO chip: true, or false with why in *why.
bool open_chip(const char* path, Candidate& c, Refusal* why) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *why = Refusal{errno, false};
        return false;
    }
    gpiochip_info info{};
    if (!is_gpio_chip(fd) || ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
        *why = Refusal{errno, true};
        close(fd);
        return false;
    }
    c.fd = fd;
    c.info = info;
    std::snprintf(c.path, sizeof c.path, "%s", path);
    return true;
}

// What a refusal says: the reason, and for a permission the remedy.
void say_why(const Refusal& why, char (&out)[256]) {
    if (why.not_a_chip) {
        std::snprintf(out, sizeof out, "not a GPIO chip");
    } else if (why.error == EACCES || why.error == EPERM) {
        std::snprintf(out, sizeof out, "%s; %s", std::strerror(why.error), kGroupHint);
    } else {
        std::snprintf(out, sizeof out, "%s", std::strerror(why.error));
    }
}

// What a scan of /dev saw, for the message when nothing matched.
struct Scan {
    unsigned chips = 0;  // gpiochip nodes seen
    unsigned denied = 0; // of which we may not open
    char first_denied[64] = {};
    Refusal failed; // the first other failure: the scan's, or a chip's
    char failed_path[64] = {};
};

// Walks /dev for gpiochipN and keeps the lowest-numbered chip for which
// `wanted(info, name)` holds. Reads the directory with getdents64 into a
// buffer on the stack: nothing is allocated.
template <class Wanted> bool scan_dev(Wanted wanted, Candidate& best, Scan& scan) {
    int dir = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        scan.failed = Refusal{errno, false};
        std::snprintf(scan.failed_path, sizeof scan.failed_path, "/dev");
        return false;
    }
    alignas(dirent64) char buf[4096];
    for (;;) {
        ssize_t n = getdents64(dir, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
            at += entry->d_reclen;
            unsigned number = 0;
            int used = 0;
            if (std::sscanf(entry->d_name, "gpiochip%u%n", &number, &used) != 1 ||
                entry->d_name[used] != '\0') {
                continue;
            }
            ++scan.chips;
            char path[64];
            std::snprintf(path, sizeof path, "/dev/gpiochip%u", number);
            Candidate c;
            Refusal why;
            if (!open_chip(path, c, &why)) {
                if (!why.not_a_chip && (why.error == EACCES || why.error == EPERM)) {
                    if (scan.denied++ == 0) {
                        std::snprintf(scan.first_denied, sizeof scan.first_denied, "%s", path);
                    }
                } else if (scan.failed.error == 0) {
                    scan.failed = why;
                    std::snprintf(scan.failed_path, sizeof scan.failed_path, "%s", path);
                }
                continue;
            }
            c.number = number;
            if (wanted(c.info, entry->d_name) && (best.fd < 0 || number < best.number)) {
                if (best.fd >= 0) {
                    close(best.fd);
                }
                best = c;
            } else {
                close(c.fd);
            }
        }
    }
    close(dir);
    return best.fd >= 0;
}

void explain_not_found(const char* what, const Scan& scan) {
    if (scan.failed.error != 0 && !scan.failed.not_a_chip) {
        // The real cause (too many open files, a chip gone), not "not found".
        char why[256];
        say_why(scan.failed, why);
        std::fprintf(stderr, "devconfig: no GPIO chip %s could be opened: %s: %s\n", what,
                     scan.failed_path, why);
    } else if (scan.denied > 0) {
        std::fprintf(stderr,
                     "devconfig: no GPIO chip %s could be opened: permission denied on %s"
                     "%s (%u of %u chips); %s\n",
                     what, scan.first_denied, scan.denied > 1 ? " and others" : "", scan.denied,
                     scan.chips, kGroupHint);
    } else {
        std::fprintf(stderr,
                     "devconfig: no GPIO chip %s found among the %u /dev/gpiochip* devices; set "
                     "DEVCONFIG_GPIOCHIP to the chip's /dev path or label%s\n",
                     what, scan.chips, scan.chips == 0 ? kNoBoardHint : "");
    }
}

// DEVCONFIG_GPIOCHIP, unless the program runs with raised privileges
// (setuid, setgid, capabilities): whoever starts it must not choose which
// device it opens as root. Then the variable is ignored, with a word.
const char* chip_from_environment() {
    const char* named = secure_getenv("DEVCONFIG_GPIOCHIP");
    if (named == nullptr && std::getenv("DEVCONFIG_GPIOCHIP") != nullptr) {
        std::fprintf(stderr, "devconfig: DEVCONFIG_GPIOCHIP ignored: this program runs with raised "
                             "privileges (setuid or setgid), and whoever starts it may not choose "
                             "the device it opens\n");
    }
    return named != nullptr && named[0] != '\0' ? named : nullptr;
}

bool find(Candidate& found) {
    const char* named = chip_from_environment();
    Scan scan;
    if (named != nullptr) {
        // A name with a slash is a path, and a path that exists is the
        // chip. One that does not is a chip's label if some chip has it
        // (a label may hold a slash), else a path that is missing, and
        // said so: /dev/gpiochip0 on a kernel that has no such chip is a
        // missing device, not an unknown label.
        const bool path = std::strchr(named, '/') != nullptr;
        struct stat st {};
        const int missing = !path || stat(named, &st) == 0 ? 0 : errno;
        Refusal refusal;
        if (path && missing == 0) {
            if (open_chip(named, found, &refusal)) {
                return true;
            }
        } else {
            auto by_label_or_name = [named](const gpiochip_info& info, const char* name) {
                return std::strncmp(info.label, named, sizeof info.label) == 0 ||
                       std::strcmp(name, named) == 0;
            };
            if (scan_dev(by_label_or_name, found, scan)) {
                return true;
            }
            if (!path) {
                char what[96];
                std::snprintf(what, sizeof what, "labelled \"%s\" (DEVCONFIG_GPIOCHIP)", named);
                explain_not_found(what, scan);
                return false;
            }
            refusal = Refusal{missing, false};
        }
        char why[256];
        say_why(refusal, why);
        std::fprintf(stderr, "devconfig: cannot use %s (DEVCONFIG_GPIOCHIP) as a GPIO chip: %s\n",
                     named, why);
        return false;
    }
    auto pi_chip = [](const gpiochip_info& info, const char*) { return is_pi_label(info.label); };
    if (scan_dev(pi_chip, found, scan)) {
        return true;
    }
    explain_not_found("labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1", scan);
    return false;
}

// Gives up every line request: the chip changed under a new set-up.
void release_lines() {
    for (Line& l : chip.line) {
        if (l.holder.load(std::memory_order_acquire) == kHeld) {
            close(l.fd);
        }
        l.holder.store(kUnrequested, std::memory_order_release);
        l.fd = -1;
        l.output = false;
        l.latch = false;
        l.latch_known = false;
        l.bias = Bias::AsIs;
        l.complained = false;
    }
}

} // namespace

int set_up() {
    // A misspelt DEVCONFIG_GPIOCHIP is said once, at the first set-up: the
    // chip it meant to name would otherwise be replaced by the first one
    // found without a word.
    static bool settings_checked = false;
    if (!settings_checked) {
        settings_checked = true;
        gpio_settings::warn_unknown("DEVCONFIG_", "devconfig");
    }
    Candidate found;
    if (!find(found)) {
        return -1;
    }
    struct stat st {};
    unsigned long rdev = fstat(found.fd, &st) == 0 ? static_cast<unsigned long>(st.st_rdev) : 0;
    if (chip.ready && rdev == chip.rdev) {
        // The same chip again: keep the lines we hold (releasing them would
        // let outputs glitch), and try again lines that were refused.
        close(found.fd);
        for (Line& l : chip.line) {
            uintptr_t refused = kRefused;
            l.holder.compare_exchange_strong(refused, kUnrequested, std::memory_order_acq_rel);
        }
        return 0;
    }
    if (chip.ready) {
        release_lines();
        close(chip.fd);
    }
    chip.fd = found.fd;
    chip.rdev = rdev;
    chip.lines = found.info.lines;
    std::snprintf(chip.path, sizeof chip.path, "%s", found.path);
    chip.ready = true;
    if (chip.lines > kMaxLines) {
        std::fprintf(stderr, "devconfig: %s has %u lines; lines from %u up are ignored\n",
                     chip.path, chip.lines, kMaxLines);
    }
    return 0;
}

Line* line_at(int pin) {
    if (!chip.ready || pin < 0 || static_cast<uint32_t>(pin) >= chip.lines ||
        static_cast<unsigned>(pin) >= kMaxLines) {
        return nullptr;
    }
    return &chip.line[pin];
}

} // namespace gpiochip
