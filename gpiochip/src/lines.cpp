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
// it) is reported once, with its holder, and then ignored.
#include "layer.hpp"

#include <wiringPi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/gpio.h>
#include <sys/ioctl.h>

using gpiochip::Bias;
using gpiochip::chip;
using gpiochip::Line;

namespace {

constexpr const char kConsumer[] = "devconfig";

uint64_t flags_of(const Line& l) {
    uint64_t flags = l.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    switch (l.bias) {
    case Bias::PullUp: flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP; break;
    case Bias::PullDown: flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN; break;
    case Bias::Disabled: flags |= GPIO_V2_LINE_FLAG_BIAS_DISABLED; break;
    case Bias::AsIs: break; // no bias flag: the kernel leaves the pull alone
    }
    return flags;
}

// The line's whole configuration: direction, pull and, for an output, the
// level it drives.
gpio_v2_line_config config_of(const Line& l) {
    gpio_v2_line_config config{};
    config.flags = flags_of(l);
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

void report_refused(int pin, int err) {
    gpio_v2_line_info info;
    if (err == EBUSY && line_info(pin, info)) {
        std::fprintf(
            stderr, "devconfig: GPIO line %d%s%.*s%s of %s is held by \"%.*s\"; it is left alone\n",
            pin, info.name[0] != '\0' ? " (" : "", static_cast<int>(sizeof info.name), info.name,
            info.name[0] != '\0' ? ")" : "", chip.path, static_cast<int>(sizeof info.consumer),
            info.consumer);
    } else {
        std::fprintf(stderr, "devconfig: cannot request GPIO line %d of %s: %s; it is left alone\n",
                     pin, chip.path, std::strerror(err));
    }
}

// Requests the line with the configuration `l` describes. On refusal the
// line is reported and marked unusable.
bool request(int pin, Line& l) {
    gpio_v2_line_request req{};
    req.offsets[0] = static_cast<uint32_t>(pin);
    req.num_lines = 1;
    std::memcpy(req.consumer, kConsumer, sizeof kConsumer);
    req.config = config_of(l);
    if (ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
        report_refused(pin, errno);
        l.unusable = true;
        return false;
    }
    l.fd = req.fd;
    l.requested = true;
    return true;
}

// First use by a write, read or pull: the line keeps the direction the
// kernel reports for it.
bool request_as_it_is(int pin, Line& l) {
    gpio_v2_line_info info;
    if (line_info(pin, info)) {
        l.output = (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    }
    return request(pin, l);
}

// Applies `l` to the line: one ioctl once it is held.
void apply(int pin, Line& l) {
    if (!l.requested) {
        request(pin, l);
        return;
    }
    gpio_v2_line_config config = config_of(l);
    ioctl(l.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
}

Line* usable(int pin) {
    Line* l = gpiochip::line_at(pin);
    return l != nullptr && !l->unusable ? l : nullptr;
}

} // namespace

extern "C" {

int wiringPiSetupGpio(void) { return gpiochip::set_up(); }

void pinMode(int pin, int mode) {
    Line* l = usable(pin);
    if (l == nullptr || (mode != INPUT && mode != OUTPUT)) {
        return; // the alternate functions are not the character device's
    }
    l->output = mode == OUTPUT;
    apply(pin, *l);
}

void pullUpDnControl(int pin, int pud) {
    Line* l = usable(pin);
    if (l == nullptr) {
        return;
    }
    switch (pud) {
    case PUD_UP: l->bias = Bias::PullUp; break;
    case PUD_DOWN: l->bias = Bias::PullDown; break;
    case PUD_OFF: l->bias = Bias::Disabled; break;
    default: return;
    }
    if (!l->requested) {
        request_as_it_is(pin, *l);
        return;
    }
    apply(pin, *l);
}

void digitalWrite(int pin, int value) {
    Line* l = usable(pin);
    if (l == nullptr) {
        return;
    }
    l->latch = value != LOW;
    if (!l->requested) {
        request_as_it_is(pin, *l); // an output starts at the new level
        return;
    }
    if (l->output) {
        gpio_v2_line_values values{};
        values.bits = l->latch ? 1 : 0;
        values.mask = 1;
        ioctl(l->fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }
}

int digitalRead(int pin) {
    Line* l = usable(pin);
    if (l == nullptr || (!l->requested && !request_as_it_is(pin, *l))) {
        return LOW;
    }
    gpio_v2_line_values values{};
    values.mask = 1;
    if (ioctl(l->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
        return LOW;
    }
    return (values.bits & 1) != 0 ? HIGH : LOW;
}

} // extern "C"
