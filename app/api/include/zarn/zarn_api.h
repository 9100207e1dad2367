/*
 * ZARN control API for other programs (C and C++).
 *
 * Requests: connect to the Unix-domain stream socket ZARN_API_SOCKET_NAME in
 * $XDG_RUNTIME_DIR/zarn/ (without $XDG_RUNTIME_DIR: /tmp/zarn-<uid>/). The
 * socket is mode 0600 and the phone accepts only peers of its own user. Each
 * request is a 4-byte little-endian length followed by that many bytes of
 * UTF-8 text (at most ZARN_API_MAX_REQUEST bytes, no terminator); the phone
 * answers each with a 4-byte little-endian signed result code. Several
 * requests may follow one another on one connection. A request that is too
 * long or not UTF-8 is answered ZARN_API_RESULT_REFUSED and the connection
 * is closed.
 *
 * Requests (the keyword ignores case; the argument follows the colon):
 *   "MakeCall:<number>"  "AcceptCall"  "EndCall" (alone)
 *   "TransferCall:<number>"  "AllowSoftphonePopup:<false|other>"
 *   "SendDTMFDigits:<digits>"  "HoldCall"  "ResumeCall"  "IgnoreCall"
 *
 * State: the POSIX shared memory object ZARN_API_SHM_NAME, ZARN_API_SHM_SIZE
 * bytes, holds the last report (offsets below; little-endian; texts UTF-8,
 * zero-terminated, at most 127 bytes). The phone creates it zeroed at start
 * and unlinks it at exit; its first report is ZARN_EVENT_STARTED.
 *
 * Signals: the shared memory object ZARN_API_EVENTS_NAME (ZARN_API_EVENTS_SIZE
 * bytes) holds 32-bit words:
 *   ZARN_API_EV_SEQ        sequence counter, odd while a report is written;
 *   ZARN_API_EV_REPORTS    reports finished so far (wraps); after each report
 *                          the phone wakes every FUTEX_WAIT on this word;
 *   ZARN_API_EV_CONNECTED  1 while the last report was ZARN_EVENT_CONNECTED,
 *                          else 0; every waiter is woken when it changes.
 *   ZARN_API_EV_FOLLOWERS  ZARN_API_FOLLOWER_SLOTS follower slots of two
 *                          words: the follower's process id (0: free) and
 *                          the report count it copied last.
 * Wait with FUTEX_WAIT (not the private form: the words are shared between
 * processes) on a word and the value last seen, then read the block with
 * zarn_api_read_report(); zarn_api_wait_word() does the waiting. Such a
 * reader that is slower than the reports finds the latest report, never two
 * mixed, and may miss the ones before it.
 *
 * A reader that must see every report follows them: zarn_api_follow() takes
 * a slot (the signal block mapped read-write), zarn_api_next_report() waits
 * for and copies each report in turn, zarn_api_unfollow() gives the slot
 * back. The phone writes no report over one that a follower has not copied
 * yet; it waits for that at most ZARN_API_FOLLOWER_WAIT_MS, and frees the
 * slot of a follower whose process has ended or that did not copy in time
 * (the follower then sees the reports it missed counted, and takes a slot
 * again). A follower keeps reading while a request of its own runs: the
 * phone may report before it answers (a transfer does; zarn-api-client
 * sends its request from a second thread).
 *
 * Open both objects with zarn_api_open(): the names are the same for every
 * user, so it maps them only when they belong to this user and no other user
 * may open them, and otherwise says whose they are. A block another user made
 * under the phone's name is never the phone's. When the phone exits
 * (ZARN_EVENT_EXITING), open both objects again after it has restarted.
 *
 * In strict ISO C modes define _DEFAULT_SOURCE before any include (for
 * syscall, nanosleep and clock_gettime); the compilers' default dialects
 * need nothing.
 */
#ifndef ZARN_API_H
#define ZARN_API_H

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_API_SOCKET_NAME "control.sock"
#define ZARN_API_MAX_REQUEST 4096 /* [bytes] */
#define ZARN_API_SHM_NAME "/ZARN_API_Shared_Memory"
#define ZARN_API_SHM_SIZE 660
#define ZARN_API_EVENTS_NAME "/ZARN_API_Events"
#define ZARN_API_EVENTS_SIZE 256

/* Report block layout [byte offsets]. */
#define ZARN_API_OFF_PID 0       /* uint32: process id of the phone */
#define ZARN_API_OFF_CODE 4      /* int32: event code */
#define ZARN_API_OFF_TEXT1 8     /* char[128] */
#define ZARN_API_OFF_CALLREF 136 /* char[128]: "%d", empty without a call */
#define ZARN_API_OFF_TEXT2 264   /* char[128] */
#define ZARN_API_OFF_TEXT3 392   /* char[128] */
#define ZARN_API_OFF_TEXT4 520   /* char[128] */
#define ZARN_API_OFF_NUMBER1 648 /* int32 */
#define ZARN_API_OFF_NUMBER2 652 /* int32 */
#define ZARN_API_OFF_NUMBER3 656 /* int32 */
#define ZARN_API_TEXT_SIZE 128   /* [bytes], terminator included */

/* Signal block layout [byte offsets]. */
#define ZARN_API_EV_SEQ 0
#define ZARN_API_EV_REPORTS 4
#define ZARN_API_EV_CONNECTED 8
#define ZARN_API_EV_FOLLOWERS 16      /* the first follower slot */
#define ZARN_API_FOLLOWER_SIZE 8      /* [bytes]: process id, then the count copied */
#define ZARN_API_FOLLOWER_SLOTS 30    /* up to the end of the signal block */
#define ZARN_API_FOLLOWER_WAIT_MS 500 /* [ms] the phone holds a report for a follower */

/* Event codes. */
#define ZARN_EVENT_STARTED 1
#define ZARN_EVENT_EXITING 2
#define ZARN_EVENT_REGISTERED 3 /* text2: CallManager address, text3: MAC */
#define ZARN_EVENT_UNREGISTERED 4
#define ZARN_EVENT_ONHOOK 5
#define ZARN_EVENT_OFFHOOK 6       /* number1..3: on-hook, connected, ring-in flags */
#define ZARN_EVENT_INCOMING_CALL 7 /* text2: calling number, text3: calling name */
#define ZARN_EVENT_RINGOUT 8       /* text2: called number */
#define ZARN_EVENT_CONNECTED 9     /* text2: party number, text3: party name */
#define ZARN_EVENT_CALL_ENDED 10
#define ZARN_EVENT_HOLD 11
#define ZARN_EVENT_RESUME 12
#define ZARN_EVENT_TRANSFER_STARTED 14 /* text1: transfer target */
#define ZARN_EVENT_TRANSFER_DIALED 15
#define ZARN_EVENT_TRANSFER_FINISHED 16
#define ZARN_EVENT_PARKED 20

/* Request results. */
#define ZARN_API_RESULT_DONE 0
#define ZARN_API_RESULT_EMPTY 1
#define ZARN_API_RESULT_NO_STATION 2
#define ZARN_API_RESULT_MISSING_ARGUMENT 3
#define ZARN_API_RESULT_UNKNOWN 5
#define ZARN_API_RESULT_REFUSED (-1) /* too long or not UTF-8; connection closed */

/* Results of zarn_api_open_block() and zarn_api_open(). */
#define ZARN_API_OPEN_DONE 0
#define ZARN_API_OPEN_FAILED 1  /* not there (no phone runs: ENOENT), or not mapped: errno */
#define ZARN_API_OPEN_NOT_OWN 2 /* another user's, or other users may open it: owner, mode */

/* Both blocks as zarn_api_open() maps them, and why it could not. */
typedef struct zarn_api_blocks {
    const void* block;   /* the report block, read-only, ZARN_API_SHM_SIZE bytes */
    void* events;        /* the signal block, ZARN_API_EVENTS_SIZE bytes */
    int events_writable; /* 1: events is mapped read-write, so the reader may follow */
    const char* failed;  /* on failure: the name of the block that failed */
    int error;           /* with ZARN_API_OPEN_FAILED: the errno */
    uid_t owner;         /* with ZARN_API_OPEN_NOT_OWN: the block's user */
    mode_t mode;         /* with ZARN_API_OPEN_NOT_OWN: its permission bits */
} zarn_api_blocks;

/* One report as read from the block. */
typedef struct zarn_api_report {
    uint32_t pid;
    int32_t code;
    char text1[ZARN_API_TEXT_SIZE];
    char callref[ZARN_API_TEXT_SIZE];
    char text2[ZARN_API_TEXT_SIZE];
    char text3[ZARN_API_TEXT_SIZE];
    char text4[ZARN_API_TEXT_SIZE];
    int32_t number1, number2, number3;
} zarn_api_report;

/* Maps the shared memory object `name` (`size` bytes; read-write when
 * `writable`, else read-only) into *view, only when it belongs to this
 * process's user, no other user may open it, and it is `size` bytes or more.
 * Returns ZARN_API_OPEN_DONE; ZARN_API_OPEN_NOT_OWN with *owner and *mode
 * (either may be null) when it belongs to another user or others may open
 * it; ZARN_API_OPEN_FAILED with errno set otherwise (EINVAL: too small). */
static inline int zarn_api_open_block(const char* name, size_t size, int writable, void** view,
                                      uid_t* owner, mode_t* mode) {
    struct stat st;
    int fd = shm_open(name, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    *view = 0;
    if (fd < 0) {
        /* Refused: whose it is shows on the object's file. */
        int error = errno;
        char path[300];
        int n = snprintf(path, sizeof path, "/dev/shm/%s", name[0] == '/' ? name + 1 : name);
        if (error == EACCES && n > 0 && (size_t)n < sizeof path && lstat(path, &st) == 0 &&
            (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
            if (owner) *owner = st.st_uid;
            if (mode) *mode = st.st_mode & 07777;
            return ZARN_API_OPEN_NOT_OWN;
        }
        errno = error;
        return ZARN_API_OPEN_FAILED;
    }
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return ZARN_API_OPEN_FAILED;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        if (owner) *owner = st.st_uid;
        if (mode) *mode = st.st_mode & 07777;
        return ZARN_API_OPEN_NOT_OWN;
    }
    if (st.st_size < 0 || (size_t)st.st_size < size) {
        /* Reading past its end would fault. */
        close(fd);
        errno = EINVAL;
        return ZARN_API_OPEN_FAILED;
    }
    {
        void* p = mmap(0, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        int error = errno;
        close(fd);
        if (p == MAP_FAILED) {
            errno = error;
            return ZARN_API_OPEN_FAILED;
        }
        *view = p;
    }
    return ZARN_API_OPEN_DONE;
}

/* Unmaps what zarn_api_open() mapped; *b is left empty. */
static inline void zarn_api_close(zarn_api_blocks* b) {
    if (b->block) munmap((void*)b->block, ZARN_API_SHM_SIZE);
    if (b->events) munmap(b->events, ZARN_API_EVENTS_SIZE);
    b->block = 0;
    b->events = 0;
    b->events_writable = 0;
}

/* Opens the report block `block_name` and the signal block `events_name`
 * (ZARN_API_SHM_NAME and ZARN_API_EVENTS_NAME for the phone) with
 * zarn_api_open_block(). With `follow` the signal block is mapped read-write
 * where it can be (events_writable tells). Returns ZARN_API_OPEN_DONE with
 * both mapped, or the first failure with b->failed, error, owner and mode
 * telling it, and nothing mapped. */
static inline int zarn_api_open(const char* block_name, const char* events_name, int follow,
                                zarn_api_blocks* b) {
    void* view = 0;
    int result;
    memset(b, 0, sizeof *b);
    b->failed = block_name;
    result = zarn_api_open_block(block_name, ZARN_API_SHM_SIZE, 0, &view, &b->owner, &b->mode);
    if (result == ZARN_API_OPEN_DONE) {
        b->block = view;
        b->failed = events_name;
        result = follow ? zarn_api_open_block(events_name, ZARN_API_EVENTS_SIZE, 1, &b->events,
                                              &b->owner, &b->mode)
                        : ZARN_API_OPEN_FAILED;
        b->events_writable = result == ZARN_API_OPEN_DONE;
        /* Not following, or not writable: a read-only signal block still serves. */
        if (result == ZARN_API_OPEN_FAILED)
            result = zarn_api_open_block(events_name, ZARN_API_EVENTS_SIZE, 0, &b->events,
                                         &b->owner, &b->mode);
    }
    if (result == ZARN_API_OPEN_FAILED) b->error = errno;
    if (result == ZARN_API_OPEN_DONE)
        b->failed = 0;
    else
        zarn_api_close(b);
    return result;
}

static inline uint32_t zarn_api_load_word(const void* events, int offset) {
    return __atomic_load_n((const uint32_t*)((const char*)events + offset), __ATOMIC_ACQUIRE);
}

/* Copies the current report out of `block` (mapped ZARN_API_SHM_SIZE bytes)
 * while the sequence word of `events` is even and unchanged, so that the copy
 * is one whole report. Returns the sequence value of the copy: even, or odd
 * when the phone stopped in the middle of a report (then the copy may mix
 * two reports). */
static inline uint32_t zarn_api_read_report(const void* block, const void* events,
                                            zarn_api_report* out) {
    const uint32_t* seq = (const uint32_t*)((const char*)events + ZARN_API_EV_SEQ);
    const uint32_t* words = (const uint32_t*)block;
    uint32_t copy[ZARN_API_SHM_SIZE / 4];
    uint32_t before;
    for (long tries = 0;; ++tries) {
        before = __atomic_load_n(seq, __ATOMIC_ACQUIRE);
        int writing = (before & 1u) != 0;
        /* A report takes the phone well under a microsecond: retry at once
         * for a while, then pause, and give up after about a second. */
        if (writing && tries < 20000) {
            if (tries >= 1000) {
                struct timespec pause = {0, 50000};
                nanosleep(&pause, 0);
            }
            continue;
        }
        for (int i = 0; i < ZARN_API_SHM_SIZE / 4; ++i)
            copy[i] = __atomic_load_n(&words[i], __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (writing || __atomic_load_n(seq, __ATOMIC_RELAXED) == before) break;
    }
    {
        const char* bytes = (const char*)copy;
        memcpy(&out->pid, bytes + ZARN_API_OFF_PID, 4);
        memcpy(&out->code, bytes + ZARN_API_OFF_CODE, 4);
        memcpy(out->text1, bytes + ZARN_API_OFF_TEXT1, ZARN_API_TEXT_SIZE);
        memcpy(out->callref, bytes + ZARN_API_OFF_CALLREF, ZARN_API_TEXT_SIZE);
        memcpy(out->text2, bytes + ZARN_API_OFF_TEXT2, ZARN_API_TEXT_SIZE);
        memcpy(out->text3, bytes + ZARN_API_OFF_TEXT3, ZARN_API_TEXT_SIZE);
        memcpy(out->text4, bytes + ZARN_API_OFF_TEXT4, ZARN_API_TEXT_SIZE);
        memcpy(&out->number1, bytes + ZARN_API_OFF_NUMBER1, 4);
        memcpy(&out->number2, bytes + ZARN_API_OFF_NUMBER2, 4);
        memcpy(&out->number3, bytes + ZARN_API_OFF_NUMBER3, 4);
        /* The phone always terminates its texts; a damaged block is not trusted. */
        out->text1[ZARN_API_TEXT_SIZE - 1] = out->callref[ZARN_API_TEXT_SIZE - 1] = 0;
        out->text2[ZARN_API_TEXT_SIZE - 1] = out->text3[ZARN_API_TEXT_SIZE - 1] = 0;
        out->text4[ZARN_API_TEXT_SIZE - 1] = 0;
    }
    return before;
}

/* Waits until the word at `offset` of `events` differs from `seen` (the
 * value last read). Returns 1 then, or 0 when timeout_ms milliseconds passed
 * without a wake (timeout_ms < 0 waits without limit). */
static inline int zarn_api_wait_word(const void* events, int offset, uint32_t seen,
                                     int timeout_ms) {
    /* FUTEX_WAIT only reads the word: a read-only mapping is enough. */
    uint32_t* word = (uint32_t*)((const char*)events + offset);
    struct timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) deadline.tv_sec += 1, deadline.tv_nsec -= 1000000000L;
    for (;;) {
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) return 1;
        struct timespec left, *pleft = 0;
        if (timeout_ms >= 0) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) left.tv_sec -= 1, left.tv_nsec += 1000000000L;
            if (left.tv_sec < 0) return 0;
            pleft = &left;
        }
        /* The kernel sleeps only while the word still holds `seen`, so no
         * wake is lost; EINTR, EAGAIN and spurious wakes read it again. */
        if (syscall(SYS_futex, word, FUTEX_WAIT, seen, pleft, 0, 0) == -1 && errno == ETIMEDOUT)
            return 0;
    }
}

static inline uint32_t* zarn_api_follower_word(void* events, int slot, int word) {
    return (uint32_t*)((char*)events + ZARN_API_EV_FOLLOWERS + slot * ZARN_API_FOLLOWER_SIZE +
                       word * 4);
}

/* Takes a follower slot of `events` (mapped read-write) and sets *seen to
 * the report count from which on the follower reads. Returns the slot, or -1
 * when every slot is taken (then the reports are read as by any reader). */
static inline int zarn_api_follow(void* events, uint32_t* seen) {
    uint32_t pid = (uint32_t)getpid();
    const uint32_t* reports = (const uint32_t*)((const char*)events + ZARN_API_EV_REPORTS);
    *seen = __atomic_load_n(reports, __ATOMIC_ACQUIRE);
    for (int slot = 0; slot < ZARN_API_FOLLOWER_SLOTS; ++slot) {
        uint32_t* owner = zarn_api_follower_word(events, slot, 0);
        uint32_t* copied = zarn_api_follower_word(events, slot, 1);
        uint32_t free_slot = 0;
        if (!__atomic_compare_exchange_n(owner, &free_slot, pid, 0, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED))
            continue;
        /* Stored until the count holds still: the phone then never waits for
         * a report that came before the follower. */
        uint32_t count;
        do {
            count = __atomic_load_n(reports, __ATOMIC_ACQUIRE);
            __atomic_store_n(copied, count, __ATOMIC_RELEASE);
            syscall(SYS_futex, copied, FUTEX_WAKE, INT32_MAX, 0, 0, 0);
        } while (__atomic_load_n(reports, __ATOMIC_ACQUIRE) != count);
        *seen = count;
        return slot;
    }
    return -1;
}

/* Gives the slot back (a slot of -1, or one the phone freed, is left alone). */
static inline void zarn_api_unfollow(void* events, int slot) {
    if (slot < 0 || slot >= ZARN_API_FOLLOWER_SLOTS) return;
    uint32_t pid = (uint32_t)getpid();
    __atomic_compare_exchange_n(zarn_api_follower_word(events, slot, 0), &pid, 0, 0,
                                __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

/* Waits for the report after *seen (timeout_ms as zarn_api_wait_word) and
 * copies it into *out; *seen becomes its count. Returns 1 with a report, 0
 * on time-out. *missed (may be null) gets the number of reports that came
 * between and were not seen: 0 while the follower holds its slot. A follower
 * whose slot the phone freed takes a new one here (*slot changes). */
static inline int zarn_api_next_report(const void* block, void* events, int* slot, uint32_t* seen,
                                       zarn_api_report* out, uint32_t* missed, int timeout_ms) {
    if (!zarn_api_wait_word(events, ZARN_API_EV_REPORTS, *seen, timeout_ms)) return 0;
    uint32_t count = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
    zarn_api_read_report(block, events, out);
    if (missed) *missed = count - *seen - 1;
    *seen = count;
    if (*slot >= 0) {
        uint32_t pid = (uint32_t)getpid();
        uint32_t* owner = zarn_api_follower_word(events, *slot, 0);
        uint32_t* copied = zarn_api_follower_word(events, *slot, 1);
        if (__atomic_load_n(owner, __ATOMIC_ACQUIRE) == pid) {
            __atomic_store_n(copied, count, __ATOMIC_RELEASE);
            syscall(SYS_futex, copied, FUTEX_WAKE, INT32_MAX, 0, 0, 0);
        }
        if (__atomic_load_n(owner, __ATOMIC_ACQUIRE) != pid) {
            uint32_t from;
            *slot = zarn_api_follow(events, &from);
        }
    }
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* ZARN_API_H */
