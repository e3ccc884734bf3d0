// Preloaded into arcinspect by one end-to-end test: every allocation of
// exactly ARCINSPECT_TEST_FAIL_MALLOC_SIZE bytes fails, as it would with no
// memory left, and every other one goes to the C library's allocator.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    static const char* failing = std::getenv("ARCINSPECT_TEST_FAIL_MALLOC_SIZE");
    if (failing && size == static_cast<std::size_t>(std::atol(failing))) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
