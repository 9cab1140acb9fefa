// Output writes that survive a full disk for a while: every report, index file
// and compressed stream is written through these.
#pragma once

#include <cstddef>
#include <cstdio>

// How a write that fails with a full disk (ENOSPC) or an interrupted call
// (EINTR, or errno left 0) is retried. Tests shorten the times.
struct writeRetryPolicy {
    double limitSeconds = 1800.0;  // give up this long after the first attempt
    double messageEvery = 30.0;    // at most one "File IO Error" message per this many seconds
    double sleepAfterFull = 30.0;  // wait after each full-disk failure
};

// Writes all n bytes to the descriptor, retrying as above. Returns false on any
// other error or when the time limit passed; errno then tells why.
bool retryWrite(int fd, const void *data, size_t n, const writeRetryPolicy &policy = writeRetryPolicy());

// The same for a stdio stream (fwrite, looping over partial writes).
bool retryFwrite(FILE *out, const void *data, size_t n, const writeRetryPolicy &policy = writeRetryPolicy());
