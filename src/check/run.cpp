/*
 * Takes operands and listed names to a judged and recorded result. check_operand has examine_path
 * fill an Examined, then either records it or walks the folder; walk does the same for the files
 * it meets. The CheckRun passed along holds the counts, the outputs and `stopped`, which is set
 * when time is up or output is lost and is tested before the next file is taken. Problems with a
 * folder or a list, which are no file's result, go through report_trouble.
 */
#include "check/run.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "check/escape.h"
#include "platform/platform.h"

namespace arcinspect {
namespace {

constexpr int standard_input = 0;

// What one file's result adds to the run, and to its output.
void record(CheckRun& run, const std::string& name, const Examined& file)
{
    Summary& summary = run.summary;
    // Counted ahead of the format's choices, so that the totals include files that print no line.
    ++summary.tally.count[static_cast<int>(file.result)];
    ++summary.tally.files;
    const bool finding = is_finding(file.result);
    if (finding) ++summary.tally.findings;

    const CheckOptions& options = *run.options;
    switch (options.format) {
    case Format::text:
        if (options.files_with_findings) {
            if (!finding) break;
            if (options.null_ended) {
                static constexpr char nul = '\0';
                const OutputPiece pieces[] = {{name.data(), name.size()}, {&nul, 1}};
                output_put(*run.out, pieces);
            } else {
                std::string line;
                append_escaped(line, name, EscapeFor::text);
                line += '\n';
                output_put(*run.out, line);
            }
        } else if (finding || options.all) {
            output_put(*run.out, result_line(name, file.result, result_detail(file), EscapeFor::text));
        }
        break;
    case Format::jsonl: output_put(*run.out, json_line(name, file)); break;
    case Format::nagios:
    case Format::prometheus:
        if (!finding) break;
        // Prometheus takes each file once: a name listed already is left out.
        if (options.format == Format::prometheus && run.listed_names.count(name) != 0) break;
        // With max_details 2 and five findings of different names, two are kept and `unlisted`
        // ends at 3.
        if (summary.listed.size() < options.max_details) {
            summary.listed.push_back({name, file.result, result_detail(file)});
            if (options.format == Format::prometheus) run.listed_names.insert(name);
        } else {
            ++summary.unlisted;
        }
        break;
    }
    // Output that is lost cannot tell of the files after it.
    if (run.out->failed) run.stopped = true;
}

// Whether the run's time is up, before it examines `name`.
bool time_is_up(CheckRun& run, const std::string& name)
{
    const std::int64_t limit = run.options->timeout;
    // Tested between files, so an examination under way is not cut short. With a limit of 10, the
    // run goes on at 9.9 s elapsed and stops at 10.0 s.
    if (limit <= 0 || platform_clock_seconds() - run.started_clock < static_cast<double>(limit)) return false;
    run.summary.timed_out = true;
    run.summary.timed_out_at = name;
    run.stopped = true;
    return true;
}

// Asked by walk alone, with the entry's bare name: a file named as an operand is checked whatever
// the patterns say.
bool included(const CheckOptions& options, const char* name)
{
    if (options.includes.empty()) return true;
    return std::any_of(options.includes.begin(), options.includes.end(),
                       [name](const std::string& pattern) { return platform_name_matches(pattern.c_str(), name); });
}

struct Entry {
    std::string name;
    EntryKind kind;
};

// `context` is walk's vector. The name is copied into the Entry, so it need not outlive the call.
void collect_entry(void* context, const char* name, EntryKind kind)
{
    static_cast<std::vector<Entry>*>(context)->push_back({name, kind});
}

bool ends_with_separator(const std::string& path)
{
    if (path.empty()) return false;
#ifdef _WIN32
    if (path.back() == '\\') return true;
#endif
    return path.back() == '/';
}

void check_file(CheckRun& run, const std::string& name)
{
    Examined file;
    examine_path(run, name.c_str(), &file);
    record(run, name, file);
}

// Walks a folder: its entries in the order of their bytes, regular files
// checked where --include lets them, folders entered, anything else left
// out.
void walk(CheckRun& run, const std::string& folder)
{
    std::vector<Entry> entries;
    // A failed listing is reported, yet the entries collected before the failure are still walked.
    if (platform_list_directory(folder.c_str(), collect_entry, &entries) != 0) {
        report_trouble(run, folder, errno);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // "logs" becomes "logs/", while "/" stays as it is. A file called "-" thus reaches
    // examine_path with its folder in front and is not taken for standard input.
    const std::string prefix = ends_with_separator(folder) ? folder : folder + "/";
    for (const Entry& entry : entries) {
        if (run.stopped) return;
        const std::string path = prefix + entry.name;
        if (entry.kind == EntryKind::directory) {
            walk(run, path);
        } else if (entry.kind == EntryKind::regular && included(*run.options, entry.name.c_str())) {
            // Asked after the patterns, so that timed_out_at names a file that would have been
            // checked.
            if (time_is_up(run, path)) return;
            check_file(run, path);
        }
    }
}

}  // namespace

void examine_path(CheckRun& run, const char* path, Examined* file)
{
    const bool is_standard_input = std::string_view(path) == "-";
    const int fd = is_standard_input ? standard_input : platform_open_examine(path, &run.no_atime);
    if (fd < 0) {
        file->result = Result::unreadable;
        file->failed_step = Step::open;
        file->error = errno;
        return;
    }
    const auto done = [&] {
        if (!is_standard_input) platform_close(fd);
    };
    // A step that failed, with this file's own error.
    const auto unreadable = [&](Step step) {
        file->result = Result::unreadable;
        file->failed_step = step;
        // Saved before done(), as closing may change errno.
        file->error = errno;
        done();
    };
    if (platform_status(fd, &file->status) != 0) {
        unreadable(Step::status);
        return;
    }
    file->has_status = true;
    // Must precede the read, which could block on a FIFO.
    if (file->status.kind != FileKind::regular) {
        file->result = Result::not_regular;
        done();
        return;
    }
    const CheckOptions& options = *run.options;
    if (options.min_age > 0) {
        // Measured from the run's start, not from the present moment. A file modified later than
        // that has a negative age and so is too new as well: start 1000 and modified 1012 give
        // -12.
        file->age = run.summary.started_at - file->status.modified;
        if (file->age < options.min_age) {
            file->result = Result::too_new;
            done();
            return;
        }
    }
    const std::ptrdiff_t got = platform_read_at(fd, file->block, sizeof file->block, 0);
    if (got < 0) {
        unreadable(Step::read);
        return;
    }
    file->bytes_read = static_cast<std::size_t>(got);
    done();
    judge_header(*file);
}

void check_operand(CheckRun& run, const std::string& name)
{
    // `stopped` comes first, so that a later operand cannot replace the name in timed_out_at.
    if (run.stopped || time_is_up(run, name)) return;
    Examined file;
    examine_path(run, name.c_str(), &file);
    // What could not be opened may be no file to read at all (a socket, a
    // folder without read permission, on Windows any folder): say what it is.
    FileStatus status{};
    if (file.result == Result::unreadable && file.failed_step == Step::open &&
        platform_status_path(name.c_str(), &status) == 0 && status.kind != FileKind::regular) {
        if (run.options->recursive && status.kind == FileKind::directory) {
            report_trouble(run, name, file.error);
            return;
        }
        // Clears the failed step and its error, which belong to an unreadable file and not to this
        // result.
        file = Examined{};
        file.result = Result::not_regular;
        file.has_status = true;
        file.status = status;
    }
    // "-" is left out because it stands for standard input, whereas walk would list a folder of
    // that name.
    if (run.options->recursive && file.result == Result::not_regular && file.status.kind == FileKind::directory &&
        name != "-") {
        walk(run, name);
        return;
    }
    record(run, name, file);
}

void check_files0_from(CheckRun& run, const std::string& list)
{
    const bool from_input = list == "-";
    const int fd = from_input ? standard_input : platform_open_read(list.c_str());
    if (fd < 0) {
        report_trouble(run, list, errno);
        return;
    }
    // Each name is checked as soon as its NUL arrives, so that the memory
    // held is one name's, however long the list.
    char buffer[65536];
    std::string name;  // the bytes of a name whose NUL is yet to come
    for (;;) {
        const std::ptrdiff_t got = platform_read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            report_trouble(run, list, errno);
            break;
        }
        if (got == 0) break;
        std::string_view bytes(buffer, static_cast<std::size_t>(got));
        while (!bytes.empty() && !run.stopped) {
            const std::size_t end = bytes.find('\0');
            // With no NUL in sight, substr takes all the bytes left and the name goes on with the
            // next read: "ab", then "c" and a NUL, give "abc".
            name.append(bytes.substr(0, end));
            if (end == std::string_view::npos) break;
            check_operand(run, name);
            name.clear();
            // The + 1 drops the NUL too. Two NULs in a row pass an empty name to check_operand.
            bytes.remove_prefix(end + 1);
        }
        if (run.stopped) break;
    }
    // A last name without its NUL is taken.
    if (!name.empty() && !run.stopped) check_operand(run, name);
    if (!from_input) platform_close(fd);
}

void report_trouble(CheckRun& run, const std::string& what, int error)
{
    std::string message = "arcinspect-check: ";
    std::string escaped;
    append_escaped(escaped, what, EscapeFor::text);
    message += escaped;
    message += ": ";
    message += error_text(error);
    message += '\n';
    output_put(*run.err, message);
    // The first trouble alone is kept for the summary, unescaped; later ones just reach standard
    // error.
    if (!run.summary.trouble) {
        run.summary.trouble = true;
        run.summary.trouble_text = what + ": " + std::string(error_text(error));
    }
}

}  // namespace arcinspect
