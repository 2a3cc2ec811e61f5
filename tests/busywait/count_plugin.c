/* SPDX-License-Identifier: MIT */
/* A TCG plugin for qemu-user that counts, exactly, the guest instructions
 * executed inside one function: callgrind's --toggle-collect for targets
 * callgrind cannot run. The guest names the function's address range with
 * a system call no kernel has (number kRange, arguments start and end)
 * before it first calls it. Built for the host against the plugin header of
 * Debian's own qemu; prints "instructions N" when the guest ends. */
#include <qemu-plugin.h>

#include <stdio.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum { kRange = 0x7e57 };

static uint64_t g_count;
static uint64_t g_start, g_end;

/* Every instruction of the range gets an inline add as it is translated. */
static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    for (size_t i = 0; i < qemu_plugin_tb_n_insns(tb); ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const uint64_t at = qemu_plugin_insn_vaddr(insn);
        if (at >= g_start && at < g_end) {
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &g_count,
                                                       1);
        }
    }
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                       uint64_t a8) {
    (void)id, (void)vcpu, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num == kRange) {
        g_start = a1;
        g_end = a2;
    }
}

static void on_exit(qemu_plugin_id_t id, void* data) {
    char line[64];
    (void)id, (void)data;
    snprintf(line, sizeof line, "instructions %llu\n", (unsigned long long)g_count);
    qemu_plugin_outs(line);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv) {
    (void)info, (void)argc, (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, on_exit, NULL);
    return 0;
}
