#pragma once

// Ports for the programs and peers a test starts and for the ports it wants unused.
//
// A port the kernel hands out for bind(0) comes from the ephemeral range, where another test's
// outgoing connection or listener on port 0 may take it between the probe and the program's
// own bind ("The bound address is already in use" under a parallel ctest), or may answer on a
// port meant to stay unused. These ports come from outside that range, which the kernel never
// hands out by itself, chosen at random, and a registry in /tmp (whatever TMPDIR says) keeps
// one port from two tests for half an hour: longer than any test runs, so a test may stop and
// start its programs on their ports again. Plain sockets: fixture writers link no network
// library. Header-only.

#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace testports {

namespace detail {

// Free for a socket of this type on every IPv4 address (a program may bind any of them).
inline bool bindable(int type, quint16 port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

inline quint16 kernelPort(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The kernel's ephemeral range; the usual Linux one when it cannot be read.
inline std::pair<int, int> ephemeralRange()
{
    int low = 32768, high = 60999;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        int a = 0, b = 0;
        if (std::fscanf(f, "%d %d", &a, &b) == 2 && a > 0 && b >= a) {
            low = a;
            high = b;
        }
        std::fclose(f);
    }
    return {low, high};
}

// Past the longest a test may run (ctest stops any after 15 minutes).
constexpr long long reservedSeconds = 30 * 60;

struct Taken
{
    quint16 port;
    long long at;
};

inline std::vector<Taken> readTaken(int fd, long long now)
{
    std::vector<Taken> taken;
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        unsigned port = 0;
        long long when = 0;
        if (std::sscanf(line.c_str(), "%u %lld", &port, &when) == 2 && port > 0 && port < 65536 &&
            now - when < reservedSeconds)
            taken.push_back({quint16(port), when});
    }
    return taken;
}

inline void writeTaken(int fd, const std::vector<Taken> &taken)
{
    std::string text;
    for (const Taken &t : taken)
        text += std::to_string(t.port) + ' ' + std::to_string(t.at) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        ::lseek(fd, 0, SEEK_SET);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    }
}

inline quint16 choose(int type)
{
    const auto [ephemeralLow, ephemeralHigh] = ephemeralRange();
    std::vector<std::pair<int, int>> ranges;
    if (ephemeralLow > 10000)
        ranges.push_back({10000, ephemeralLow - 1});
    if (ephemeralHigh < 65000)
        ranges.push_back({qMax(ephemeralHigh + 1, 10000), 65535});
    int candidates = 0;
    for (const auto &[low, high] : ranges)
        candidates += high - low + 1;
    if (candidates < 2000) // no room outside the kernel's range: take its port
        return kernelPort(type);

    // Not TMPDIR: tests that give themselves a temporary folder of their own must still share it.
    const std::string lockPath = "/tmp/morv-test-ports." + std::to_string(::getuid());
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::vector<Taken> taken = fd >= 0 ? readTaken(fd, now) : std::vector<Taken>{};

    static std::mt19937 random(std::random_device{}() ^ unsigned(::getpid()) ^ unsigned(now));
    std::unordered_set<quint16> reservedPorts;
    for (const Taken &t : taken)
        reservedPorts.insert(t.port);
    std::uniform_int_distribution<int> pick(0, candidates - 1);
    quint16 port = 0;
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
        int n = pick(random);
        int candidate = 0;
        for (const auto &[low, high] : ranges) {
            if (n <= high - low) {
                candidate = low + n;
                break;
            }
            n -= high - low + 1;
        }
        const bool reserved = reservedPorts.count(quint16(candidate)) > 0;
        // Free for both types: a console line may be TCP on one side and UDP on the other.
        if (!reserved && bindable(SOCK_STREAM, quint16(candidate)) &&
            bindable(SOCK_DGRAM, quint16(candidate)))
            port = quint16(candidate);
    }
    if (fd >= 0) {
        if (port != 0) {
            taken.push_back({port, now});
            writeTaken(fd, taken);
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    return port != 0 ? port : kernelPort(type);
}

} // namespace detail

// A TCP port nothing listens on, which no other test is handed for half an hour.
inline quint16 freeTcpPort()
{
    return detail::choose(SOCK_STREAM);
}

// The same for UDP.
inline quint16 freeUdpPort()
{
    return detail::choose(SOCK_DGRAM);
}

} // namespace testports
