// Preloaded into arcinspect by one end-to-end test: start-up code that
// leaves an error number behind before main runs, as a library's
// constructor may.
#include <cerrno>

__attribute__((constructor)) static void leave_an_error_behind()
{
    errno = EACCES;
}
