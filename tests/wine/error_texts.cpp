// Prints the Windows C runtime's text for every error number the end-to-end
// tests expect, one "NAME text" line each, so that the tests of the Windows
// build compare with that platform's own texts.

#include <cerrno>
#include <cstdio>
#include <cstring>

int main()
{
    const struct {
        const char* name;
        int value;
    } errors[] = {{"0", 0},           {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"ERANGE", ERANGE},
                  {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"EPIPE", EPIPE},   {"EFBIG", EFBIG}};
    for (const auto& error : errors) std::printf("%s %s\n", error.name, std::strerror(error.value));
    return 0;
}
