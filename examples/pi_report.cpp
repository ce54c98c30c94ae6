// Example post-processing step: reads the result file of pi_estimate and writes a short report
// saying how far the estimate lies from pi in units of its standard error.
//
// usage: pi_report [--result FILE] [--report FILE]
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Turns a result file of whitespace-separated key and value pairs into a short text report,
// written to a file and echoed to standard output. main runs straight through: options, parsing,
// checks, the deviation, then output. Every failure leaves through fail, which gives the exit
// status 2, so standard output carries the report only after the file has been written.
constexpr double PI = 3.14159265358979323846;

int fail(const std::string& message) {
    std::cerr << "pi_report: " << message << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string result_path = "pi_result.txt", report_path = "pi_report.txt";
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (i + 1 >= argc)
            return fail(name + " needs a value");
        if (name == "--result")
            result_path = argv[i + 1];
        else if (name == "--report")
            report_path = argv[i + 1];
        else
            return fail("unknown option " + name +
                        " (usage: pi_report [--result FILE] "
                        "[--report FILE])");
    }

    std::ifstream in(result_path);
    if (!in)
        return fail("cannot open result file " + result_path);
    std::map<std::string, std::string> fields;
    for (std::string key, value; in >> key >> value;)
        fields[key] = value;
    // Checked before the lookups below, since operator[] on a missing key would insert an empty
    // string.
    for (const char* key : {"samples", "pi_estimate", "standard_error"})
        if (!fields.count(key))
            return fail(result_path + " has no " + key + " line: not a result of pi_estimate");
    double estimate = 0, error = 0;
    std::istringstream(fields["pi_estimate"]) >> estimate;
    std::istringstream(fields["standard_error"]) >> error;
    // Written as a negation so that NaN fails too; a zero error would make the division below
    // meaningless.
    if (!(error > 0) || !std::isfinite(estimate))
        return fail(result_path + ": the estimate or its standard error is not a usable number");

    // An estimate of 3.1425 with an error of 0.0005 gives about +1.81, which is within 3 and so
    // consistent.
    double deviation = (estimate - PI) / error;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Monte Carlo estimate of pi\n"
                  "samples:         %s\n"
                  "estimate:        %.10f\n"
                  "standard error:  %.10f\n"
                  "pi:              %.10f\n"
                  "deviation:       %+.2f standard errors\n"
                  "verdict:         %s\n",
                  fields["samples"].c_str(), estimate, error, PI, deviation,
                  std::fabs(deviation) <= 3
                      ? "consistent with pi (within 3 standard errors)"
                      : "NOT consistent with pi (more than 3 standard errors)");
    std::ofstream out(report_path, std::ios::trunc);
    out << text;
    // A failed open leaves the stream in a failed state, so this one test covers opening, writing
    // and flushing.
    if (!out.flush())
        return fail("cannot write " + report_path);
    std::cout << text;
    return 0;
}
