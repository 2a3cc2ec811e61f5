// SPDX-License-Identifier: MIT
// The line calls on the GPIO character device. A line is requested from
// the kernel the first time it is used (consumer "devconfig") and held
// until the process ends; after that every direction or pull change is one
// in-place reconfiguration of that request, every write to an output and
// every read one ioctl, and a write to an input only sets the level the
// line takes when it becomes an output, as wiringPi's latch does.
//
// Lines the chip lacks are ignored and read LOW, as on the other layers.
// A line the kernel will not give us (another process or a driver holds
// it) is reported once, with its holder, and then ignored: a read of it
// gives LOW, since a line we may not request cannot be read either. An
// operation the kernel refuses later (the chip gone, an I/O error) is
// reported once for its line, and the program goes on.
#include "layer.hpp"

#include <wiringPi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/gpio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>

using gpiochip::Bias;
using gpiochip::chip;
using gpiochip::Line;

namespace {

constexpr const char kConsumer[] = "devconfig";

// How a line is first requested: keeping the direction the kernel has for
// it, or as what `l` describes.
enum class First { AsItIs, AsConfigured };

uint64_t bias_flags(Bias bias) {
    switch (bias) {
    case Bias::PullUp: return GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    case Bias::PullDown: return GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    case Bias::Disabled: return GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    case Bias::AsIs: break; // no bias flag: the kernel leaves the pull alone
    }
    return 0;
}

// The line's whole configuration: direction, pull and, for an output, the
// level it drives. Every attribute slot past the ones used stays zero: the
// kernel reads them all.
gpio_v2_line_config config_of(const Line& l) {
    gpio_v2_line_config config{};
    config.flags =
        (l.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT) | bias_flags(l.bias);
    if (l.output) {
        config.num_attrs = 1;
        config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        config.attrs[0].attr.values = l.latch ? 1 : 0;
        config.attrs[0].mask = 1;
    }
    return config;
}

bool line_info(int pin, gpio_v2_line_info& info) {
    info = gpio_v2_line_info{};
    info.offset = static_cast<uint32_t>(pin);
    return ioctl(chip.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0;
}

// The SPI controller's driver holds the chip selects it was given (on a
// Raspberry Pi with the SPI interface on: GPIO 8 and 7, as "spi0 CS0" and
// "spi0 CS1"), and the pins it clocks on are in its function: this library
// drives those lines itself.
constexpr const char kSpiHint[] =
    ": the SPI interface is on, and this library drives the SPI lines itself as plain GPIO "
    "lines; turn it off (raspi-config, Interface Options, SPI; or dtparam=spi=off in "
    "/boot/firmware/config.txt) and reboot";

void report_refused(int pin, int err) {
    gpio_v2_line_info info;
    if (err == EBUSY && line_info(pin, info)) {
        const bool spi = std::strncmp(info.consumer, "spi", 3) == 0;
        std::fprintf(stderr,
                     "devconfig: GPIO line %d%s%.*s%s of %s is held by \"%.*s\"; it is left "
                     "alone%s\n",
                     pin, info.name[0] != '\0' ? " (" : "", static_cast<int>(sizeof info.name),
                     info.name, info.name[0] != '\0' ? ")" : "", chip.path,
                     static_cast<int>(sizeof info.consumer), info.consumer, spi ? kSpiHint : "");
    } else {
        std::fprintf(stderr, "devconfig: cannot request GPIO line %d of %s: %s; it is left alone\n",
                     pin, chip.path, std::strerror(err));
    }
}

// An operation on a held line that the kernel refused: said once a line.
void report_failed(int pin, Line& l, const char* what) {
    if (!l.complained) {
        l.complained = true;
        std::fprintf(stderr,
                     "devconfig: GPIO line %d of %s: the kernel refused to %s: %s; the program "
                     "goes on, and later failures of this line are not reported\n",
                     pin, chip.path, what, std::strerror(errno));
    }
}

// The request itself. As it is: no direction flag, so the kernel leaves
// the line as it finds it, and an output keeps driving its level.
bool request(int pin, Line& l, First how) {
    gpio_v2_line_request req{};
    req.offsets[0] = static_cast<uint32_t>(pin);
    req.num_lines = 1;
    std::memcpy(req.consumer, kConsumer, sizeof kConsumer);
    if (how == First::AsConfigured) {
        req.config = config_of(l);
    }
    if (ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
        report_refused(pin, errno);
        return false;
    }
    l.fd = req.fd;
    if (how == First::AsItIs) {
        gpio_v2_line_info info;
        l.output = line_info(pin, info) && (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    }
    return true;
}

// Requests the line the first time any thread uses it, once however many
// threads do so at once; the others wait for it. True when it is held.
bool held(int pin, Line& l, First how) {
    const auto me = static_cast<uintptr_t>(pthread_self());
    for (;;) {
        uintptr_t holder = gpiochip::kUnrequested;
        if (l.holder.compare_exchange_strong(holder, me, std::memory_order_acq_rel)) {
            const bool ok = request(pin, l, how);
            l.holder.store(ok ? gpiochip::kHeld : gpiochip::kRefused, std::memory_order_release);
            return ok;
        }
        if (holder == gpiochip::kHeld) {
            return true;
        }
        // Refused; or being requested by this very thread, which a signal
        // handler interrupted: it cannot wait for itself, and skips.
        if (holder == gpiochip::kRefused || holder == me) {
            return false;
        }
        sched_yield();
    }
}

Line* usable(int pin) {
    Line* l = gpiochip::line_at(pin);
    return l != nullptr && l->holder.load(std::memory_order_acquire) != gpiochip::kRefused
               ? l
               : nullptr;
}

// Applies `l` to the held line: one ioctl.
void apply(int pin, Line& l) {
    gpio_v2_line_config config = config_of(l);
    if (ioctl(l.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) < 0) {
        report_failed(pin, l, "configure it");
    }
}

bool read_level(int pin, Line& l, bool* level) {
    gpio_v2_line_values values{};
    values.mask = 1;
    if (ioctl(l.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
        report_failed(pin, l, "read it");
        return false;
    }
    *level = (values.bits & 1) != 0;
    return true;
}

} // namespace

extern "C" {

int wiringPiSetupGpio(void) { return gpiochip::set_up(); }

void pinMode(int pin, int mode) {
    Line* l = usable(pin);
    if (l == nullptr || (mode != INPUT && mode != OUTPUT)) {
        return; // the alternate functions are not the character device's
    }
    // First taken as it is, so that a line that becomes an output keeps the
    // level it has (a line another run left driven high stays high) rather
    // than dropping to the request's zero before its first level.
    if (!held(pin, *l, First::AsItIs)) {
        return;
    }
    if (mode == OUTPUT && !l->latch_known) {
        bool level = false;
        l->latch = read_level(pin, *l, &level) && level;
        l->latch_known = true;
    }
    l->output = mode == OUTPUT;
    apply(pin, *l);
}

void pullUpDnControl(int pin, int pud) {
    Line* l = usable(pin);
    if (l == nullptr) {
        return;
    }
    Bias bias = Bias::AsIs;
    switch (pud) {
    case PUD_UP: bias = Bias::PullUp; break;
    case PUD_DOWN: bias = Bias::PullDown; break;
    case PUD_OFF: bias = Bias::Disabled; break;
    default: return;
    }
    if (!held(pin, *l, First::AsItIs)) {
        return;
    }
    l->bias = bias;
    apply(pin, *l);
}

void digitalWrite(int pin, int value) {
    Line* l = usable(pin);
    if (l == nullptr) {
        return;
    }
    const bool first = l->holder.load(std::memory_order_acquire) != gpiochip::kHeld;
    l->latch = value != LOW;
    l->latch_known = true;
    if (first) {
        // An output the kernel already has drives the new level from the
        // request on; an input only keeps it in the latch.
        l->output = false;
        if (!held(pin, *l, First::AsItIs)) {
            return;
        }
        if (!l->output) {
            return;
        }
        apply(pin, *l);
        return;
    }
    if (l->output) {
        gpio_v2_line_values values{};
        values.bits = l->latch ? 1 : 0;
        values.mask = 1;
        if (ioctl(l->fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
            report_failed(pin, *l, "set its level");
        }
    }
}

int digitalRead(int pin) {
    Line* l = usable(pin);
    bool level = false;
    if (l == nullptr || !held(pin, *l, First::AsItIs) || !read_level(pin, *l, &level)) {
        return LOW;
    }
    return level ? HIGH : LOW;
}

} // extern "C"
