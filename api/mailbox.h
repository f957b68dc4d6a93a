// The reader of the driver's mailbox: the queue of records the driver did not ask for (scan
// results, link, association and security status, received diagnostic frames). A get of
// CFG_MAILBOX answers the oldest entry under its own type, or {L = 1, T = CFG_MAILBOX} when the
// mailbox is empty. The mailbox is one queue for every program that reads it: an entry taken
// here is gone for the Client Manager and the applet, so what is read and not wanted is logged
// before it is dropped.
#pragma once
#include <stdint.h>

#include "qx_ltv.h"

// Waiting for an entry polls once per MAILBOX_POLL_MS while the mailbox is empty, for at most
// MAILBOX_WAIT_SECONDS whole seconds of the machine clock.
inline constexpr unsigned MAILBOX_POLL_MS = 50;
inline constexpr unsigned MAILBOX_WAIT_SECONDS = 8;
// Unwanted entries are read one after the other without a pause; after this many in a row the
// reader pauses once all the same, so that a driver that never runs dry cannot hold it past
// its time limit.
inline constexpr unsigned MAILBOX_BURST_ENTRIES = 32;
// The smallest capacity a read accepts: a record with one value word. Anything less cannot
// take any answer the driver gives (it refuses a get of L below 2).
inline constexpr unsigned MAILBOX_MIN_CAPACITY = 6;
// The work record of a drain, and the largest mailbox entry the library reads.
inline constexpr unsigned MAILBOX_WORK_BYTES = 2308;

// L of a read into a buffer of `capacity` bytes: the largest record that fits, so an odd
// capacity leaves its last byte alone.
constexpr uint32_t MailboxCapacityL(unsigned capacity) {
    return capacity / 2 - 1;
}

// Reads one mailbox entry into `rx` (a buffer of `capacity` bytes). With `wait` 0 any answer
// ends the read: QX_SUCCESS for an entry of any type, and for the empty answer when `wanted` is
// CFG_MAILBOX; else QX_DATA_NOT_AVAILABLE. With `wait` 1 entries of other types are logged and
// dropped until one of `wanted` comes (QX_SUCCESS) or the time runs out
// (QX_DATA_NOT_AVAILABLE). Uses the open connection; a failed get ends the read with
// QX_DATA_NOT_AVAILABLE. A null record or a capacity below MAILBOX_MIN_CAPACITY is refused
// with QX_INVALID_PARAMETER before anything is sent.
int QXReadMailbox(Ltv* rx, unsigned capacity, uint16_t wanted, int wait);
// The same, with the time limit counted from `startSeconds` (GetTickCount () / 1000), for
// callers that wait across several reads.
int ReadMailboxSince(Ltv* rx, unsigned capacity, uint16_t wanted, int wait, unsigned startSeconds);

// Drains the mailbox: every entry waiting is read, logged and dropped. QX_SUCCESS once it
// answers empty, QX_DATA_NOT_AVAILABLE when it does not within the time limit or cannot be read.
int QXEmptyMailbox();

// QXReadMailbox with the capacity in *rx_len; *rx_len then holds the value bytes of the answer
// (0 when nothing was read).
int QXReceiveXData(Ltv* rx, unsigned* rx_len, uint16_t type, int wait);
// A scan result entry, waiting for it.
int QXReceiveScanData(Ltv* buf, unsigned* len);
// A diagnostic frame; with `wait` 0 any entry, whatever its type.
int QXReceiveQMPData(Ltv* buf, unsigned* len, int wait);
