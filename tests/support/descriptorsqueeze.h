#pragma once

// Runs a listener out of descriptors: forty connections from another process reach a loopback
// port once this process's descriptor table is full but for two. Header-only.

#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

class DescriptorSqueeze
{
public:
    DescriptorSqueeze() = default;
    DescriptorSqueeze(const DescriptorSqueeze &) = delete;
    DescriptorSqueeze &operator=(const DescriptorSqueeze &) = delete;
    ~DescriptorSqueeze() { release(); }

    // Starts the other process; it connects once squeeze has filled the table.
    bool startClients(quint16 port)
    {
        clients.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import socket,sys\n"
                            "sys.stdin.readline()\n"
                            "s=[socket.create_connection(('127.0.0.1',%1)) for i in range(40)]\n"
                            "print('connected',flush=True)\n"
                            "sys.stdin.read()\n")
                 .arg(port)});
        return clients.waitForStarted(5000);
    }

    // Lowers the descriptor limit, fills the table but for two and lets the clients connect.
    bool squeeze()
    {
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return false;
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd"))
                                    .entryList(QDir::NoDotAndDotDot | QDir::System)
                                    .size() +
                                64);
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
            return false;
        limited = true;
        // Whatever the count above missed: fill the table, then leave exactly two free.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers << fd;
        if (fillers.size() < 2)
            return false;
        ::close(fillers.takeLast());
        ::close(fillers.takeLast());
        clients.write("go\n");
        return true;
    }

    // Frees the table and restores the limit.
    bool release()
    {
        for (int fd : std::as_const(fillers))
            ::close(fd);
        fillers.clear();
        if (!limited)
            return true;
        limited = false;
        return ::setrlimit(RLIMIT_NOFILE, &saved) == 0;
    }

    // Lets the clients close their connections and end.
    bool finishClients()
    {
        clients.closeWriteChannel();
        return clients.waitForFinished(5000);
    }

private:
    QProcess clients;
    rlimit saved{};
    bool limited = false;
    QList<int> fillers;
};
