#pragma once

#include <QSharedMemory>
#include <QString>

// One running copy per program file: a 1-byte shared memory segment held for the life of the
// process, found through keys derived from the program file's absolute path. Two copies in
// different folders never meet; two starts of the same file always do. A semaphore on the same
// path serialises two starts at the same moment.
class SingleInstance
{
public:
    // SHA3-256 of the UTF-8 path in 64 lower-case hexadecimal digits.
    static QString keyBase(const QString &programFile);

    // True when this process now holds the segment; false when another instance does.
    bool acquire(const QString &programFile);
    void release();

private:
    QSharedMemory segment;
};
