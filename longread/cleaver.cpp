/*
 * Drives two child programs to cut adaptors out of long reads and writes the resulting reads to
 * stdout. runCleaver settles the options, has makeFasta supply a file that can be indexed, and
 * then runs runIndexer, runAligner and processSubreads strictly in that order, because each step
 * reads what the previous one left behind. The adaptor goes to the aligner through one pipe and
 * its SAM lines come back through another as hits. Stdout is reserved for the reads, so progress
 * and error text goes to stderr. A child that cannot be started or ends badly stops the run before
 * any read is written.
 */
#include "longread/cleaver.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/helpers.h"
#include "core/base/numparse.h"
#include "longread/linereader.h"

namespace {

// The defaults shown come from a freshly built cleaverOptions, so the help follows the header when
// a default changes. The arguments after the format must stay in the order of its conversions, and
// the 64-bit values are narrowed to match %d.
void usage(const char *prog) {
    cleaverOptions d;
    printf(
        "\nUsage:   %s [options] longreads.fast[a|q] >out.fast[a|q] 2>log.txt \n\nDescription:\n    Locates any "
        "SMRTBell adaptors in a file of PacBio RS II reads and either trims them from \n    the read or splits "
        "the read depending on location of the adaptor. Process is ...\n    1. Build a teskindex using the SMRT "
        "reads\n    2. Use teskalign to find all alignments of the Bell Adapter sequence in the reads.\n    3. "
        "Process the SMRT reads and alignments, splitting and trimming reads as required.\n    Note. The "
        "longreads file can be fasta or fastq and should not be a pipe as it is opened twice.\n          Upper "
        "limit for the size of the longreads is 20Gbp however, for performance reasons, \n          we suggest "
        "using only 1 to 2 Gbp per run.\n    Default SMRT Bell Adaptor sequence %s\nOptions:\n    "
        "[--threshold|-t] 9      Sets alignment threshold for the Bell adaptor alignments.\n                      "
        "      Default %d is also the maximum for teskalign with the 46bp bell adapter.\n                         "
        "   adaptor so practically only low values will have an effect.\n\n    [--forceSplit|-f] 9     Maximum "
        "alignment score for forced subread split. Mappings\n                            with score higher than "
        "this only split the subread if they\n                            are near start, end or centre of the "
        "subread. Default %d\n\n    [--gapPenalty|-g] 9     Sets the gap penalty for the Bell adaptor "
        "alignments.\n                            Default %d. You can increase sensitivity by decreasing the\n  "
        "                          gap penalty.\n\n    [--endGap|-e] 9         Any Bell alignment within x bp of "
        "end of subread is trimmed\n                            regardless of alignment score. Default %d.\n\n  "
        "  [--minLength|-m] 9      Don't keep subreads shorter than this.\n                            Default "
        "%d.\n\n    [--rmkdx]               Cleanup by removing the teskindex of the SMRT reads.\n    "
        "[--adapter|-a] adapterSequence    The bell adapter sequence\n",
        prog, d.adapter.c_str(), static_cast<int>(d.threshold), static_cast<int>(d.forceSplit),
        static_cast<int>(d.gapPenalty), static_cast<int>(d.endGap), static_cast<int>(d.minLength));
}

// A numeric option value: digits only (the empty text reads as 0) that fits an int.
void numericValue(const char *value, int64_t &out, const char *message) {
    // The message doubles as the format string and the value as its argument, so a message may
    // hold at most one %s; one without a conversion simply leaves the value out.
    if (!digitsValue(value, INT32_MAX, out)) teskFatal(message, value);
}

// The noreturn mark lets the default case of the option switch end without a break.
[[noreturn]] void noInputOrHint(const char *prog) {
    teskFatal("%s: For full list of options enter %s --help\n", kCleaverName, prog);
}

// Writes the whole buffer; false on a write error.
bool writeAll(FILE *f, const std::string &s) { return s.empty() || fwrite(s.data(), 1, s.size(), f) == s.size(); }

// The status of a waited-for child as a text: "exit status N" or "signal N".
std::string childEnd(int status) {
    // waitpid is called without flags that report stopped children, so one of the first two cases
    // normally applies and the last line is a fallback.
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// A signal can interrupt the wait, so EINTR means trying again and any other error is fatal. The
// result is the raw status, to be read with the W macros. Wait for each child once: after it has
// been reaped, a second call would find no such child and end the run.
int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            teskFatal("tesklrcleaver: Error: waiting for a child process failed: %s\n", strerror(errno));
    return status;
}

// The pointers borrow the text of prog and args, so both must outlive the vector and stay
// unchanged until exec. execvp needs the closing null to find the end of the list; the const_cast
// only satisfies its signature, as it does not write to the strings.
std::vector<char *> argVector(const std::string &prog, const std::vector<std::string> &args) {
    std::vector<char *> v;
    v.push_back(const_cast<char *>(prog.c_str()));
    for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// This is for messages only. Nothing is quoted, so an argument holding a space looks like two
// here, although exec receives it as one.
std::string joined(const std::string &prog, const std::vector<std::string> &args) {
    std::string s = prog;
    for (const std::string &a : args) s += " " + a;
    return s;
}

}  // namespace

// The table holds lower-case names, which is why the arguments are folded first: --forceSplit
// arrives as --forcesplit and matches.
bool parseCleaverOptions(int argc, char **argv, cleaverOptions &opt) {
    lowerLongOptions(argc, argv);
    static const option longOpts[] = {{"threshold", required_argument, nullptr, 't'},
                                      {"gappenalty", required_argument, nullptr, 'g'},
                                      {"forcesplit", required_argument, nullptr, 'f'},
                                      {"endgap", required_argument, nullptr, 'e'},
                                      {"minlength", required_argument, nullptr, 'm'},
                                      {"rmkdx", no_argument, nullptr, 'R'},
                                      {"adapter", required_argument, nullptr, 'a'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // getopt's own error text is switched off because the default case prints one. Setting optind
    // to 0 makes glibc restart its scan completely, so the function can be called more than once
    // in a process.
    opterr = 0;
    optind = 0;
    int c;
    // The letter R is missing from the short options, so that case is reached through --rmkdx
    // alone; n is the reverse, a short option without a long name.
    while ((c = getopt_long(argc, argv, "a:e:f:g:hn:m:t:", longOpts, nullptr)) != -1) {
        switch (c) {
        case 'a':
            if (!onlyChars(optarg, "ACGT"))
                teskFatal("Error: [--adapter|-a] 9 option must have adapter nucleotide sequence %s\n", optarg);
            opt.adapter = optarg;
            break;
        case 'e':
            numericValue(optarg, opt.endGap, "Error: [--endGap|-e] 9 option must have a numeric argument\n");
            break;
        case 'f':
            numericValue(optarg, opt.forceSplit, "Error: [--forceSplit|-f] 9 option must have a numeric argument\n");
            break;
        case 'g':
            numericValue(optarg, opt.gapPenalty, "Error: [--gapPenalty|-g] 9 option must have a numeric argument\n");
            break;
        case 'm':
            numericValue(optarg, opt.minLength, "Error: [--minLength|-m] 9 option must have a numeric argument\n");
            break;
        case 'n':
            numericValue(optarg, opt.nSubreads, "Error: [--nSubreads|-n] 9 option must have a numeric argument\n");
            break;
        case 't':
            numericValue(optarg, opt.threshold, "Error: [--threshold|-t] 9 option must have a numeric argument %s\n");
            break;
        case 'R': opt.rmkdx = true; break;
        case 'h':
            usage(argv[0]);
            fflush(stdout);
            teskExit(0);
        default: fprintf(stderr, "%s: Unknown option %s\n", kCleaverName, argv[optind - 1]); noInputOrHint(argv[0]);
        }
    }
    if (optind >= argc) {
        fprintf(stderr, "%s: Error: no input files were specified\n", kCleaverName);
        fprintf(stderr, "%s: For full list of options enter %s --help\n", kCleaverName, argv[0]);
        return false;
    }
    // getopt_long moves non-option arguments to the end, so options may also follow the file name.
    // Only the first name is used.
    opt.input = argv[optind];
    return true;
}

// Reads FASTQ whose sequence and quality may each span several lines, and writes each record's
// header and sequence lines as FASTA. The quality is used only to find where the next record
// starts.
std::string makeFasta(const std::string &input) {
    std::string name = input + ".tesklrcleaver.fasta";
    lineReader in(input.c_str());
    std::string line = in.getLineOrDie();
    // Returning the input name unchanged is also the signal for FASTA: runCleaver compares the two
    // names to learn the format.
    if (line[0] == '>') return input;
    fprintf(stderr, "# Making fasta file for Teskindex.\n");
    // Never through a link planted at the name, and never over something
    // that is not a regular file.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) teskFatal("tesklrcleaver: Error: can not create '%s': %s\n", name.c_str(), strerror(errno));
    FILE *out = fdopen(fd, "w");
    if (!out) teskFatal("tesklrcleaver: Error: can not create '%s': %s\n", name.c_str(), strerror(errno));
    std::string text;
    for (;;) {
        // The header's first character gives way to '>', so "@r1 x" becomes ">r1 x".
        text = '>';
        text.append(line, 1);
        text += '\n';
        // A quality line may itself begin with '@' or '+', so its end is found by length, not by
        // its first character. With 150 bases and quality lines of 60, 60 and 30, sum goes 150,
        // 90, 30, 0 and the next record can start.
        int64_t sum = 0;
        for (;;) {
            line = in.getLineOrDie();
            if (line[0] == '+') break;
            text += line;
            text += '\n';
            sum += static_cast<int64_t>(line.size());
        }
        while (sum > 0) sum -= static_cast<int64_t>(in.getLineOrDie().size());
        if (!writeAll(out, text)) teskFatal("tesklrcleaver: Error writing '%s': %s\n", name.c_str(), strerror(errno));
        // An empty result means that no record is left; blank lines between records are passed
        // over.
        line = in.skipEmptyLines();
        if (line.empty()) break;
        if (line[0] != '@')
            teskFatal("Expecting new fastq header at line %ld. Got '%.80s'\n", static_cast<long>(in.lines()),
                      line.c_str());
    }
    // Buffered text may reach the disk only at this point, so a full disk can first show up here
    // and the result has to be checked.
    if (fclose(out) != 0) teskFatal("tesklrcleaver: Error writing '%s': %s\n", name.c_str(), strerror(errno));
    return name;
}

// The index of the long reads is the database, and the adaptor is the query, read from the
// standard input that runAligner connects to a pipe. The gap penalty option is passed as -x while
// -g stays 0; the defaults give "-x 10" and "-t 150". Every option and value is an element of its
// own because no shell splits them.
std::vector<std::string> alignerArgs(const cleaverOptions &opt, const std::string &index) {
    return {"-c1",
            "-d",
            index,
            "-f",
            "/dev/stdin",
            "-F",
            "FA",
            "-o",
            "SAM",
            "-o",
            "FullNW",
            "-g",
            "0",
            "-x",
            std::to_string(opt.gapPenalty),
            "-t",
            std::to_string(opt.threshold),
            "-r",
            "EX",
            "99999"};
}

void runIndexer(const std::string &index, const std::string &fasta) {
    const std::string prog = "teskindex";
    std::vector<std::string> args = {index, fasta};
    std::vector<char *> argv = argVector(prog, args);
    // Text still buffered at the fork would exist in both processes, so both streams are emptied
    // first.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) teskFatal("Error: Fork for teskindex failed.\n");
    if (pid == 0) {
        // Whatever the indexer prints goes to stderr, since stdout carries the reads.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        fprintf(stderr, "Error: Failed to run(execlp) %s\n", joined(prog, args).c_str());
        // _exit leaves the parent's exit handlers and stream buffers alone. The parent then
        // reports "exit status 127", the shell's usual code for a command that could not be run.
        _exit(127);
    }
    int status = waitChild(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        teskFatal(" Error indexing (teskindex) the SMRT reads.\n# teskindex ended with %s.\n",
                  childEnd(status).c_str());
}

// The whole adaptor record is sent before any output is read. This relies on the record being
// short enough to fit the pipe's buffer, so the write does not have to wait for the child.
std::vector<adaptorHit> runAligner(const std::vector<std::string> &args, const std::string &adapter) {
    const std::string prog = "teskalign";
    std::vector<char *> argv = argVector(prog, args);
    int toChild[2], fromChild[2];
    // Without close-on-exec the aligner would inherit the write end of its own input and never see
    // that input end.
    if (pipe2(toChild, O_CLOEXEC) != 0) teskFatal("Error: Pipe create( teskalign input) failed.\n");
    if (pipe2(fromChild, O_CLOEXEC) != 0) teskFatal("Error: Pipe create (teskalign output) failed.\n");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) teskFatal("Error: Fork for teskalign failed.\n");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        if (dup2(toChild[0], STDIN_FILENO) < 0 || dup2(fromChild[1], STDOUT_FILENO) < 0) _exit(127);
        execvp(argv[0], argv.data());
        fprintf(stderr, "Error: Failed to run(execlp) %s\n", joined(prog, args).c_str());
        _exit(127);
    }
    // The parent must drop the child's ends. Holding the output's write end would keep getline
    // from ever seeing the end of the data, and holding the input's read end would hide a dead
    // aligner from the write below.
    close(toChild[0]);
    close(fromChild[1]);

    // An aligner that is gone must give the message below, not kill us.
    std::string record = ">SMRTBelladaptor\n" + adapter + "\n";
    // The signal is ignored only after the fork, because an ignored signal stays ignored across
    // exec and the aligner would inherit that. The setting covers the whole process, so the
    // previous one is put back right after the write.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    ssize_t written;
    do written = write(toChild[1], record.data(), record.size());
    while (written < 0 && errno == EINTR);
    // Saved because the next sigaction call may change errno.
    int writeErr = errno;
    sigaction(SIGPIPE, &previous, nullptr);
    if (written != static_cast<ssize_t>(record.size())) {
        // A short write sets no errno, so it is reported as a broken pipe.
        errno = written < 0 ? writeErr : EPIPE;
        fprintf(stderr,
                "Error while writing bell adapter read to Teskalign. Peraps teskalign didn't start! Check stderr "
                "log.: %s\n",
                strerror(errno));
        // Both pipes are closed before the wait, so that a child still reading or writing gets an
        // end of file or an error instead of blocking while the parent waits for it.
        close(toChild[1]);
        close(fromChild[0]);
        // The write can fail before or after the child ended: either way its end says why.
        fprintf(stderr, "# teskalign ended with %s.\n", childEnd(waitChild(pid)).c_str());
        teskExit(255);
    }
    // Closing the pipe tells the aligner that no further query follows.
    close(toChild[1]);

    fprintf(stderr, "# Load the SAM file\n");
    std::vector<adaptorHit> hits;
    FILE *sam = fdopen(fromChild[0], "r");
    if (!sam) teskFatal("tesklrcleaver: Error: reading teskalign's output: %s\n", strerror(errno));
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    adaptorHit hit;
    // getline reuses and enlarges one buffer, so a line is valid only until the next call. Line
    // ends are cut off in place, and lines that parseSamHit turns down leave no hit.
    while ((n = getline(&buf, &cap, sam)) >= 0) {
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
        if (parseSamHit(buf, hit)) hits.push_back(hit);
    }
    // The error flag must be read while the stream is still open.
    bool readErr = ferror(sam);
    free(buf);
    fclose(sam);
    // The wait comes after the output has been read to its end: waiting first could hang, with the
    // child blocked on a full pipe.
    int status = waitChild(pid);
    if (readErr) teskFatal("tesklrcleaver: Error: reading teskalign's output failed.\n");
    // A bad end is fatal even when hits were read, so a partial list does not reach the splitting
    // step.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        teskFatal(" Error aligning (teskalign) the bell adaptor to the SMRT reads.\n# teskalign ended with %s.\n",
                  childEnd(status).c_str());
    return hits;
}

int runCleaver(int argc, char **argv) {
    fprintf(stderr, "# %s Version %s\n", kCleaverName, kCleaverVersion);
    cleaverOptions opt;
    if (!parseCleaverOptions(argc, argv, opt)) return 255;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(opt.input.c_str(), &st) != 0)
        teskFatal("tesklrcleaver: Error: can not open the long-read file '%s': %s\n", opt.input.c_str(),
                  strerror(errno));
    if (!S_ISREG(st.st_mode))
        teskFatal(
            "tesklrcleaver: Error: '%s' is not a regular file; the long-read file is read twice and can not "
            "be a pipe.\n",
            opt.input.c_str());

    // The index is named after the input even when it is built from the FASTA copy.
    std::string index = opt.input + ".tesklrcleaver.kdx";
    std::string fasta = makeFasta(opt.input);
    bool fastq = fasta != opt.input;
    fprintf(stderr, "# Starting Teskindex.\n");
    runIndexer(index, fasta);

    std::vector<std::string> args = alignerArgs(opt, index);
    fprintf(stderr, "# Starting %s 2>/dev/stderr.\n", joined("teskalign", args).c_str());
    std::vector<adaptorHit> hits = runAligner(args, opt.adapter);
    sortHits(hits);

    subreadRun run;
    // The original file is passed on, not the FASTA copy, because the copy has no qualities.
    run.input = opt.input.c_str();
    run.fastq = fastq;
    run.minLength = opt.minLength;
    run.forceSplit = opt.forceSplit;
    processSubreads(run, hits, stdout);

    if (opt.rmkdx) {
        // The FASTA file is removed only when it is the copy made above. For FASTA input the name
        // is the user's own file, and unlinking it would destroy the reads.
        if (fastq) unlink(fasta.c_str());
        unlink(index.c_str());
    }
    return 0;
}
