// Example task: estimates pi by Monte Carlo sampling of the unit square, on several threads.
// The samples are cut into fixed chunks, each with its own random stream derived from the seed,
// so the result depends only on the seed and the sample count: not on the thread count, and not
// on how often the program was stopped and resumed from its checkpoint file.
//
// usage: pi_estimate --samples N --threads T --params FILE
//                    [--checkpoint FILE] [--fraction FILE] [--result FILE]
// --fraction none writes no fraction file: it logs "chunk K of N done" on standard output
// once a second instead.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int EXIT_USAGE = 2;               // bad command line or parameter file
constexpr int EXIT_IO = 3;                  // an output file could not be written
constexpr uint64_t MAX_CHUNKS = 1'000'000;  // bounds the per-chunk table (9 bytes a chunk)
constexpr int MAX_THREADS = 1024;

struct OPTIONS {
    uint64_t samples = 0;
    int threads = 0;
    std::string params_path;
    std::string checkpoint_path = "pi_checkpoint.txt";
    std::string fraction_path = "pi_fraction_done.txt";
    std::string result_path = "pi_result.txt";
};

struct PARAMS {
    uint64_t seed = 1;
    uint64_t chunk_samples = 1'000'000;
    double checkpoint_seconds = 10;
    double min_seconds = 0;  // 0: as fast as the CPUs go
};

// Progress that survives a restart: the first chunks_done chunks and their hits.
struct CHECKPOINT {
    uint64_t seed = 0;
    uint64_t samples = 0;
    uint64_t chunk_samples = 0;
    uint64_t chunks_done = 0;
    uint64_t hits = 0;
};

int fail(const std::string& message, int code = EXIT_USAGE) {
    std::cerr << "pi_estimate: " << message << "\n";
    return code;
}

// Whole decimal numbers only: "1e6" or "-3" are refused rather than read as something else.
bool parse_count(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

bool parse_seconds(const std::string& text, double& value) {
    std::istringstream in(text);
    in >> value;
    return !in.fail() && in.eof() && value > 0 && value < 1e6;
}

int parse_options(int argc, char** argv, OPTIONS& o) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc)
            return fail(name + " needs a value");
        std::string value = argv[++i];
        uint64_t n = 0;
        if (name == "--samples") {
            if (!parse_count(value, n) || n == 0)
                return fail("--samples " + value + ": expected a whole number above 0");
            o.samples = n;
        } else if (name == "--threads") {
            if (!parse_count(value, n) || n == 0 || n > MAX_THREADS)
                return fail("--threads " + value + ": expected a whole number from 1 to " +
                            std::to_string(MAX_THREADS));
            o.threads = static_cast<int>(n);
        } else if (name == "--params") {
            o.params_path = value;
        } else if (name == "--checkpoint") {
            o.checkpoint_path = value;
        } else if (name == "--fraction") {
            o.fraction_path = value;
        } else if (name == "--result") {
            o.result_path = value;
        } else {
            return fail("unknown option " + name);
        }
    }
    if (o.samples == 0 || o.threads == 0 || o.params_path.empty())
        return fail(
            "usage: pi_estimate --samples N --threads T --params FILE [--checkpoint FILE] "
            "[--fraction FILE] [--result FILE]");
    return 0;
}

// Reads "key = value" lines; '#' starts a comment. Unknown keys are refused so that a typing
// error in the file does not pass unnoticed.
int read_params(const std::string& path, PARAMS& p) {
    std::ifstream in(path);
    if (!in)
        return fail("cannot open parameter file " + path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        size_t eq = line.find('=');
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        std::string key = trim(line.substr(0, eq)),
                    value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
        std::string where = path + ":" + std::to_string(number) + ": ";
        uint64_t n = 0;
        if (eq == std::string::npos)
            return fail(where + "expected key = value");
        if (key == "seed") {
            if (!parse_count(value, n))
                return fail(where + "seed: expected a whole number");
            p.seed = n;
        } else if (key == "chunk_samples") {
            if (!parse_count(value, n) || n == 0)
                return fail(where + "chunk_samples: expected a whole number above 0");
            p.chunk_samples = n;
        } else if (key == "checkpoint_seconds") {
            if (!parse_seconds(value, p.checkpoint_seconds))
                return fail(where + "checkpoint_seconds: expected a number of seconds above 0");
        } else if (key == "min_seconds") {
            if (!parse_seconds(value, p.min_seconds))
                return fail(where + "min_seconds: expected a number of seconds above 0");
        } else {
            return fail(where + "unknown parameter " + key);
        }
    }
    return 0;
}

// Writes a file whole or not at all: a crash mid-write leaves the previous version in place.
bool replace_file(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

std::string checkpoint_text(const CHECKPOINT& c) {
    std::ostringstream out;
    out << "pi_estimate checkpoint 1\n"
        << "seed " << c.seed << "\nsamples " << c.samples << "\nchunk_samples " << c.chunk_samples
        << "\nchunks_done " << c.chunks_done << "\nhits " << c.hits << "\n";
    return out.str();
}

// False when the file is missing or not a checkpoint of this program.
bool read_checkpoint(const std::string& path, CHECKPOINT& c) {
    std::ifstream in(path);
    std::string magic, word;
    int version = 0;
    if (!(in >> magic >> word >> version) || magic != "pi_estimate" || word != "checkpoint" ||
        version != 1)
        return false;
    std::map<std::string, uint64_t> fields;
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        fields[key] = value;
    for (const char* k : {"seed", "samples", "chunk_samples", "chunks_done", "hits"})
        if (!fields.count(k))
            return false;
    c = {fields["seed"], fields["samples"], fields["chunk_samples"], fields["chunks_done"],
         fields["hits"]};
    return true;
}

// A 64-bit mixing generator: each chunk's stream starts from a hash of the seed and the chunk
// index, so chunks can be computed in any order and on any thread.
struct SPLITMIX {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
};

uint64_t chunk_hits(uint64_t seed, uint64_t chunk, uint64_t count) {
    SPLITMIX start{seed ^ (chunk * 0xd1b54a32d192ed03ULL)};
    SPLITMIX rng{start.next()};
    uint64_t hits = 0;
    for (uint64_t i = 0; i < count; ++i) {
        double x = rng.unit(), y = rng.unit();
        hits += x * x + y * y < 1.0;
    }
    return hits;
}

bool append_fraction(const std::string& path, double fraction) {
    std::ofstream out(path, std::ios::app);
    char line[32];
    std::snprintf(line, sizeof line, "%.6f\n", fraction);
    out << line;
    return static_cast<bool>(out.flush());
}

std::string result_text(const CHECKPOINT& c) {
    double p = static_cast<double>(c.hits) / static_cast<double>(c.samples);
    double estimate = 4 * p;
    double standard_error = 4 * std::sqrt(p * (1 - p) / static_cast<double>(c.samples));
    char text[512];
    std::snprintf(text, sizeof text,
                  "samples %llu\nhits %llu\nseed %llu\npi_estimate %.12f\nstandard_error %.12f\n",
                  static_cast<unsigned long long>(c.samples),
                  static_cast<unsigned long long>(c.hits), static_cast<unsigned long long>(c.seed),
                  estimate, standard_error);
    return text;
}

// How the samples are cut: chunks of chunk_samples, the last one taking what is left.
struct CHUNKS {
    uint64_t samples = 0;
    uint64_t chunk_samples = 0;
    uint64_t count = 0;
    uint64_t size(uint64_t k) const {
        return k + 1 < count ? chunk_samples : samples - k * chunk_samples;
    }
};

int plan_chunks(const OPTIONS& options, const PARAMS& params, CHUNKS& c) {
    c.samples = options.samples;
    c.chunk_samples = std::min(params.chunk_samples, options.samples);
    c.count = options.samples / c.chunk_samples + (options.samples % c.chunk_samples != 0);
    if (c.count > MAX_CHUNKS)
        return fail("samples / chunk_samples gives " + std::to_string(c.count) +
                    " chunks, more than " + std::to_string(MAX_CHUNKS) +
                    ": raise chunk_samples in " + options.params_path);
    return 0;
}

// Where the run starts: the checkpoint file's progress when it belongs to these parameters,
// else nothing done.
CHECKPOINT starting_progress(const OPTIONS& options, const PARAMS& params, const CHUNKS& c) {
    CHECKPOINT progress{params.seed, options.samples, c.chunk_samples, 0, 0};
    CHECKPOINT saved;
    if (read_checkpoint(options.checkpoint_path, saved)) {
        if (saved.seed == progress.seed && saved.samples == progress.samples &&
            saved.chunk_samples == progress.chunk_samples && saved.chunks_done <= c.count) {
            progress = saved;
            // Flushed: a run that is interrupted again keeps the line in its output file.
            std::cout << "resuming at chunk " << progress.chunks_done << " of " << c.count
                      << std::endl;
        } else {
            std::cerr << "pi_estimate: " << options.checkpoint_path
                      << " belongs to other parameters; starting afresh\n";
        }
    } else if (std::filesystem::exists(options.checkpoint_path)) {
        std::cerr << "pi_estimate: " << options.checkpoint_path
                  << " is not a checkpoint of this program; starting afresh\n";
    }
    return progress;
}

using CLOCK = std::chrono::steady_clock;

// What the workers share: they take chunks in order from next_chunk and mark each done; the
// main thread folds the finished prefix into the progress, which is what a checkpoint records.
struct WORK {
    const PARAMS& params;
    const CHUNKS& chunks;
    const uint64_t first_chunk;  // the first chunk of this run
    const CLOCK::time_point started = CLOCK::now();
    std::vector<uint64_t> hits;
    std::vector<std::atomic<bool>> done;
    std::atomic<uint64_t> next_chunk;
    std::atomic<uint64_t> samples_done{0};

    WORK(const PARAMS& p, const CHUNKS& c, uint64_t first)
        : params(p),
          chunks(c),
          first_chunk(first),
          hits(c.count, 0),
          done(c.count),
          next_chunk(first) {
        for (uint64_t k = 0; k < first; ++k)
            samples_done += c.size(k);
    }
};

// With min_seconds the chunks left are spread over that much wall time: a stand-in for a long
// simulation, whose progress a watcher can see however fast the machine is.
void pace(const WORK& w, uint64_t k) {
    if (w.params.min_seconds <= 0)
        return;
    double share = static_cast<double>(k + 1 - w.first_chunk) /
                   static_cast<double>(w.chunks.count - w.first_chunk);
    std::this_thread::sleep_until(w.started +
                                  std::chrono::duration_cast<CLOCK::duration>(
                                      std::chrono::duration<double>(w.params.min_seconds * share)));
}

void work_on_chunks(WORK& w) {
    for (uint64_t k; (k = w.next_chunk.fetch_add(1)) < w.chunks.count;) {
        w.hits[k] = chunk_hits(w.params.seed, k, w.chunks.size(k));
        pace(w, k);
        w.samples_done += w.chunks.size(k);
        w.done[k].store(true, std::memory_order_release);
    }
}

// Once a second is what the wrapper reads; the file grows by a line each time.
void report_fraction(const OPTIONS& options, const WORK& w, const CHECKPOINT& progress,
                     bool& write_failed) {
    if (options.fraction_path == "none") {
        // A program that keeps no fraction file and only logs its progress, as many do: a
        // progress daemon of the job turns the log into a fraction.
        std::cout << "pi_estimate: chunk " << progress.chunks_done << " of " << w.chunks.count
                  << " done" << std::endl;
    } else if (!append_fraction(options.fraction_path, static_cast<double>(w.samples_done) /
                                                           static_cast<double>(options.samples)) &&
               !write_failed) {
        std::cerr << "pi_estimate: cannot write " << options.fraction_path << "\n";
        write_failed = true;
    }
}

// The main thread's part until every chunk is in: fold the finished prefix, report the
// fraction, write a checkpoint when one is due and there is something new in it.
void follow_work(const OPTIONS& options, const PARAMS& params, WORK& w, CHECKPOINT& progress) {
    const uint64_t chunks = w.chunks.count;
    const auto checkpoint_period = std::chrono::duration<double>(params.checkpoint_seconds);
    auto last_checkpoint = CLOCK::now();
    auto last_fraction = CLOCK::now() - std::chrono::seconds(1);
    uint64_t checkpointed = progress.chunks_done;
    bool write_failed = false;
    for (;;) {
        while (progress.chunks_done < chunks &&
               w.done[progress.chunks_done].load(std::memory_order_acquire))
            progress.hits += w.hits[progress.chunks_done++];
        if (progress.chunks_done == chunks)
            return;
        if (CLOCK::now() - last_fraction >= std::chrono::seconds(1)) {
            last_fraction = CLOCK::now();
            report_fraction(options, w, progress, write_failed);
        }
        if (CLOCK::now() - last_checkpoint >= checkpoint_period &&
            progress.chunks_done > checkpointed) {
            if (!replace_file(options.checkpoint_path, checkpoint_text(progress)))
                std::cerr << "pi_estimate: cannot write " << options.checkpoint_path << "\n";
            checkpointed = progress.chunks_done;
            last_checkpoint = CLOCK::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The result first, then the checkpoint that says everything is done: a restart between the
// two computes nothing again and writes the same result.
int write_outcome(const OPTIONS& options, const CHECKPOINT& progress, uint64_t chunks) {
    if (!replace_file(options.result_path, result_text(progress)))
        return fail("cannot write " + options.result_path, EXIT_IO);
    if (!replace_file(options.checkpoint_path, checkpoint_text(progress)))
        std::cerr << "pi_estimate: cannot write " << options.checkpoint_path << "\n";
    if (options.fraction_path == "none")
        std::cout << "pi_estimate: chunk " << chunks << " of " << chunks << " done\n";
    else
        append_fraction(options.fraction_path, 1.0);
    std::cout << result_text(progress) << std::flush;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    OPTIONS options;
    PARAMS params;
    CHUNKS chunks;
    if (int rc = parse_options(argc, argv, options))
        return rc;
    if (int rc = read_params(options.params_path, params))
        return rc;
    if (int rc = plan_chunks(options, params, chunks))
        return rc;
    std::cout << "pi_estimate: " << options.samples << " samples in " << chunks.count
              << " chunks of " << chunks.chunk_samples << ", seed " << params.seed << ", "
              << options.threads << " threads" << std::endl;
    CHECKPOINT progress = starting_progress(options, params, chunks);

    WORK work(params, chunks, progress.chunks_done);
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t)
        workers.emplace_back([&work] { work_on_chunks(work); });
    follow_work(options, params, work, progress);
    for (auto& w : workers)
        w.join();
    return write_outcome(options, progress, chunks.count);
}
