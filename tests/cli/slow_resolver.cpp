// Preloaded into the monitor or the command line by a test (LD_PRELOAD): a lookup of a name under
// slow-resolver.test takes 30 s and then fails, as one behind an unreachable name server does.
// A name under stalls-later.test is 127.0.0.1 until the file named by QX_RESOLVER_STALL exists,
// and then hangs the same way: a name server that fails while the program runs.
// A hanging lookup first makes the file named by QX_SLOW_RESOLVER_MARK, so that the test knows
// the lookup is under way. Every other name goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool under(const char *node, const char *suffix) {
    const std::size_t n = node ? std::strlen(node) : 0;
    const std::size_t s = std::strlen(suffix);
    return n >= s && std::strcmp(node + n - s, suffix) == 0;
}

// 30 s whatever signals come: a resolver waits out its timeouts, so a signal handler of the
// program cannot end the lookup early.
int hang() {
    if (const char *mark = std::getenv("QX_SLOW_RESOLVER_MARK"))
        ::close(::open(mark, O_WRONLY | O_CREAT, 0600));
    const std::time_t end = std::time(nullptr) + 30;
    while (std::time(nullptr) < end)
        ::sleep(1);
    return EAI_AGAIN;
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res) {
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (under(node, ".slow-resolver.test"))
        return hang();
    if (under(node, ".stalls-later.test")) {
        const char *stall = std::getenv("QX_RESOLVER_STALL");
        if (stall && ::access(stall, F_OK) == 0)
            return hang();
        return real("127.0.0.1", service, hints, res);
    }
    return real(node, service, hints, res);
}
