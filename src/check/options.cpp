/*
 * Turns the command line into a CheckOptions and at most one error message. parse_options runs
 * getopt_long over the arguments, stores values as they come, then checks which options may go
 * together and fills in defaults that depend on the format. An error does not end the parsing: the
 * first message is kept and the rest is still read, because main needs the final format to choose
 * how the error is reported. The small helpers check single values or name an option for a
 * message.
 */
#include "check/options.h"

#include <getopt.h>

namespace arcinspect {
namespace {

// Long options without a short one.
enum : int {
    // Starts above the range of a character, so that these codes cannot clash with the short
    // options' letters or with the 1 that marks an operand.
    option_include = 256,
    option_min_age,
    option_format,
    option_all,
    option_max_details,
    option_output,
    option_files0_from,
};

// The null third field makes getopt_long return the fourth, so a long option with a short twin
// reaches the same case in parse_options. The row of zeros ends the table for getopt_long and must
// stay last.
constexpr option long_options[] = {
    {"recursive", no_argument, nullptr, 'r'},
    {"include", required_argument, nullptr, option_include},
    {"min-age", required_argument, nullptr, option_min_age},
    {"format", required_argument, nullptr, option_format},
    {"all", no_argument, nullptr, option_all},
    {"files-with-findings", no_argument, nullptr, 'l'},
    {"null", no_argument, nullptr, 'z'},
    {"max-details", required_argument, nullptr, option_max_details},
    {"warning", required_argument, nullptr, 'w'},
    {"critical", required_argument, nullptr, 'c'},
    {"timeout", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, option_output},
    {"files0-from", required_argument, nullptr, option_files0_from},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A count of seconds or details: a whole number, not negative.
bool count_given(std::string_view text, std::int64_t* value)
{
    // The sign is tested only after the parse succeeded, so *value is not relied on when the text
    // is no number.
    return parse_whole_number(text, value) && *value >= 0;
}

// An unknown name leaves *format untouched, so the format set before it, or the default, still
// applies when the error is reported.
bool format_named(std::string_view name, Format* format)
{
    if (name == "text") *format = Format::text;
    else if (name == "jsonl") *format = Format::jsonl;
    else if (name == "nagios") *format = Format::nagios;
    else if (name == "prometheus") *format = Format::prometheus;
    else return false;
    return true;
}

// The option as the user wrote it, for a message.
std::string option_text(int code)
{
    // Options with both forms are named by the long one: 'w' gives "--warning". The test of o.name
    // skips the closing row.
    for (const option& o : long_options) {
        if (o.name && o.val == code) return std::string("--") + o.name;
    }
    return std::string("-") + static_cast<char>(code);
}

// The option getopt_long just refused: a short one by its letter, a long
// one as given.
std::string given_option(char** argv, int next)
{
    // getopt_long leaves the refused letter in optopt, or the code of a known long option that
    // lacks its value. Codes from 256 up and the 0 of an unknown long option fall through to the
    // argument itself.
    if (optopt > 0 && optopt < 128) {
        return std::string("-") + static_cast<char>(optopt);
    }
    // The scan has already stepped past the refused long option, so it is the argument before
    // next. The part from "=" on is cut: "--colour=red" is reported as "--colour".
    const std::string_view given = argv[next - 1];
    return std::string(given.substr(0, given.find('=')));
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv)
{
    ParsedOptions parsed;
    CheckOptions& o = parsed.options;
    // Keeps the first message only, so a bad value found in the loop wins over the combination
    // checks further down.
    const auto fail = [&parsed](std::string message) {
        if (parsed.error.empty()) parsed.error = std::move(message);
    };
    bool max_details_given = false;
    // "-": operands come back in place, as code 1, so that options may
    // follow them whatever POSIXLY_CORRECT says; ":": a missing value is
    // told apart from an unknown option.
    opterr = 0;
    // getopt_long keeps its position in globals; this starts the scan at the first argument after
    // the program's name.
    optind = 1;
    for (;;) {
        const int code = getopt_long(argc, argv, "-:rlzw:c:t:hV", long_options, nullptr);
        if (code == -1) break;
        // optarg is null for options that take no value, and a string_view must not be built from
        // a null pointer.
        const std::string_view value = optarg ? optarg : "";
        std::int64_t number = 0;
        switch (code) {
        // Operands and those after "--" end up in one list, in the order given.
        case 1: o.files.emplace_back(value); break;
        case 'r': o.recursive = true; break;
        case 'l': o.files_with_findings = true; break;
        case 'z': o.null_ended = true; break;
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case option_all: o.all = true; break;
        case option_include: o.includes.emplace_back(value); break;
        case option_output:
            // Set even for an empty name, which is an error of its own rather than a missing
            // option.
            o.has_output = true;
            o.output = std::string(value);
            if (value.empty()) fail("--output needs a file name");
            break;
        case option_files0_from:
            o.has_files0_from = true;
            o.files0_from = std::string(value);
            break;
        case option_format:
            if (!format_named(value, &o.format)) {
                fail("invalid format '" + std::string(value) + "' (text, jsonl, nagios or prometheus)");
            }
            break;
        case option_min_age:
        case option_max_details:
        case 't':
            // These three share the check for a whole number that is not negative; the branches
            // below only decide where it is stored.
            if (!count_given(value, &number)) {
                fail("invalid number of " + std::string(code == option_max_details ? "details" : "seconds") +
                     " for " + option_text(code) + ": '" + std::string(value) + "'");
            } else if (code == option_min_age) {
                o.min_age = number;
            } else if (code == 't') {
                // A value of 0 is the same as no timeout in the format check below, which looks
                // for more than 0.
                o.timeout = number;
            } else {
                // count_given has ruled out negative numbers, which this cast would turn into huge
                // ones.
                o.max_details = static_cast<std::size_t>(number);
                // Recorded apart from the number, since 0 is a valid limit and the default is not
                // known until the format is.
                max_details_given = true;
            }
            break;
        case 'w':
        case 'c':
            if (!parse_threshold(value, code == 'w' ? &o.warning : &o.critical)) {
                fail("invalid range for " + option_text(code) + ": '" + std::string(value) + "'");
            }
            break;
        case ':':
            fail("option '" + given_option(argv, optind) + "' needs a value");
            break;
        default:
            fail("unrecognized option '" + given_option(argv, optind) + "'");
            break;
        }
    }
    // Whatever follows "--".
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);

    // Returns before the checks below, so --help needs no FILE. An error from the loop is still in
    // parsed.error, and main looks at that first.
    if (o.help || o.version) return parsed;
    const bool text = o.format == Format::text;
    const bool nagios = o.format == Format::nagios;
    // From here on the checks need the whole command line, as options may come in any order:
    // --null is accepted before --files-with-findings as well as after it.
    if (o.has_files0_from && !o.files.empty()) fail("file operands cannot be combined with --files0-from");
    if (!o.has_files0_from && o.files.empty()) {
        fail("no file named: give a FILE or --files0-from (there is no implicit '.')");
    }
    if (!text && (o.files_with_findings || o.null_ended || o.all)) {
        fail("--all, --files-with-findings and --null apply to --format=text only");
    }
    if (o.null_ended && !o.files_with_findings) fail("--null needs --files-with-findings");
    if (o.all && o.files_with_findings) fail("--all cannot be combined with --files-with-findings");
    if (!nagios && (o.warning.given || o.critical.given || o.timeout > 0)) {
        fail("--warning, --critical and --timeout apply to --format=nagios only");
    }
    if (!nagios && o.format != Format::prometheus && max_details_given) {
        fail("--max-details applies to --format=nagios and --format=prometheus only");
    }
    // Has to wait for the end of the loop, because --format may come after other options; only
    // nagios and prometheus let the user change this number.
    if (!max_details_given) o.max_details = nagios ? 20 : 100;
    // With neither threshold given, any finding is critical.
    if (nagios && !o.warning.given && !o.critical.given) parse_threshold("0", &o.critical);
    return parsed;
}

// The view points at a string literal, which lives as long as the program. The text is kept by
// hand: a change to the option table, to the defaults of 20 and 100 or to the exit statuses has to
// be made here too.
std::string_view help_text()
{
    return R"(Usage: arcinspect-check [OPTION]... FILE...
  or:  arcinspect-check [OPTION]... --files0-from=F
Check the header block of each archive FILE, for unattended runs: one
result per file, naming it, and an exit status that tells.

A FILE of - is standard input. Unlike arcinspect, a name that begins with
- needs -- before it, or ./ in front.

Which files:
  -r, --recursive        walk a directory FILE (its entries in byte order,
                           hidden ones too; only regular files are checked)
      --include=GLOB     check only the files met in a walk whose name
                           matches GLOB (fnmatch(3)); may be repeated
      --files0-from=F    check the NUL-separated names that F holds (- for
                           standard input), and no FILE
      --min-age=SECONDS  leave a file modified less than SECONDS ago, or in
                           the future, unread: too-new, not a finding

Output:
      --format=FORMAT    text (the default), jsonl, nagios or prometheus
      --all              text: also the lines of ok and too-new files
  -l, --files-with-findings  text: only the names of files with findings
  -z, --null             with -l: each name ended by NUL, not escaped
      --max-details=N    nagios (20) and prometheus (100): list at most N files
  -w, --warning=RANGE    nagios: WARNING when the files with findings are in
                           RANGE's alert (N, N:, ~:N, N:M, @N:M)
  -c, --critical=RANGE   nagios: CRITICAL likewise (without -w or -c: 0, any)
  -t, --timeout=SECONDS  nagios: stop with UNKNOWN once SECONDS have passed
      --output=FILE      write to FILE, replacing it in one step, mode 0644
  -h, --help             show this help and exit
  -V, --version          show the version and exit

Results: ok, bad-size, bad-magic, short, unreadable, not-regular, too-new;
all but ok and too-new are findings. Exit status (text, jsonl): 0 no
finding, 1 findings, 2 trouble (a bad option, an unreadable list or folder,
output lost). nagios: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN; prometheus:
0, or 2 on trouble. See arcinspect-check(1).
)";
}

}  // namespace arcinspect
