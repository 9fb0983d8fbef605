/*
 * Decides whether this process may run for a given program file by looking for a shared memory
 * segment under a key hashed from the path. A successful attach means another process holds it;
 * otherwise the segment is created here and stays attached until release().
 */
#include "keytool/app/singleinstance.h"

#include <QCryptographicHash>
#include <QSystemSemaphore>

QString SingleInstance::keyBase(const QString &programFile)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(programFile.toUtf8(), QCryptographicHash::Sha3_256).toHex());
}

bool SingleInstance::acquire(const QString &programFile)
{
    const QString base = keyBase(programFile);
    // Open reuses an existing semaphore, so the initial count of 1 applies only to the process
    // that creates it.
    QSystemSemaphore semaphore(base + QStringLiteral("sem"), 1, QSystemSemaphore::Open);
    semaphore.acquire();

    const QString memoryKey = base + QStringLiteral("smem");
    {
        // A segment left by a killed instance has no one attached: the last detach removes it.
        QSharedMemory stale(memoryKey);
        if (stale.attach())
            stale.detach();
    }

    segment.setKey(memoryKey);
    bool running = false;
    if (segment.attach()) {
        segment.detach();
        running = true;
    } else {
        segment.create(1);
    }
    semaphore.release();
    return !running;
}

void SingleInstance::release()
{
    if (segment.isAttached())
        segment.detach();
}
