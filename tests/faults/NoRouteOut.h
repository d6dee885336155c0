#pragma once

#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The calling thread moves into a network namespace of its own, where only the loopback interface is up: any
// other address is unreachable at once (ENETUNREACH), as on a machine whose network is down, while the
// test's own servers on 127.0.0.1 still answer. Threads started from it meanwhile are there too. The thread
// goes back when this ends. Needs CAP_SYS_ADMIN (CI runs as root); without it entered() is false and
// skipReason() says why.
class NoRouteOut {
public:
    NoRouteOut()
    {
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0 || ::unshare(CLONE_NEWNET) != 0) {
            m_reason = QStringLiteral("cannot enter a network namespace of its own (%1); the unreachable-"
                                      "network case needs CAP_SYS_ADMIN, as in CI")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_entered = true;
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
        if (probe >= 0 && ::ioctl(probe, SIOCGIFFLAGS, &loopback) == 0) {
            loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
            m_loopbackUp = ::ioctl(probe, SIOCSIFFLAGS, &loopback) == 0;
        }
        if (probe >= 0)
            ::close(probe);
    }
    ~NoRouteOut()
    {
        if (m_entered)
            ::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0)
            ::close(m_home);
    }
    NoRouteOut(const NoRouteOut&) = delete;
    NoRouteOut& operator=(const NoRouteOut&) = delete;

    bool entered() const { return m_entered && m_loopbackUp; }
    const QString& skipReason() const { return m_reason; }

private:
    int m_home = -1;
    bool m_entered = false;
    bool m_loopbackUp = false;
    QString m_reason;
};
