#include "client/app/singleinstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// Linux leaves union semun to the caller.
union SemArg {
    int val;
    semid_ds *buf;
    unsigned short *array;
};

// A semaphore made by a process that died before giving it its count of 1 would stay at 0:
// one that no process has ever operated on is given its count by whoever waits too long.
constexpr int initWaitMs = 2000;

int openSemaphore(key_t key)
{
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        SemArg arg;
        arg.val = 1;
        semctl(id, 0, SETVAL, arg);
        return id;
    }
    if (errno != EEXIST)
        return -1;
    return semget(key, 1, 0600);
}

bool changeSemaphore(int id, short delta, const timespec *timeout)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    for (;;) {
        const int result = timeout ? semtimedop(id, &op, 1, timeout) : semop(id, &op, 1);
        if (result == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool acquireSemaphore(int id)
{
    const timespec wait{initWaitMs / 1000, (initWaitMs % 1000) * 1000000L};
    for (;;) {
        if (changeSemaphore(id, -1, &wait))
            return true;
        if (errno != EAGAIN)
            return false;
        semid_ds info{};
        SemArg arg;
        arg.buf = &info;
        if (semctl(id, 0, IPC_STAT, arg) == 0 && info.sem_otime == 0) {
            arg.val = 1;
            semctl(id, 0, SETVAL, arg);
        }
        // Otherwise a live copy holds it: wait on.
    }
}

// Detaches and removes the segment when no one is attached any more.
void detachSegment(int id, void *address)
{
    shmdt(address);
    shmid_ds info{};
    if (shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch == 0)
        shmctl(id, IPC_RMID, nullptr);
}

void pauseForTests()
{
    const QString marker = qEnvironmentVariable("MORV_GUARD_PAUSE");
    if (marker.isEmpty())
        return;
    QFile file(marker);
    if (file.open(QIODevice::WriteOnly))
        file.close();
    QThread::sleep(60);
}

} // namespace

QString SingleInstance::keyBase(const QString &programFile)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(programFile.toUtf8(), QCryptographicHash::Sha3_256).toHex());
}

int SingleInstance::systemKey(const QString &keyText)
{
    const QByteArray digest =
        QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Sha3_256);
    int key = int(qFromBigEndian<quint32>(digest.constData()) & 0x7fffffffU);
    return key == IPC_PRIVATE ? 1 : key;
}

bool SingleInstance::acquire(const QString &programFile)
{
    release();
    const QString base = keyBase(programFile);
    const int semaphore = openSemaphore(systemKey(base + QStringLiteral("sem")));
    const bool locked = semaphore >= 0 && acquireSemaphore(semaphore);
    pauseForTests();

    const key_t memoryKey = systemKey(base + QStringLiteral("smem"));
    // A segment left by a killed copy has no one attached: attaching and detaching removes it.
    int stale = shmget(memoryKey, 0, 0600);
    if (stale >= 0) {
        void *at = shmat(stale, nullptr, 0);
        if (at != reinterpret_cast<void *>(-1))
            detachSegment(stale, at);
    }

    bool running = false;
    int id = shmget(memoryKey, 0, 0600);
    if (id >= 0) {
        void *at = shmat(id, nullptr, 0);
        if (at != reinterpret_cast<void *>(-1)) {
            detachSegment(id, at);
            running = true;
        }
    }
    if (!running) {
        // A failed creation is not reported: the program runs unguarded.
        id = shmget(memoryKey, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            void *at = shmat(id, nullptr, 0);
            if (at != reinterpret_cast<void *>(-1)) {
                segmentId = id;
                address = at;
            } else {
                shmctl(id, IPC_RMID, nullptr);
            }
        }
    }
    if (locked)
        changeSemaphore(semaphore, 1, nullptr);
    return !running;
}

void SingleInstance::release()
{
    if (address) {
        detachSegment(segmentId, address);
        address = nullptr;
        segmentId = -1;
    }
}
