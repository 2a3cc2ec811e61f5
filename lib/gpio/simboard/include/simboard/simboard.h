/*
 * SPDX-License-Identifier: MIT
 *
 * The simulated board: a model of the Raspberry Pi header's GPIO lines that
 * stands in for wiringPi on machines without them, and its own API, through
 * which tests and tools set the board up, drive its inputs from outside and
 * read back everything that happened.
 *
 * Lines 0 to 63 are modelled, each with a direction, a pull (off, down, up),
 * an output latch and an optional outside drive. Any other line number is
 * ignored by the GPIO calls as the real layer ignores it (a read gives 0) and
 * rejected by this API with SIMBOARD_EBADLINE.
 *
 * Every GPIO call is recorded in order with a monotonic timestamp; so is
 * every change of a line's level, which is what waveforms are drawn from.
 * The record keeps the first 524288 calls and changes since the last reset
 * and counts the rest (simboard_events_dropped, simboard_changes_dropped),
 * so memory stays bounded; a capture (SIMBOARD_VCD or simboard_capture)
 * streams every change to disk instead and holds them all.
 *
 * The board lives as long as the process: the GPIO calls and this API work
 * from exit handlers, destructors of globals and signal handlers, and from
 * any thread. Each call is whole: one lock guards the board, and a call
 * runs with its thread's signals blocked, so a signal that arrives during
 * a call is delivered when the call returns, and a signal handler's calls
 * run between two of the code it interrupted (it may leave by siglongjmp).
 * No call waits with signals blocked: delay() sleeps, and a capture whose
 * recorder falls behind makes a call wait, with the caller's signal mask.
 *
 * Environment, for programs that cannot call this API:
 *   SIMBOARD_SETUP_RESULT  the value wiringPiSetupGpio() returns (default 0),
 *                          or "exit": it ends the program with status 1, as
 *                          wiringPi itself does on a machine that is not a Pi
 *   SIMBOARD_VCD           capture the whole run to this file: armed when
 *                          the program starts (a relative path is from the
 *                          folder it starts in), written as the run goes by
 *                          the capture's recorder process, so it holds every
 *                          change up to the end however the program ends
 *                          (the recorder finishes it a moment later, then
 *                          lets go of the file's lock), and ended well once
 *                          the last exit handler has run. A forked child
 *                          does not write it, nor does a program that a
 *                          capturing one starts, or replaces itself with by
 *                          exec, with the same SIMBOARD_VCD (it says so;
 *                          SIMBOARD_VCD_OWNER marks the capturing process).
 *                          Ignored, with a word, by a setuid or setgid
 *                          program.
 *   SIMBOARD_RUNNER_FD     set by devconfig-sim, not by hand: the socket on
 *                          which the board's first load tells the runner
 *                          it is loaded (then closes it and unsets this)
 *
 * Not supported: a child made by a raw clone system call (it runs no fork
 * handlers, so it would go on putting changes into its parent's capture).
 */
#ifndef SIMBOARD_SIMBOARD_H
#define SIMBOARD_SIMBOARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define SIMBOARD_API __attribute__((visibility("default")))
#else
#define SIMBOARD_API
#endif

#define SIMBOARD_LINES 64

/* Status codes of this API. */
enum {
    SIMBOARD_OK = 0,
    SIMBOARD_EBADLINE = -1,  /* line number outside 0..63 */
    SIMBOARD_EBADVALUE = -2, /* level, pull, mode or other argument out of range */
    SIMBOARD_ENULL = -3,     /* a required pointer was null */
    SIMBOARD_ERANGE = -4,    /* index past the end of the record */
    SIMBOARD_ETOOMANY = -5,  /* more items than the board holds */
    SIMBOARD_EIO = -6        /* a file could not be written */
};

/* A short English text for a status code, never null. */
SIMBOARD_API const char* simboard_error_text(int status);

/* ---- The board ---------------------------------------------------------- */

/* Back to power-on: every line an input, pull off, latch low, nothing
 * driving it; the record and any scripted reads cleared; the peripheral
 * detached; the set-up result taken from SIMBOARD_SETUP_RESULT (or 0). */
SIMBOARD_API void simboard_reset(void);

/* What wiringPiSetupGpio() returns from now on. */
SIMBOARD_API void simboard_set_setup_result(int result);

/* Recording every call can be switched off (it is on after a reset). Level
 * changes are still tracked for the line state, but neither kept nor
 * captured; switching it on again records every level that changed
 * meanwhile, so waveforms never show a wrong level. */
SIMBOARD_API void simboard_set_recording(int on);

/* delay() sleeps (on, after a reset) or only records the call (off), so a
 * test can see a wait of hours without taking it. */
SIMBOARD_API void simboard_set_sleeping(int on);

/* ---- Lines -------------------------------------------------------------- */

enum { SIMBOARD_DIR_INPUT = 0, SIMBOARD_DIR_OUTPUT = 1 };
enum { SIMBOARD_PULL_OFF = 0, SIMBOARD_PULL_DOWN = 1, SIMBOARD_PULL_UP = 2 };

typedef struct simboard_line {
    int direction; /* SIMBOARD_DIR_INPUT or SIMBOARD_DIR_OUTPUT */
    int pull;      /* SIMBOARD_PULL_OFF, _DOWN or _UP */
    int latch;     /* output latch, 0 or 1 */
    int driven;    /* 1 if something outside drives the line */
    int drive;     /* the outside drive's level, when driven */
    int level;     /* the level on the pin, as digitalRead sees it */
} simboard_line;

SIMBOARD_API int simboard_line_state(int line, simboard_line* out);

/* Drive a line from outside with level 0 or 1 (what an input reads), or
 * stop driving it. */
SIMBOARD_API int simboard_drive(int line, int level);
SIMBOARD_API int simboard_release(int line);

/* Script what digitalRead() returns for a line, whatever the model says:
 * the next reads of that line return these raw values in turn (any int,
 * such as 2 or 0x101, to try a layer that returns more than 0 or 1); once
 * they are used up the model answers again. At most 4096 values wait. */
SIMBOARD_API int simboard_script_reads(int line, const int* values, size_t count);

/* ---- The record --------------------------------------------------------- */

typedef enum simboard_call {
    SIMBOARD_CALL_SETUP = 1, /* wiringPiSetupGpio: value = its result */
    SIMBOARD_CALL_PIN_MODE,  /* pinMode: value = mode */
    SIMBOARD_CALL_PULL,      /* pullUpDnControl: value = pud */
    SIMBOARD_CALL_READ,      /* digitalRead: value = the result returned */
    SIMBOARD_CALL_WRITE,     /* digitalWrite: value = value */
    SIMBOARD_CALL_DELAY,     /* delay: value = milliseconds */
    SIMBOARD_CALL_MARK       /* simboard_mark: value = the caller's tag */
} simboard_call;

typedef struct simboard_event {
    int32_t call;     /* a simboard_call */
    int32_t line;     /* the line as passed (-1 for set-up, delay and marks) */
    int64_t value;    /* see simboard_call */
    uint64_t time_ns; /* monotonic, strictly increasing over the record */
} simboard_event;

/* A short name for a call: "setup", "pinMode", "pull", "read", "write",
 * "delay", "mark"; "?" for anything else. */
SIMBOARD_API const char* simboard_call_name(int call);

SIMBOARD_API size_t simboard_event_count(void);
SIMBOARD_API int simboard_event_at(size_t index, simboard_event* out);
/* Calls not kept because the record was full (0 unless a reset is long past). */
SIMBOARD_API uint64_t simboard_events_dropped(void);

/* Put a note into the record between GPIO calls (a test marks the waits it
 * sees, a demo marks where a transfer starts). */
SIMBOARD_API void simboard_mark(int64_t tag);

/* A change of a line's level, as a logic analyser would capture it. */
typedef struct simboard_change {
    uint64_t time_ns; /* strictly increasing over all changes */
    int32_t line;
    int32_t level;
} simboard_change;

SIMBOARD_API size_t simboard_change_count(void);
SIMBOARD_API int simboard_change_at(size_t index, simboard_change* out);
SIMBOARD_API uint64_t simboard_changes_dropped(void);

/* ---- A peripheral on the two-wire link ---------------------------------- */

/* A peer wired to the board's lines, declared in <simboard/peripheral.h>,
 * which comes with this header for the callers that know it from here. */

/* ---- Waveforms ---------------------------------------------------------- */

/* A name for a line in waveforms ("gpio11_SCLK" and the like by default,
 * from the header's own functions). At most 31 characters of [A-Za-z0-9_]. */
SIMBOARD_API int simboard_set_line_name(int line, const char* name);
SIMBOARD_API const char* simboard_line_name(int line);

/* Write every line touched since the last reset as a Value Change Dump
 * (timescale 1 ns), from the record: SIMBOARD_ETOOMANY once it dropped
 * changes. A file that cannot be written whole (a full disk) is removed;
 * an existing path that is not a regular file, a read-only file, a file a
 * capture is writing or a path too long for the system is left alone
 * (SIMBOARD_EIO and one message on standard error). */
SIMBOARD_API int simboard_write_vcd(const char* path);

/* Capture from now on to path (resolved now): every change goes, as it
 * happens, into a small ring in shared memory that the capture's recorder,
 * a process of its own, writes to the file as it grows, so the file holds
 * every change of every call that returned however the program ends (a
 * crash, SIGKILL, exec), and ends after a whole change at every moment. One
 * capture a file (it is locked while written); a full disk or a size limit
 * stops it after its last whole change, and what others do to the file
 * stops it too, each with one message. simboard_capture_finish(), or the
 * program's end, ends it well and returns once the file is whole: only the
 * lines that took part declared, an end time after the last change. A
 * forked child calls this for a capture of its own. A capture already
 * armed is ended first. */
SIMBOARD_API int simboard_capture(const char* path);
SIMBOARD_API int simboard_capture_finish(void);

/* Draw the level changes from index first_change on, at most columns of
 * them, as one row per line: its label, a character for its level before
 * the window, then one character per change of any line drawn (low and
 * high as box-drawing characters). Into buf as UTF-8 text with a line feed
 * after each row. Returns the length of the whole text; like snprintf, a
 * return >= cap means buf was too small (it is then cut and ends in NUL). */
SIMBOARD_API size_t simboard_render_diagram(const int* lines, const char* const* labels,
                                            size_t line_count, size_t first_change, size_t columns,
                                            char* buf, size_t cap);

#ifdef __cplusplus
}
#endif

#include <simboard/peripheral.h>

#endif /* SIMBOARD_SIMBOARD_H */
