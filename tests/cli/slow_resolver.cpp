// Preloaded into the monitor by a test (LD_PRELOAD): a lookup of a name under
// slow-resolver.test takes 30 s and then fails, as one behind an unreachable name server does.
// It first makes the file named by QX_SLOW_RESOLVER_MARK, so that the test knows the lookup is
// under way. Every other name goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res) {
    static const char suffix[] = ".slow-resolver.test";
    const std::size_t n = node ? std::strlen(node) : 0;
    if (n >= sizeof suffix - 1 && std::strcmp(node + n - (sizeof suffix - 1), suffix) == 0) {
        if (const char *mark = std::getenv("QX_SLOW_RESOLVER_MARK"))
            ::close(::open(mark, O_WRONLY | O_CREAT, 0600));
        ::sleep(30);
        return EAI_AGAIN;
    }
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}
