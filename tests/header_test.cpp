// Decoding of the header block and conversion of its hexadecimal range.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "arc_block.h"
#include "named_case.h"
#include "header/arc_header.h"

namespace {

using arctest::Block;
using arctest::put_text;
using arctest::put_u32;
using namespace arcinspect;
// Found by argument-dependent lookup for the case types defined here.
using arctest::PrintTo;

// Fills header blocks in memory, decodes them and compares the integers, thread marker, text
// fields and hexadecimal range with expected values. Most checks are tables: a case struct
// describes a row, a parameterized test turns the row into a block and checks the result, and an
// instantiation lists the rows and names them through case_name. The parse_hex_field rows skip the
// decoding and pass raw bytes with an offset, while the range rows decode first and then call
// decode_arc_range. errno is state shared with the code under test, so the tests that check it set
// it right before the call.
ArcHeader decode(const Block& block)
{
    return decode_arc_header(ArcBlock{block});
}

// An error number that no conversion sets: a check that errno is left
// alone starts from it, so that leaving it alone and clearing it differ.
constexpr int untouched = 12345;

// ---- integers and derived values ----------------------------------------

struct SizeCase {
    std::string name;
    std::int32_t blocksize;
    std::int32_t last_block;
    // last_block + 1 modulo 2^32, read as signed: 99 gives 100, and INT32_MAX gives INT32_MIN.
    std::int32_t nbblock;
    // blocksize times nbblock modulo 2^32, read as signed: 0x40000000 * 3 is 0xC0000000, which
    // reads as -0x40000000.
    std::int32_t size;
};

class DecodeSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DecodeSizes, WrapModulo32Bits)
{
    const SizeCase c = GetParam();
    const ArcHeader header = decode(arctest::plain_block(c.blocksize, c.last_block));
    // The two stored integers come before the derived ones, so that a failure shows whether the
    // decoding or the arithmetic went wrong.
    EXPECT_EQ(header.blocksize, c.blocksize);
    EXPECT_EQ(header.last_block, c.last_block);
    EXPECT_EQ(arc_nbblock(header), c.nbblock);
    EXPECT_EQ(arc_size(header), c.size);
}

// The expected numbers are written out rather than computed, so that the test does not repeat the
// arithmetic it checks. In SizeOf4GiBWrapsToZero 65536 blocks of 65536 bytes make 2^32, which
// leaves 0 in 32 bits; in NoBlocks a last_block of -1 stands for a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Header, DecodeSizes,
    testing::Values(SizeCase{"HundredBlocks", 512, 99, 100, 51200},
                    SizeCase{"OneBlock", 1024, 0, 1, 1024},
                    SizeCase{"NbblockWrapsSizeToZero", 512, INT32_MAX, INT32_MIN, 0},  // 2^31 * 512
                    SizeCase{"NbblockWrapsToTheLowest", 1, INT32_MAX, INT32_MIN, INT32_MIN},
                    SizeCase{"SizeOf4GiBWrapsToZero", 65536, 65535, 65536, 0},
                    SizeCase{"NegativeBlocksize", -512, 9, 10, -5120},
                    SizeCase{"NoBlocks", 3, -1, 0, 0},
                    SizeCase{"SizeWrapsNegative", 0x40000000, 2, 3, -0x40000000}),
    arctest::case_name<SizeCase>);

// put_text lays the letters down in file order, so the first one, 6D at byte 12, has to come out
// as the lowest byte of the number.
TEST(DecodeMagic, LittleEndianOnDisk)
{
    Block block{};
    put_text(block, 12, "mlkj");  // 6D 6C 6B 6A
    EXPECT_EQ(decode(block).magic, 0x6A6B6C6Du);
    EXPECT_EQ(decode(block).magic, arc_magic);

    // The same letters in reverse: a decoder that took the bytes in the opposite order would
    // exchange this result with the one above.
    put_text(block, 12, "jklm");  // 6A 6B 6C 6D
    EXPECT_EQ(decode(block).magic, 0x6D6C6B6Au);

    put_u32(block, 12, 0x80000000u);
    EXPECT_EQ(decode(block).magic, 0x80000000u);
}

// ---- the thread marker ------------------------------------------------------

struct MarkerCase {
    std::string name;
    std::string_view bytes_at_604;
    bool marked;
};

// The marker is the six bytes 604 to 609 compared exactly: case counts, and the word is not
// searched for at a later position.
class DecodeThreadMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(DecodeThreadMarker, ExactSixBytes)
{
    Block block = arctest::plain_block(512, 0);
    put_text(block, 604, GetParam().bytes_at_604);
    EXPECT_EQ(decode(block).has_thread_marker, GetParam().marked);
}

// ZeroForTheLastLetter gives its length because a string_view made from the bare literal would end
// before the zero byte, and that byte would not be written. OneByteLate puts the "T" at byte 605,
// where it must not be found.
INSTANTIATE_TEST_SUITE_P(Header, DecodeThreadMarker,
                         testing::Values(MarkerCase{"Thread", "Thread", true},
                                         // Byte 610 on plays no part.
                                         MarkerCase{"ThreadThenHighBytes", "Thread\xff\xff", true},
                                         MarkerCase{"ThreadsOf", "Threads of", true},
                                         MarkerCase{"LowerCase", "thread", false},
                                         MarkerCase{"UpperCase", "THREAD", false},
                                         MarkerCase{"ZeroForTheLastLetter", std::string_view{"Threa\0", 6}, false},
                                         MarkerCase{"OneByteLate", " Thread", false},
                                         MarkerCase{"Nothing", "", false}),
                         arctest::case_name<MarkerCase>);

// ---- text fields ----------------------------------------------------------

struct TextCase {
    std::string name;
    std::string_view bytes_at_540;  // the rest of the block is zero
    std::string_view value;
};

// dbname stands in for the text fields here: eight bytes at 540, whose value ends at the first
// zero byte or, without one, after the eighth.
class DecodeText : public testing::TestWithParam<TextCase> {};

TEST_P(DecodeText, EndsAtWidthOrFirstZeroByte)
{
    Block block = arctest::plain_block(512, 0);
    put_text(block, 540, GetParam().bytes_at_540);
    const ArcHeader header = decode(block);
    EXPECT_EQ(arc_text(header, header.dbname), GetParam().value);
}

// Rows with zero bytes inside state a length of 8, or the view would stop at the first of them.
// EveryOtherByteUnchanged is exactly eight bytes long, so it fills the field and shows that high
// bytes, control characters and a percent sign pass through as they are.
INSTANTIATE_TEST_SUITE_P(
    Header, DecodeText,
    testing::Values(TextCase{"EndsAtTheFirstZeroByte", std::string_view{"ABC\0\0\0\0\0", 8}, "ABC"},
                    // Byte 548 is outside the field.
                    TextCase{"EndsAtItsWidth", "ABCDEFGHX", "ABCDEFGH"},
                    TextCase{"OnlyTheLastByteZero", std::string_view{"ABCDEFG\0", 8}, "ABCDEFG"},
                    TextCase{"ZeroFirst", std::string_view{"\0BCDEFGH", 8}, ""},
                    TextCase{"EveryOtherByteUnchanged", "\x80\xff\x01\n\r\x1a%s", "\x80\xff\x01\n\r\x1a%s"}),
    arctest::case_name<TextCase>);

// The block is filled with a repeating alphabet, so a field read a few bytes off gives different
// text: dbname at 540 starts with 'u', as 540 % 26 is 20. No byte is zero, so each field runs to
// its full width. The bytes at 12 are not the magic number either, so the test also needs the
// decoding to go on without it.
TEST(DecodeTextFields, SitAtTheirOffsets)
{
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>('a' + i % 26);
    const ArcHeader header = decode(block);
    // Takes the expected text straight from the block, so the offsets and widths in the checks
    // below are stated independently of the layout constants in the header code.
    const auto expected = [&](std::size_t offset, std::size_t width) {
        return std::string(reinterpret_cast<const char*>(block.data() + offset), width);
    };
    EXPECT_EQ(arc_text(header, header.dbname), expected(540, 8));
    EXPECT_EQ(arc_text(header, header.thread_num), expected(611, 4));
    EXPECT_EQ(arc_text(header, header.seq_num), expected(622, 10));
    EXPECT_EQ(arc_text(header, header.scn_start), expected(638, 14));
    EXPECT_EQ(arc_text(header, header.scn_stop), expected(653, 14));
}

TEST(DecodeHeader, LeavesErrnoAlone)
{
    // Both ends of the range are too large for 32 bits and would set ERANGE if they were
    // converted. Decoding has to leave them as text; the conversion belongs to decode_arc_range.
    Block block = arctest::thread_block(512, 7, {"PROD", "1", "2", "0xffffffffffff", "0xffffffffffff"});
    errno = EBADF;
    (void)decode(block);
    EXPECT_EQ(errno, EBADF);
}

// ---- parse_hex_field --------------------------------------------------------

struct HexCase {
    std::string name;
    std::string_view text;  // written at the offset; the rest of the block is zero
    std::size_t offset;
    std::int32_t value;
    // True where the value had to be clamped. It separates 0x7fffffff, which is INT32_MAX without
    // an error, from 0x80000000, which gives the same value with ERANGE.
    bool range_error;
};

class ParseHex : public testing::TestWithParam<HexCase> {};

TEST_P(ParseHex, FollowsStrtolWith32BitSaturation)
{
    const HexCase c = GetParam();
    // A hex digit just past the block: a conversion that read one byte
    // beyond it would take the digit.
    std::array<unsigned char, arc_block_size + 1> bytes{};
    // The view passed below ends before this digit. A row's text must therefore end at byte 1023
    // or earlier, or it would overwrite the guard. With "7" in byte 1023, reading one byte too
    // many would give 0x75 instead of 7.
    bytes[arc_block_size] = '5';
    for (std::size_t i = 0; i < c.text.size(); ++i) bytes[c.offset + i] = static_cast<unsigned char>(c.text[i]);
    errno = untouched;
    EXPECT_EQ(parse_hex_field(ArcBlock{bytes.data(), arc_block_size}, c.offset), c.value);
    EXPECT_EQ(errno, c.range_error ? ERANGE : untouched);
}

// Literals such as "12\x80" "3" are split because a hex escape takes in the hex digits that follow
// it. In BlanksAndMinus the blanks are skipped, the sign and prefix are taken, and "10" is read up
// to the "z", which gives -16. RunsOnPastTheField has 15 characters, so its last digit lies in
// byte 652, behind the 14-byte field, and still counts: 0x12, not 1.
INSTANTIATE_TEST_SUITE_P(
    Header, ParseHex,
    testing::Values(
        HexCase{"StartField", "0x000000001000 ", 638, 4096, false},
        HexCase{"StopField", "0x000000002000", 653, 8192, false},
        HexCase{"BlanksAndMinus", "  -0x10z", 638, -16, false},
        HexCase{"LettersFirst", "zz12", 638, 0, false},
        HexCase{"TwoLettersZ", "zz", 638, 0, false},
        HexCase{"Empty", "", 638, 0, false},
        HexCase{"PlusAndUpperCaseX", "+0X1f", 638, 31, false},
        HexCase{"NoPrefix", "1F", 638, 31, false},
        HexCase{"EveryBlank", "\t\n\v\f\r 7", 638, 7, false},
        HexCase{"BlankAfterTheSign", "- 5", 638, 0, false},
        HexCase{"TwoSigns", "+-5", 638, 0, false},
        HexCase{"PrefixWithoutDigit", "0xg1", 638, 0, false},  // the "0" is the number
        HexCase{"NoPrefixAfterTwoZeros", "00x5", 638, 0, false},
        HexCase{"TwoPrefixes", "0x0x5", 638, 0, false},
        // The bytes on either side of each class of digits.
        HexCase{"ColonAfterNine", "9:1", 638, 9, false},
        HexCase{"SlashBeforeZero", "/1", 638, 0, false},
        HexCase{"GAfterUpperF", "ABCDEG1", 638, 0xabcde, false},
        HexCase{"AtBeforeUpperA", "@1", 638, 0, false},
        HexCase{"GAfterLowerF", "fg1", 638, 0xf, false},
        HexCase{"BacktickBeforeLowerA", "`1", 638, 0, false},
        // Bytes 0x80 and up end the number, also those whose low seven
        // bits are a digit, and 0xFF; and they are no white space.
        HexCase{"Byte80", "12\x80" "3", 638, 0x12, false},
        HexCase{"ByteB1", "1\xb1", 638, 1, false},
        HexCase{"ByteC1", "1\xc1", 638, 1, false},
        HexCase{"ByteE6", "1\xe6", 638, 1, false},
        HexCase{"ByteFF", "1\xff" "1", 638, 1, false},
        HexCase{"ByteA0IsNoBlank", "\xa0" "5", 638, 0, false},
        HexCase{"Byte89IsNoBlank", "\x89" "5", 638, 0, false},
        HexCase{"ZeroByteEndsTheBlanks", std::string_view{" \0 5", 4}, 638, 0, false},
        HexCase{"Largest", "0x7fffffff", 638, INT32_MAX, false},
        HexCase{"OneMoreThanLargest", "0x80000000", 638, INT32_MAX, true},
        HexCase{"PlusLargest", "+0x7fffffff", 638, INT32_MAX, false},
        HexCase{"PlusOneMoreThanLargest", "+0x80000000", 638, INT32_MAX, true},
        HexCase{"Lowest", "-0x80000000", 638, INT32_MIN, false},
        HexCase{"OneLessThanLowest", "-0x80000001", 638, INT32_MIN, true},
        HexCase{"MinusLargest", "-0x7fffffff", 638, -INT32_MAX, false},
        // Digits that reach the limit exactly, then one more.
        HexCase{"LargestThenADigit", "0x7fffffff0", 638, INT32_MAX, true},
        HexCase{"LargestThenTheStop", "0x7fffffff0000", 638, INT32_MAX, true},
        HexCase{"LowestThenADigit", "-0x800000000", 638, INT32_MIN, true},
        HexCase{"OpenEndedStop", "0xffffffffffff", 653, INT32_MAX, true},
        HexCase{"UpperCaseOpenEndedStop", "0xFFFFFFFFFFFF", 653, INT32_MAX, true},
        HexCase{"StartBeyond32Bits", "0x0000a0000000", 638, INT32_MAX, true},
        HexCase{"NegativeStartBeyond32Bits", "-0x0000a0000000", 638, INT32_MIN, true},
        HexCase{"Two32", "0x100000000", 638, INT32_MAX, true},  // 64-bit long would not saturate here
        HexCase{"ManyDigits", "ffffffffffffffffffffffffffffffffff", 638, INT32_MAX, true},
        // 16^16 and one more: a magnitude kept in 64 bits would wrap to 0 and 1.
        HexCase{"Two64", "10000000000000000", 638, INT32_MAX, true},
        HexCase{"MinusTwo64PlusOne", "-10000000000000001", 638, INT32_MIN, true},
        HexCase{"LeadingZeros", "000000000000000000000000000000000001", 638, 1, false},
        HexCase{"RunsOnPastTheField", "0x0000000000012", 638, 0x12, false},
        // The end of the block ends the number.
        HexCase{"DigitsToTheLastByte", "abcdef", 1018, 0xabcdef, false},
        HexCase{"FiveDigitsToTheLastByte", "12345", 1019, 0x12345, false},
        HexCase{"PrefixedToTheLastByte", "0x5", 1021, 5, false},
        HexCase{"PrefixAtTheEnd", "0x", 1022, 0, false},
        HexCase{"DigitInTheLastByte", "7", 1023, 7, false},
        HexCase{"ZerosThenANineInTheLastByte", "000000000000000000000009", 1000, 9, false},
        HexCase{"AtTheEndOfTheBlock", "", 1024, 0, false}),
    arctest::case_name<HexCase>);

// ---- decode_arc_range -----------------------------------------------------------

struct RangeCase {
    std::string_view name;
    std::string_view scn_start;  // at 638, followed by the byte at 652
    // The byte between the two fields: scn_start covers 638 to 651 and scn_stop begins at 653.
    char byte_652;
    std::string_view scn_stop;  // at 653
    std::int32_t start;
    std::int32_t stop;
    // Decided by the 14 bytes of scn_stop being exactly "0xffffffffffff" in lower case, not by the
    // converted value, which is INT32_MAX for other large stops too.
    bool open_ended;
    std::int32_t request_count;  // checked only when not open-ended
    bool range_error;
};

class DecodeRange : public testing::TestWithParam<RangeCase> {};

TEST_P(DecodeRange, ConvertsBothEndsAndWraps)
{
    const RangeCase c = GetParam();
    Block block = arctest::plain_block(512, 7);
    put_text(block, 638, c.scn_start);
    block[652] = static_cast<unsigned char>(c.byte_652);
    put_text(block, 653, c.scn_stop);
    const ArcHeader header = decode(block);

    // Set after the decoding, so that the check at the end concerns the range conversion alone.
    errno = untouched;
    const ArcRange range = decode_arc_range(header);
    EXPECT_EQ(range.start, c.start);
    EXPECT_EQ(range.stop, c.stop);
    EXPECT_EQ(range.open_ended, c.open_ended);
    // Open-ended rows carry a 0 for the count just to fill the field, so it is not compared.
    if (!c.open_ended) {
        EXPECT_EQ(range.request_count, c.request_count);
    }
    EXPECT_EQ(errno, c.range_error ? ERANGE : untouched);
}

// The count is stop minus start after both were clamped, modulo 2^32: 2147483647 - 4096 is
// 2147479551, and INT32_MAX - INT32_MIN wraps to -1. Each conversion runs on past its field: in
// StartRunsIntoByte652 the "1" in byte 651 and the "2" in byte 652 make 0x12, and a start of
// blanks picks up the number in scn_stop.
INSTANTIATE_TEST_SUITE_P(
    Header, DecodeRange,
    testing::Values(
        RangeCase{"Plain", "0x000000001000", ' ', "0x000000002000 ", 4096, 8192, false, 4096, false},
        RangeCase{"OpenEnded", "0x000000001000", ' ', "0xffffffffffff", 4096, INT32_MAX, true, 0, true},
        RangeCase{"UpperCaseIsNotOpenEnded", "0x000000001000", ' ', "0xFFFFFFFFFFFF", 4096,
                  INT32_MAX, false, 2147479551, true},
        RangeCase{"OneUpperCaseDigitIsNotOpenEnded", "0x000000001000", ' ', "0xfffffffffffF", 4096,
                  INT32_MAX, false, 2147479551, true},
        RangeCase{"UpperCaseXIsNotOpenEnded", "0", ' ', "0Xffffffffffff", 0, INT32_MAX, false,
                  INT32_MAX, true},
        RangeCase{"OpenEndedLooksOnlyAtItsBytes", "0", ' ', "0xffffffffffff0", 0, INT32_MAX, true, 0,
                  true},
        RangeCase{"BothSaturate", "0x0000a0000000", ' ', "0x0000b0000000", INT32_MAX, INT32_MAX,
                  false, 0, true},
        RangeCase{"SubtractionWraps", "-0x80000000", ' ', "0x7fffffff", INT32_MIN, INT32_MAX, false,
                  -1, false},
        RangeCase{"StopBeforeStart", "0x000000001000", ' ', "0x000000000fff", 4096, 4095, false, -1,
                  false},
        RangeCase{"StartRunsIntoByte652", "0x000000000001", '2', "z", 0x12, 0, false, -0x12, false},
        RangeCase{"StartRunsThroughBlanksIntoStop", "              ", ' ', "0x000000002000", 8192,
                  8192, false, 0, false}),
    arctest::case_name<RangeCase>);

}  // namespace
