/*
 * Takes a tool from the command line to its exit status. Help and version words are answered
 * first; otherwise the tool is built, its options are parsed and its own run gets a fresh context.
 * The context starts on standard output, and the tool's run has to call closeOutput itself to
 * learn of failed writes.
 */
#include "longread/lrtool.h"

#include <cerrno>
#include <cstring>
#include <utility>

bool lrRunContext::openOutput(const std::string &name) {
    FILE *f = fopen(name.c_str(), "w");
    if (!f) {
        fprintf(stderr, "bamtools Pileup ERROR: could not open %s for output\n", name.c_str());
        return false;
    }
    out = f;
    outName = name;
    return true;
}

bool lrRunContext::closeOutput(const char *program) {
    bool ok = fflush(out) == 0 && !ferror(out);
    // Saved at once because fclose may change errno. ferror can report an older write whose errno
    // is gone, hence the fallback to EIO when the value is 0.
    int err = errno;
    if (out != stdout) {
        if (fclose(out) != 0 && ok) {
            ok = false;
            err = errno;
        }
        // No closed stream is left behind, so a later call flushes standard output instead.
        out = stdout;
    }
    if (!ok) fprintf(stderr, "%s: Error writing '%s': %s.\n", program, outName.c_str(), strerror(err ? err : EIO));
    return ok;
}

// _options is declared before _program and so initialised first; it gets program before the move
// below empties it.
lrTool::lrTool(std::string program, std::string toolWord, std::string title, std::string description, std::string usage)
    : _options(program, std::move(title), std::move(description), std::move(usage)),
      _program(std::move(program)),
      _toolWord(std::move(toolWord)) {}

int lrTool::Help() { _options.helpAndExit(); }

int lrTool::Run(int argc, char **argv) {
    const bool shifted = (argc > 0 && strcmp(argv[0], "bamtools") == 0) || (argc > 1 && argv[1] == _toolWord);
    _options.parse(argc, argv, shifted ? 1 : 0);
    _context = std::make_unique<lrRunContext>();
    return run(*_context) ? 0 : 1;
}

int lrShowVersion(const std::string &program) {
    printf("%s V1.02.01\nBased on bamtools %d.%d.%d\nPart of BamTools API and toolkit\n", program.c_str(), 2, 1, 0);
    return fflush(stdout) == 0 ? 0 : 1;
}

int lrToolMain(int argc, char **argv, const std::string &program, std::unique_ptr<lrTool> (*make)()) {
    static const char *const helpWords[] = {"help", "--help", "-h"};
    static const char *const versionWords[] = {"version", "--version", "-v"};
    auto isOneOf = [](const char *arg, const char *const(&words)[3]) {
        for (const char *w : words)
            if (strcmp(arg, w) == 0) return true;
        return false;
    };
    if (argc <= 1 || isOneOf(argv[1], helpWords)) return make()->Help();
    if (isOneOf(argv[1], versionWords)) return lrShowVersion(program);
    std::unique_ptr<lrTool> tool = make();
    return tool->Run(argc, argv);
}
