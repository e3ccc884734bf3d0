// Unit tests of the output stream over a scripted platform: where write
// requests begin and end in each buffering mode, and what the stream does
// with partial, interrupted, blocked and failed writes. Every call into the
// stream must leave errno as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "named_case.h"
#include "output/output.h"
#include "scripted_platform.h"

namespace {

using namespace arcinspect;
using arctest::PrintTo;
using scripted::fail;
using scripted::script;
using scripted::take;

constexpr int fd = 7;
// An error number that nothing here sets.
constexpr int sentinel = 1234;

std::vector<std::string> request_bytes(std::size_t from = 0)
{
    std::vector<std::string> bytes;
    for (std::size_t i = from; i < script().requests.size(); ++i) bytes.push_back(script().requests[i].bytes);
    return bytes;
}

// Each call goes in with a sentinel in errno and must leave it there.
void put(OutputStream& stream, std::string_view text)
{
    errno = sentinel;
    output_put(stream, text);
    EXPECT_EQ(errno, sentinel) << "output_put changed errno";
}

template <std::size_t count>
void put(OutputStream& stream, const OutputPiece (&pieces)[count])
{
    errno = sentinel;
    output_put(stream, pieces);
    EXPECT_EQ(errno, sentinel) << "output_put changed errno";
}

void close(OutputStream& stream)
{
    errno = sentinel;
    output_close(stream);
    EXPECT_EQ(errno, sentinel) << "output_close changed errno";
}

class OutputStreamTest : public testing::Test {
protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override { EXPECT_FALSE(script().runaway) << "the stream never stopped calling"; }
};

// ---- where write requests end ----------------------------------------------------

struct Step {
    std::string put;
    std::vector<std::string> requests;  // the write requests this call makes
};

struct FlushCase {
    std::string name;
    Buffering mode;
    std::size_t capacity;
    std::vector<Step> steps;
    std::vector<std::string> at_close;
};

class Flushes : public OutputStreamTest, public testing::WithParamInterface<FlushCase> {};

TEST_P(Flushes, EndWhereTheRulesSay)
{
    const FlushCase& c = GetParam();
    OutputStream stream = output_open(fd, {c.mode, c.capacity});
    std::string whole;
    for (const Step& step : c.steps) {
        const std::size_t before = script().requests.size();
        put(stream, step.put);
        EXPECT_EQ(request_bytes(before), step.requests) << "after \"" << step.put << "\"";
        whole += step.put;
    }
    const std::size_t before = script().requests.size();
    close(stream);
    EXPECT_EQ(request_bytes(before), c.at_close) << "at close";
    EXPECT_EQ(script().delivered, whole);
}

INSTANTIATE_TEST_SUITE_P(
    OutputStream, Flushes,
    testing::Values(
        // ---- full buffering
        FlushCase{"FullKeepsAnExactlyFullBuffer", Buffering::full, 8,
                  {{"abc\n", {}}, {"def\n", {}}}, {"abc\ndef\n"}},
        FlushCase{"FullSendsWhenAPieceDoesNotFit", Buffering::full, 8,
                  {{"ab\n", {}}, {"cd\ne", {}}, {"f\n", {"ab\ncd\n"}}}, {"ef\n"}},
        FlushCase{"FullSendsThroughTheLastLineEnd", Buffering::full, 10,
                  {{"ab\ncd\nef", {}}, {"gh\n", {"ab\ncd\n"}}}, {"efgh\n"}},
        FlushCase{"FullSendsALongerLineWithItsHeadInOneRequest", Buffering::full, 8,
                  {{"ab\ncd", {}}, {"efghijkl\n", {"ab\n", "cdefghijkl\n"}}}, {}},
        FlushCase{"FullSendsALongerLineBeforeItEnds", Buffering::full, 4,
                  {{"abcdefgh", {"abcdefgh"}}, {"ij\n", {}}}, {"ij\n"}},
        // The lines that end within the room join the unfinished one, and go
        // out with it.
        FlushCase{"FullKeepsLinesThatEndWithinTheRoom", Buffering::full, 10,
                  {{"abc", {}}, {"d\ne\nfghijklmnop\n", {"abcd\ne\n", "fghijklmnop\n"}}}, {}},
        // A lone line end in the buffer is a whole line, and goes first.
        FlushCase{"FullSendsALoneBufferedLineEndFirst", Buffering::full, 4,
                  {{"\n", {}}, {"abcdef\n", {"\n", "abcdef\n"}}}, {}},
        FlushCase{"FullSplitsAPieceOfManyLinesAtLineEnds", Buffering::full, 8,
                  {{"a\nb\nc\nd\ne\nf\n", {"a\nb\nc\nd\n"}}}, {"e\nf\n"}},
        FlushCase{"FullSendsEachLongerLineOfAPieceAlone", Buffering::full, 4,
                  {{"abcdef\nghijkl\nm", {"abcdef\n", "ghijkl\n"}}}, {"m"}},
        FlushCase{"FullWithNoLineEndAtAll", Buffering::full, 4,
                  {{"ab", {}}, {"cd", {}}, {"e", {"abcde"}}}, {}},
        FlushCase{"FullOfTwoBytes", Buffering::full, 2,
                  {{"error p_arc->magic = 6D6C6B6A\n", {"error p_arc->magic = 6D6C6B6A\n"}},
                   {"a\n", {}}},
                  {"a\n"}},
        // A buffer of one byte is a buffer: the line end waits in it.
        FlushCase{"FullOfOneByte", Buffering::full, 1, {{"abc", {"abc"}}, {"\n", {}}}, {"\n"}},
        // ---- by line
        FlushCase{"ByLineSendsThroughTheLastLineEndOfEachCall", Buffering::line, 8,
                  {{"ab", {}}, {"c\nd", {"abc\n"}}, {"e\nf\ng", {"de\nf\n"}}}, {"g"}},
        FlushCase{"ByLineSendsALoneLineEnd", Buffering::line, 8, {{"\n", {"\n"}}}, {}},
        FlushCase{"ByLineKeepsAHeadThatFillsTheBuffer", Buffering::line, 8,
                  {{"abcdefgh", {}}, {"\n", {"abcdefgh\n"}}}, {}},
        FlushCase{"ByLineSendsALongerLineInOneRequest", Buffering::line, 8,
                  {{"ab", {}}, {"cdefghijkl\nm", {"abcdefghijkl\n"}}, {"n\n", {"mn\n"}}}, {}},
        // ---- unbuffered
        FlushCase{"UnbufferedSendsEachCall", Buffering::none, 0,
                  {{"ab", {"ab"}}, {"c\nd\n", {"c\nd\n"}}}, {}}),
    arctest::case_name<FlushCase>);

// ---- a text of several pieces -------------------------------------------------------

struct TextCase {
    std::string name;
    Buffering mode;
    std::size_t capacity;
    std::vector<std::string> texts;  // handed over one after the other
};

class PiecesOfOneText : public OutputStreamTest, public testing::WithParamInterface<TextCase> {};

std::vector<std::string> requests_for(const TextCase& c, std::size_t cut_text, std::size_t first_cut,
                                      std::size_t second_cut)
{
    scripted::reset();
    OutputStream stream = output_open(fd, {c.mode, c.capacity});
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        const std::string& text = c.texts[i];
        if (i != cut_text) {
            put(stream, text);
            continue;
        }
        const OutputPiece pieces[] = {{text.data(), first_cut},
                                      {text.data() + first_cut, second_cut - first_cut},
                                      {text.data() + second_cut, text.size() - second_cut}};
        put(stream, pieces);
    }
    close(stream);
    return request_bytes();
}

// The stream judges a text by its bytes alone: cut into three pieces at any
// two places, each text goes out in the same write requests as whole.
TEST_P(PiecesOfOneText, GoOutAsTheWholeText)
{
    const TextCase& c = GetParam();
    const std::vector<std::string> whole = requests_for(c, c.texts.size(), 0, 0);
    for (std::size_t t = 0; t < c.texts.size(); ++t) {
        for (std::size_t first = 0; first <= c.texts[t].size(); ++first) {
            for (std::size_t second = first; second <= c.texts[t].size(); ++second) {
                EXPECT_EQ(requests_for(c, t, first, second), whole)
                    << "text " << t << " cut at " << first << " and " << second;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    OutputStream, PiecesOfOneText,
    testing::Values(
        TextCase{"LineLongerThanTheBuffer", Buffering::full, 4, {"abcdefgh\n", "ij\n"}},
        TextCase{"LinesAfterAnUnfinishedHead", Buffering::full, 10, {"abc", "d\ne\nfghijklmnop\n"}},
        TextCase{"LinesThatFillTheBuffer", Buffering::full, 12, {"abc\ndef\n", "ghij\nkl\n", "mnopq\n"}},
        TextCase{"ByLine", Buffering::line, 8, {"ab", "cdefghijkl\nm", "n\n", "op\nq\n"}},
        TextCase{"Unbuffered", Buffering::none, 0, {"abc\nde", "f\n"}}),
    arctest::case_name<TextCase>);

// The pieces of a line longer than the buffer go out in one request.
TEST_F(OutputStreamTest, ALongLineInPiecesIsOneRequest)
{
    OutputStream stream = output_open(fd, {Buffering::full, 4});
    const OutputPiece line[] = {{"abcdef", 6}, {"gh\n", 3}};
    put(stream, line);
    EXPECT_EQ(request_bytes(), std::vector<std::string>{"abcdefgh\n"});

    // As many pieces as a text may have, after a buffered head: one request
    // of every piece.
    scripted::reset();
    put(stream, "ab");
    const OutputPiece most[] = {{"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1}, {"h", 1}, {"\n", 1}};
    static_assert(std::size(most) == output_max_text_pieces);
    put(stream, most);
    ASSERT_EQ(request_bytes(), std::vector<std::string>{"abcdefgh\n"});
    EXPECT_EQ(script().requests[0].pieces, platform_max_write_pieces);
    close(stream);
}

TEST_F(OutputStreamTest, UnbufferedSendsACallsPiecesInOneRequest)
{
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    const OutputPiece report[] = {{"missing", 7}, {": ", 2}, {"No such file", 12}, {"\n", 1}};
    put(stream, report);
    ASSERT_EQ(script().requests.size(), 1u);
    EXPECT_EQ(script().requests[0].pieces, 4u);
    EXPECT_EQ(script().requests[0].fd, fd);
    EXPECT_EQ(script().delivered, "missing: No such file\n");
    close(stream);
    EXPECT_EQ(script().requests.size(), 1u);
}

TEST_F(OutputStreamTest, StandardStreams)
{
    // Standard output as stdout_buffering() chooses from the platform's
    // facts: here a terminal with a line-buffered stream of 100 bytes set.
    script().stdout_facts = {true, false, 1024, true, 100};
    Streams streams = output_open_standard();
    EXPECT_EQ(streams.out.fd, 1);
    EXPECT_EQ(streams.out.buffering, Buffering::line);
    EXPECT_EQ(streams.out.capacity, 100u);
    EXPECT_EQ(streams.err.fd, 2);
    EXPECT_EQ(streams.err.buffering, Buffering::none);
    close(streams.out);
    close(streams.err);

    // A stream that was to be buffered but has no size is unbuffered.
    OutputStream sizeless = output_open(fd, {Buffering::full, 0});
    EXPECT_EQ(sizeless.buffering, Buffering::none);
    put(sizeless, "a\n");
    EXPECT_EQ(request_bytes(), std::vector<std::string>{"a\n"});
}

// ---- partial, interrupted and blocked writes ----------------------------------------

TEST_F(OutputStreamTest, PartialWritesGoOnWithTheRest)
{
    // A destination that takes 100 bytes a request.
    for (int i = 0; i < 30; ++i) script().writes.push_back(take(100));
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    std::string line(1050, 'x');
    line += '\n';
    put(stream, line);
    EXPECT_EQ(script().delivered, line);
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < line.size(); at += 100) expected.push_back(line.substr(at));
    EXPECT_EQ(request_bytes(), expected);
}

TEST_F(OutputStreamTest, PartialWritesGoOnAcrossPieces)
{
    // An error report taken 9 bytes, then 3, then the rest.
    script().writes = {take(9), take(3)};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    const OutputPiece report[] = {{"missing", 7}, {": ", 2}, {"No such file", 12}, {"\n", 1}};
    put(stream, report);
    EXPECT_EQ(script().delivered, "missing: No such file\n");
    EXPECT_EQ(request_bytes(), (std::vector<std::string>{"missing: No such file\n", "No such file\n",
                                                         "such file\n"}));
    EXPECT_EQ(script().requests[1].pieces, 2u);

    // A longer line and the head buffered before it, taken a byte, then 3.
    scripted::reset();
    script().writes = {take(1), take(3)};
    OutputStream buffered = output_open(fd, {Buffering::full, 4});
    put(buffered, "ab");
    put(buffered, "cdefgh\n");
    EXPECT_EQ(request_bytes(), (std::vector<std::string>{"abcdefgh\n", "bcdefgh\n", "efgh\n"}));
    EXPECT_EQ(script().delivered, "abcdefgh\n");
    close(buffered);
}

TEST_F(OutputStreamTest, InterruptedWritesAreMadeAgain)
{
    script().writes = {fail(EINTR), fail(EINTR), fail(EINTR)};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "line\n");
    EXPECT_EQ(script().delivered, "line\n");
    EXPECT_EQ(script().calls, (std::vector<std::string>{"write 5", "write 5", "write 5", "write 5"}));
}

// One wait for every write that would block: the stream sleeps in the
// wait. A write refused again right after a wait that said "writable"
// pauses as well, so that such a destination cannot make it spin.
TEST_F(OutputStreamTest, WritesThatWouldBlockWaitOnceEach)
{
    script().writes = {fail(EAGAIN), take(2), fail(EWOULDBLOCK), fail(EAGAIN)};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "line\n");
    EXPECT_EQ(script().delivered, "line\n");
    EXPECT_EQ(script().calls, (std::vector<std::string>{"write 5", "wait", "write 5", "write 3", "wait",
                                                        "write 3", "wait", "pause 1", "write 3"}));
}

// A destination whose wait always says "writable" and whose write always
// refuses: a pause after every refusal but the first, growing to 128 ms.
TEST_F(OutputStreamTest, RefusedAfterAGoodWaitPauses)
{
    script().writes = {fail(EAGAIN), fail(EAGAIN)};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "line\n");
    EXPECT_EQ(script().calls,
              (std::vector<std::string>{"write 5", "wait", "write 5", "wait", "pause 1", "write 5"}));

    scripted::reset();
    for (int i = 0; i < 11; ++i) script().writes.push_back(fail(EAGAIN));
    put(stream, "line\n");
    std::vector<std::string> expected = {"write 5", "wait"};
    for (const unsigned ms : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 128u, 128u}) {
        expected.insert(expected.end(), {"write 5", "wait", "pause " + std::to_string(ms)});
    }
    expected.push_back("write 5");
    EXPECT_EQ(script().calls, expected);
    EXPECT_EQ(script().delivered, "line\n");
}

// Any progress, a partial write too, starts the pauses again at 1 ms.
TEST_F(OutputStreamTest, ProgressResetsThePause)
{
    script().writes = {fail(EAGAIN), fail(EAGAIN), fail(EAGAIN), take(2), fail(EAGAIN), fail(EAGAIN)};
    script().waits = {EINTR, EINTR, EINTR, EINTR, EINTR};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "line\n");
    EXPECT_EQ(script().delivered, "line\n");
    EXPECT_EQ(script().calls,
              (std::vector<std::string>{"write 5", "wait", "pause 1", "write 5", "wait", "pause 2", "write 5",
                                        "wait", "pause 4", "write 5", "write 3", "wait", "pause 1", "write 3",
                                        "wait", "pause 2", "write 3"}));
}

// Where the platform cannot wait for room (Windows), a write that would
// block pauses and is made again.
TEST_F(OutputStreamTest, NoWaitWhereThePlatformCannot)
{
    script().limits.can_wait_for_room = false;
    script().writes = {fail(EAGAIN), fail(EAGAIN), fail(EAGAIN)};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "line\n");
    EXPECT_EQ(script().delivered, "line\n");
    EXPECT_EQ(script().calls, (std::vector<std::string>{"write 5", "pause 1", "write 5", "pause 2", "write 5",
                                                        "pause 4", "write 5"}));
}

struct WaitCase {
    std::string name;
    int error;
};

class FailedWait : public OutputStreamTest, public testing::WithParamInterface<WaitCase> {};

// A wait that fails, for whatever reason, says nothing certain about the
// descriptor: the stream pauses, longer each time up to a limit, and tries
// the write again; only the write's own failure ends the stream.
TEST_P(FailedWait, PausesAndTriesAgain)
{
    for (int i = 0; i < 10; ++i) {
        script().writes.push_back(fail(EAGAIN));
        script().waits.push_back(GetParam().error);
    }
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "line\n");
    EXPECT_EQ(script().delivered, "line\n");
    std::vector<std::string> expected;
    for (const unsigned ms : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 128u, 128u}) {
        expected.insert(expected.end(), {"write 5", "wait", "pause " + std::to_string(ms)});
    }
    expected.push_back("write 5");
    EXPECT_EQ(script().calls, expected);
}

INSTANTIATE_TEST_SUITE_P(OutputStream, FailedWait,
                         testing::Values(WaitCase{"Interrupted", EINTR}, WaitCase{"WouldBlock", EAGAIN},
                                         WaitCase{"OutOfMemory", ENOMEM}, WaitCase{"TooManyFiles", EINVAL},
                                         WaitCase{"BadDescriptor", EBADF}),
                         arctest::case_name<WaitCase>);

// ---- failures that end the stream ---------------------------------------------------

struct EndCase {
    std::string name;
    std::vector<scripted::Reply> writes;
    std::vector<int> waits;
    std::string delivered;          // what arrived before the stream ended
    std::vector<std::string> calls;  // every call the stream made, to the end of the run
};

class EndsTheStream : public OutputStreamTest, public testing::WithParamInterface<EndCase> {};

// Three lines in a buffer of two lines' length; the failure ends the stream
// and nothing more goes out, not even at close.
TEST_P(EndsTheStream, NothingMoreGoesOut)
{
    const EndCase& c = GetParam();
    script().writes.assign(c.writes.begin(), c.writes.end());
    script().waits.assign(c.waits.begin(), c.waits.end());
    OutputStream stream = output_open(fd, {Buffering::full, 10});
    for (const char* line : {"line1\n", "line2\n", "line3\n", "line4\n", "line5\n"}) put(stream, line);
    close(stream);
    EXPECT_EQ(script().delivered, c.delivered);
    EXPECT_EQ(script().calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    OutputStream, EndsTheStream,
    testing::Values(
        EndCase{"NoFailure", {}, {}, "line1\nline2\nline3\nline4\nline5\n",
                {"write 6", "write 6", "write 6", "write 6", "write 6"}},
        EndCase{"ReaderGone", {take(scripted::everything), fail(EPIPE)}, {}, "line1\n",
                {"write 6", "write 6"}},
        EndCase{"FullDisk", {fail(ENOSPC)}, {}, "", {"write 6"}},
        EndCase{"PartlyTakenThenFails", {take(2), fail(EIO)}, {}, "li", {"write 6", "write 4"}},
        EndCase{"TakesNothing", {take(0)}, {}, "", {"write 6"}},
        EndCase{"WouldBlockThenTakesNothing", {fail(EAGAIN), take(0)}, {}, "",
                {"write 6", "wait", "write 6"}},
        // A failed wait pauses, and the write is made again.
        EndCase{"WaitFails", {fail(EAGAIN)}, {EBADF}, "line1\nline2\nline3\nline4\nline5\n",
                {"write 6", "wait", "pause 1", "write 6", "write 6", "write 6", "write 6", "write 6"}},
        EndCase{"WaitFailsAfterAPause", {fail(EAGAIN), fail(EAGAIN)}, {EINTR, EINVAL},
                "line1\nline2\nline3\nline4\nline5\n",
                {"write 6", "wait", "pause 1", "write 6", "wait", "pause 2", "write 6", "write 6", "write 6",
                 "write 6", "write 6"}}),
    arctest::case_name<EndCase>);

// The send at close that fails leaves errno as it was.
TEST_F(OutputStreamTest, CloseThatFailsLeavesErrno)
{
    script().writes = {fail(ENOSPC)};
    OutputStream stream = output_open(fd, {Buffering::full, 10});
    put(stream, "line\n");
    close(stream);
    EXPECT_EQ(script().calls, std::vector<std::string>{"write 5"});
}

// An unbuffered stream ends the same way: the report after the failed one
// is never sent.
TEST_F(OutputStreamTest, UnbufferedEndsAtItsFirstFailure)
{
    script().writes = {fail(ENOSPC)};
    OutputStream stream = output_open(fd, {Buffering::none, 0});
    put(stream, "first\n");
    put(stream, "second\n");
    close(stream);
    EXPECT_EQ(script().calls, std::vector<std::string>{"write 6"});
    EXPECT_TRUE(stream.failed);
}

}  // namespace
