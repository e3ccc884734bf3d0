/*
 * Turns examined files and the summary of a run into output text and an exit status. result_line
 * and json_line write what is known of a single file, while nagios_report and prometheus_report
 * read a Summary and so are called once its tally, listed findings and duration are final. Names
 * and details pass through the escapers, which keeps a line feed in a name from breaking a line in
 * two. nagios_state serves both the printed state and exit_status, so the two agree for the same
 * summary.
 */
#include "check/formats.h"



namespace arcinspect {

// The line feed added at the end is the only raw one from name or detail onwards, as
// append_escaped turns those inside them into "\n".
std::string result_line(std::string_view name, Result result, std::string_view detail, EscapeFor format)
{
    std::string line;
    append_escaped(line, name, format);
    line += ": ";
    line += result_name(result);
    line += ": ";
    append_escaped(line, detail, format);
    line += '\n';
    return line;
}

namespace {

// Begins with a comma, so it can only follow a member already written; the key goes out unescaped
// and must need no escaping.
void add_key(std::string& out, std::string_view key)
{
    out += ",\"";
    out += key;
    out += "\":";
}

// An absent value keeps its key and becomes null, so that a reader finds the same key whether or
// not the value is known.
void add_number(std::string& out, std::string_view key, bool present, std::int64_t value)
{
    add_key(out, key);
    out += present ? std::to_string(value) : "null";
}

// A text of the header or a name: a JSON string, and where it is no valid
// UTF-8, KEY_base64 with its bytes as they are.
void add_text(std::string& out, std::string_view key, std::string_view bytes)
{
    add_key(out, key);
    if (!append_json_string(out, bytes)) {
        add_key(out, std::string(key) + "_base64");
        out += '"';
        append_base64(out, bytes);
        out += '"';
    }
}

}  // namespace

std::string json_line(std::string_view name, const Examined& file)
{
    // The name is written by hand rather than with add_text, whose leading comma would not be
    // valid right after the brace.
    std::string out = "{\"name\":";
    if (!append_json_string(out, name)) {
        out += ",\"name_base64\":\"";
        append_base64(out, name);
        out += '"';
    }
    add_key(out, "result");
    append_json_string(out, result_name(file.result));
    add_key(out, "detail");
    append_json_string(out, result_detail(file));
    // The size is given for regular files only, and only where a status was obtained.
    const bool regular = file.has_status && file.status.kind == FileKind::regular;
    // These two results are the ones for which the header's values are reported; for the others
    // the sizes, the block counts and the verdict are null.
    const bool decoded = file.result == Result::ok || file.result == Result::bad_size;
    add_number(out, "size", regular, file.status.size);
    add_number(out, "implied_size", decoded, file.implied_size);
    add_number(out, "blocksize", decoded, file.blocksize);
    add_number(out, "nbblock", decoded, file.nbblock);
    add_key(out, "magic");
    // A partial block gives null here, while bytes_read still tells how much came in.
    if (file.was_read && file.bytes_read == arc_block_size) {
        out += '"' + magic_text(file.magic) + '"';
    } else {
        out += "null";
    }
    add_number(out, "bytes_read", file.was_read, static_cast<std::int64_t>(file.bytes_read));
    add_key(out, "step");
    // Indexed by the value of failed_step, so the order must follow the enum Step. The entries are
    // finished JSON, quotes included, with a bare null for no failure.
    static constexpr std::string_view steps[] = {"null", "\"open\"", "\"status\"", "\"read\""};
    out += steps[static_cast<int>(file.failed_step)];
    add_key(out, "error");
    if (file.failed_step != Step::none) {
        append_json_string(out, error_text(file.error));
    } else {
        out += "null";
    }
    add_key(out, "arcinspect_verdict");
    out += decoded ? (arcinspect_says_ok(file) ? "\"OK!\"" : "\"BAD\"") : "null";
    // These keys are left out altogether, not set to null, when the condition fails.
    if (decoded && file.thread) {
        const ArcHeader header = decode_arc_header(ArcBlock{file.block});
        add_text(out, "dbname", arc_text(header, header.dbname));
        add_text(out, "thread_num", arc_text(header, header.thread_num));
        add_text(out, "seq_num", arc_text(header, header.seq_num));
        add_text(out, "scn_start", arc_text(header, header.scn_start));
        add_text(out, "scn_stop", arc_text(header, header.scn_stop));
        std::int64_t count = 0;
        const bool has_count = request_count(file, &count);
        add_number(out, "request_count", has_count, count);
    }
    out += "}\n";
    return out;
}

// The order of the tests is the order of precedence: a critical count outranks trouble or a
// timeout, and these outrank a warning. A run that both timed out and reached the critical range
// therefore gives 2, not 3.
int nagios_state(const CheckOptions& options, const Summary& summary)
{
    const auto findings = static_cast<std::int64_t>(summary.tally.findings);
    if (threshold_reached(options.critical, findings)) return 2;
    if (summary.trouble || summary.timed_out) return 3;
    if (threshold_reached(options.warning, findings)) return 1;
    return 0;
}

std::string nagios_report(const CheckOptions& options, const Summary& summary)
{
    // The positions are the values nagios_state returns, 0 to 3.
    static constexpr std::string_view states[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    const Tally& tally = summary.tally;
    std::string out = "ARCINSPECT ";
    out += states[nagios_state(options, summary)];
    out += " - ";
    std::string said;
    if (summary.timed_out) {
        said = "timed out after " + std::to_string(options.timeout) + " s at ";
        append_escaped(said, summary.timed_out_at, EscapeFor::nagios);
        said += ", ";
    }
    // After a timeout the counts are given even when they are zero, as in "timed out after 30 s at
    // NAME, 0 of 0 files with findings".
    if (tally.files == 0 && !summary.timed_out) {
        said += "no files checked";
    } else {
        said += std::to_string(tally.findings) + " of " + std::to_string(tally.files) + " files with findings";
        std::string kinds;
        for (const Result result : all_results) {
            if (!is_finding(result) || tally.count[static_cast<int>(result)] == 0) continue;
            // The first kind opens the parenthesis and later ones follow a comma, as in "3 of 10
            // files with findings (bad-size 2, short 1)". With no finding the string stays empty
            // and no parenthesis is written.
            kinds += kinds.empty() ? " (" : ", ";
            kinds += std::string(result_name(result)) + " " + std::to_string(tally.count[static_cast<int>(result)]);
        }
        if (!kinds.empty()) said += kinds + ")";
    }
    if (summary.trouble) {
        said += "; trouble: ";
        append_escaped(said, summary.trouble_text, EscapeFor::nagios);
    }
    out += said;
    // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) about
    // chains of std::string concatenation.
    const auto add_count = [&out](std::string_view label, std::size_t count, std::string_view thresholds) {
        out += ' ';
        out += label;
        out += '=';
        out += std::to_string(count);
        out += thresholds;
    };
    // Performance data follows this bar as label=value;warn;crit;min, so ";;;0" sets only a
    // minimum of 0. A bar within a name or a trouble text was written as "\x7c" and cannot begin
    // it early.
    out += " |";
    add_count("files", tally.files, ";;;0");
    add_count("findings", tally.findings, ";" + options.warning.text + ";" + options.critical.text + ";0");
    for (const Result result : all_results) {
        add_count(result_label(result), tally.count[static_cast<int>(result)], ";;;0");
    }
    out += '\n';
    // The first line is complete by now; Nagios takes the lines after it as long output.
    for (const Finding& finding : summary.listed) {
        out += result_line(finding.name, finding.result, finding.detail, EscapeFor::nagios);
    }
    if (summary.unlisted > 0) out += "\u2026 and " + std::to_string(summary.unlisted) + " more\n";
    return out;
}

std::string prometheus_report(const Summary& summary)
{
    std::string out =
        "# HELP arcinspect_check_files Files that the last run of arcinspect-check examined, by result.\n"
        "# TYPE arcinspect_check_files gauge\n";
    // Results with a count of zero are written too, so that their series do not vanish between
    // runs.
    for (const Result result : all_results) {
        out += "arcinspect_check_files{result=\"";
        out += result_name(result);
        out += "\"} " + std::to_string(summary.tally.count[static_cast<int>(result)]) + "\n";
    }
    out += "# HELP arcinspect_check_finding A file with a finding in the last run (at most --max-details).\n"
           "# TYPE arcinspect_check_finding gauge\n";
    for (const Finding& finding : summary.listed) {
        out += "arcinspect_check_finding{file=\"";
        append_label_value(out, finding.name);
        out += "\",result=\"";
        out += result_name(finding.result);
        out += "\"} 1\n";
    }
    // Milliseconds, written as seconds with three decimals.
    const auto milliseconds = static_cast<std::int64_t>(summary.duration * 1000 + 0.5);
    std::string duration = std::to_string(milliseconds / 1000) + ".";
    // Adding 1000 and dropping the first digit keeps the leading zeros: 1046 ms leaves 46, then
    // "1046", then "046", which gives "1.046".
    const std::string fraction = std::to_string(1000 + milliseconds % 1000);
    duration += fraction.substr(1);
    out += "# HELP arcinspect_check_last_run_timestamp_seconds When the last run started, in seconds since 1970.\n"
           "# TYPE arcinspect_check_last_run_timestamp_seconds gauge\n"
           "arcinspect_check_last_run_timestamp_seconds " +
           std::to_string(summary.started_at) +
           "\n"
           "# HELP arcinspect_check_run_duration_seconds How long the last run took.\n"
           "# TYPE arcinspect_check_run_duration_seconds gauge\n"
           "arcinspect_check_run_duration_seconds " +
           duration + "\n";
    return out;
}

int exit_status(const CheckOptions& options, const Summary& summary)
{
    switch (options.format) {
    case Format::nagios: return nagios_state(options, summary);
    // Findings do not change this status; they are told by the metrics alone.
    case Format::prometheus: return summary.trouble ? 2 : 0;
    case Format::text:
    case Format::jsonl: break;
    }
    // Trouble outranks findings, so 1 means that there were findings and no trouble was recorded.
    if (summary.trouble) return 2;
    return summary.tally.findings > 0 ? 1 : 0;
}

}  // namespace arcinspect
