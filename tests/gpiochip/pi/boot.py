#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots an emulated Raspberry Pi under QEMU and plays the user at its
console and the meter on its pins: each time the wiring check says it holds
the lines, the GPIO block's registers are read through QEMU's monitor, from
outside the guest, and then Enter is pressed on the console. QEMU records
every access to the GPIO block (OUT/mmio.txt).

  boot.py OUT MACHINE KERNEL INITRD DTB APPEND TIMEOUT

MACHINE: raspi3b or raspi2b. Leaves OUT/console.log, OUT/mmio.txt and
OUT/registers-first.txt, OUT/registers-exit.txt (the monitor's "xp /15wx
0x3f200000": GPFSEL0-5, a reserved word, GPSET0/1, a reserved word,
GPCLR0/1, a reserved word, GPLEV0/1). Exits 0 when QEMU ended by itself
(the guest restarted it) within TIMEOUT seconds.
"""
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

GPIO_BLOCK = 0x3F200000
HOLDS = {
    "Holding the lines at their first levels": "first",
    "Holding the lines at their exit levels": "exit",
}


class Monitor:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(30)
        self.read_to_prompt()

    def read_to_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        reply = self.read_to_prompt()
        # The monitor echoes the command with terminal escapes; keep the
        # answer's lines alone.
        return "".join(line + "\n" for line in reply.replace("\r", "").split("\n")
                       if line.startswith("00000000"))


def main(out, machine, kernel, initrd, dtb, append, timeout):
    start = time.monotonic()
    deadline = start + float(timeout)
    qemu = {
        "raspi3b": ["qemu-system-aarch64", "-M", "raspi3b", "-serial", "null", "-serial", "stdio"],
        "raspi2b": ["qemu-system-arm", "-M", "raspi2b", "-serial", "stdio"],
    }[machine]
    # The monitor's socket in a short folder of its own: a socket's path
    # holds at most 107 bytes, and the build folder's alone may be longer.
    sockets = tempfile.mkdtemp(prefix="devconfig-qemu-", dir="/tmp")
    monitor_path = os.path.join(sockets, "monitor.sock")
    # QEMU appends to its trace file.
    fifo = os.path.join(out, "mmio.fifo")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    command = qemu + [
        "-m", "1G", "-nographic", "-no-reboot",
        "-kernel", kernel, "-initrd", initrd, "-dtb", dtb, "-append", append,
        "-monitor", f"unix:{monitor_path},server,nowait",
        "-msg", "timestamp=on",
        "-trace", "enable=memory_region_ops_write", "-trace", "enable=memory_region_ops_read",
        "-trace", "file=" + fifo,
    ]
    # Every device's accesses are recorded (the Pi 2's kernel reads its
    # local interrupt controller millions of times a boot): through a pipe,
    # only the GPIO block's reach the file.
    record = open(os.path.join(out, "mmio.txt"), "wb")
    gpio_only = subprocess.Popen(["grep", "-F", "name 'bcm2835_gpio'", fifo], stdout=record,
                                 start_new_session=True)
    record.close()
    qemu_process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, start_new_session=True)
    status = 1
    try:
        monitor = Monitor(monitor_path, deadline)
        selector = selectors.DefaultSelector()
        selector.register(qemu_process.stdout, selectors.EVENT_READ)
        pending = b""
        with open(os.path.join(out, "console.log"), "w") as console:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    print(f"boot.py: the guest did not end within {timeout} s")
                    break
                if not selector.select(timeout=left):
                    continue
                chunk = os.read(qemu_process.stdout.fileno(), 65536)
                if not chunk:
                    status = qemu_process.wait()
                    break
                pending += chunk
                *complete, pending = pending.split(b"\n")
                for raw in complete:
                    line = raw.decode(errors="replace").replace("\r", "")
                    console.write(line + "\n")
                    console.flush()
                    # The mini UART may put a stray byte or two first.
                    if "=== guest: up" in line:
                        up = line[line.index("=== guest: up") + 4:]
                        print(f"[ {time.monotonic() - start:.1f} s ] {up}")
                    for prompt, stage in HOLDS.items():
                        if prompt in line:
                            registers = monitor.command(f"xp /15wx {GPIO_BLOCK:#x}")
                            with open(os.path.join(out, f"registers-{stage}.txt"), "w") as f:
                                f.write(registers)
                            qemu_process.stdin.write(b"\n")
                            qemu_process.stdin.flush()
    finally:
        if qemu_process.poll() is None:
            os.killpg(qemu_process.pid, signal.SIGKILL)
            qemu_process.wait()
        shutil.rmtree(sockets, ignore_errors=True)
        # grep ends at the end of QEMU's record; if QEMU never opened the
        # pipe, it is killed.
        try:
            gpio_only.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(gpio_only.pid, signal.SIGKILL)
            gpio_only.wait()
        os.unlink(fifo)
    print(f"[ {time.monotonic() - start:.1f} s ] QEMU ended with status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:8]))
