/*
 * Replays one shared script to the output stream: a write or a wait first checks the call limit,
 * then records itself, then uses up the front entry of its own queue. The two queries return
 * fields of the same script. Replies have to be queued after reset(), which discards them along
 * with the record.
 */
#include "scripted_platform.h"

#include <algorithm>
#include <cerrno>

namespace scripted {
namespace {

// More calls than any test's output can need: a stream that loops without
// end is stopped with a failure that ends it, and the test sees `runaway`.
constexpr std::size_t most_calls = 10000;

bool stop_runaway()
{
    Script& s = script();
    // Recorded pauses count towards the limit too, though a pause itself is not stopped.
    if (s.calls.size() < most_calls) return false;
    s.runaway = true;
    errno = EBADF;
    return true;
}

}  // namespace

Script& script()
{
    static Script current;
    return current;
}

void reset()
{
    script() = Script{};
}

}  // namespace scripted

namespace arcinspect {

std::ptrdiff_t platform_write(int fd, const OutputPiece* pieces, std::size_t count)
{
    scripted::Script& s = scripted::script();
    if (scripted::stop_runaway()) return -1;
    scripted::Request request{fd, count, {}};
    for (std::size_t i = 0; i < count; ++i) request.bytes.append(pieces[i].data, pieces[i].size);
    s.calls.push_back("write " + std::to_string(request.bytes.size()));
    s.requests.push_back(request);

    // A copy, not a reference, because pop_front() destroys the front element.
    const scripted::Reply reply = s.writes.empty() ? scripted::take(scripted::everything) : s.writes.front();
    if (!s.writes.empty()) s.writes.pop_front();
    if (reply.error != 0) {
        errno = reply.error;
        return -1;
    }
    // A reply of 3 to a 10-byte request delivers 3 bytes and returns 3; `everything` is cut to the
    // request's size.
    const std::size_t taken = std::min(reply.take, request.bytes.size());
    s.delivered += request.bytes.substr(0, taken);
    return static_cast<std::ptrdiff_t>(taken);
}

int platform_wait_writable(int)
{
    scripted::Script& s = scripted::script();
    if (scripted::stop_runaway()) return -1;
    s.calls.push_back("wait");
    const int result = s.waits.empty() ? 0 : s.waits.front();
    if (!s.waits.empty()) s.waits.pop_front();
    if (result == 0) return 0;
    errno = result;
    return -1;
}

void platform_pause(unsigned milliseconds)
{
    // Returns at once without sleeping, so long back-offs cost a test no time.
    scripted::script().calls.push_back("pause " + std::to_string(milliseconds));
}

StdoutFacts platform_stdout_facts()
{
    return scripted::script().stdout_facts;
}

PlatformLimits platform_limits()
{
    return scripted::script().limits;
}

}  // namespace arcinspect
