// The four output formats of arcinspect-check, and its exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/escape.h"
#include "check/options.h"
#include "check/results.h"

namespace arcinspect {

struct Tally {
    std::size_t count[result_count] = {};
    std::size_t files = 0;     // every result, too-new included
    std::size_t findings = 0;  // every result but ok and too-new
};

struct Finding {
    std::string name;
    Result result;
    std::string detail;
};

// A whole run, as the formats that report at its end need it.
struct Summary {
    Tally tally;
    std::vector<Finding> listed;  // at most --max-details findings
    std::size_t unlisted = 0;     // findings beyond them
    bool timed_out = false;
    std::string timed_out_at;     // the file the run did not get to
    bool trouble = false;
    std::string trouble_text;     // the first trouble: "PATH: TEXT"
    std::int64_t started_at = 0;  // seconds since 1970
    double duration = 0;          // seconds
};

// A result's line in text and among Nagios' findings: "NAME: RESULT:
// detail", name and detail escaped as the format asks.
std::string result_line(std::string_view name, Result result, std::string_view detail, EscapeFor format);

// jsonl: the file's object on one line.
std::string json_line(std::string_view name, const Examined& file);

// Nagios: its state (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN), and the
// plugin output: "ARCINSPECT STATE - SUMMARY | PERFDATA", then a line per
// finding listed and "… and N more".
int nagios_state(const CheckOptions& options, const Summary& summary);
std::string nagios_report(const CheckOptions& options, const Summary& summary);

// Prometheus' text format, as node_exporter's textfile collector reads it.
std::string prometheus_report(const Summary& summary);

// The exit status of a run that came to its end (a usage error ends
// before: 3 for nagios, 2 for the others).
int exit_status(const CheckOptions& options, const Summary& summary);

}  // namespace arcinspect
