#pragma once

#include <QString>

// One running copy per program file, on System V primitives: a one-byte shared memory segment
// held for the life of the process and a semaphore that serialises the test, both found
// through keys derived from the program file's absolute path. Two copies in different folders
// never meet; two starts of the same file always do.
//
// The semaphore is taken with undo, so a copy killed inside the guard gives it back; a segment
// left by a killed copy has no one attached and is removed by the next start.
class SingleInstance
{
public:
    SingleInstance() = default;
    ~SingleInstance() { release(); }
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // SHA3-256 of the UTF-8 path in 64 lower-case hexadecimal digits.
    static QString keyBase(const QString &programFile);
    // The System V key of a key text (base + "smem" or base + "sem"): its first 31 bits of
    // SHA3-256, never IPC_PRIVATE.
    static int systemKey(const QString &keyText);

    // True when this process now holds the segment; false when another copy does. With
    // MORV_GUARD_PAUSE set to a file path, the guard writes that file while it holds the
    // semaphore and waits there (for tests that kill a copy inside the guard).
    bool acquire(const QString &programFile);
    // Detaches; the last detach removes the segment.
    void release();

private:
    int segmentId = -1;
    void *address = nullptr;
};
