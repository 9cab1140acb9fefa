/*
 * Keeps a table of declared options and matches the command line against it, storing each
 * converted value through the pointer its declaration gave. Options have to be declared before
 * parse runs, and the variables must still exist then. Declaration order also shapes the help
 * text, which aligns the descriptions in one column across all groups. Help and errors both leave
 * through teskExit, so parse returns only when no argument was refused.
 */
#include "longread/lroptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/base/fatal.h"
#include "core/base/numparse.h"

lroptions::lroptions(std::string program, std::string title, std::string description, std::string usage)
    : _program(std::move(program)),
      _title(std::move(title)),
      _description(std::move(description)),
      _usage(std::move(usage)) {}

void lroptions::group(const std::string &heading) { _groups.push_back(heading); }

// The group passed in by the declaring methods is a placeholder 0; the real index is that of the
// latest heading. An option declared before any heading gets a default one, which keeps size() - 1
// from wrapping below zero.
void lroptions::add(option o) {
    if (_groups.empty()) _groups.push_back("Options:");
    o.group = _groups.size() - 1;
    _options.push_back(std::move(o));
}

void lroptions::text(const std::string &name, const std::string &valueHelp, const std::string &help, bool *given,
                     std::string *value, const std::string &defaultHelp) {
    add({name, valueHelp, help, defaultHelp, kind::text, given, value, 0});
}

// The default shown in the help is the variable's value at declaration time, so it has to be set
// before this call.
void lroptions::number(const std::string &name, const std::string &valueHelp, const std::string &help, bool *given,
                       uint32_t *value) {
    add({name, valueHelp, help, std::to_string(*value), kind::number, given, value, 0});
}

void lroptions::real(const std::string &name, const std::string &valueHelp, const std::string &help, bool *given,
                     float *value, const std::string &defaultHelp) {
    add({name, valueHelp, help, defaultHelp, kind::real, given, value, 0});
}

void lroptions::flag(const std::string &name, const std::string &help, bool *value) {
    add({name, "", help, "", kind::flag, nullptr, value, 0});
}

void lroptions::help(FILE *out) const {
    fprintf(out, "\n%s\n\nDescription: %s\n\nUsage: %s %s\n", _title.c_str(), _description.c_str(), _program.c_str(),
            _usage.c_str());
    std::vector<std::string> left(_options.size());
    size_t width = 0;
    for (size_t i = 0; i < _options.size(); i++) {
        const option &o = _options[i];
        left[i] = "-" + o.name + (o.valueHelp.empty() ? "" : " <" + o.valueHelp + ">");
        width = std::max(width, left[i].size());
    }
    for (size_t g = 0; g < _groups.size(); g++) {
        fprintf(out, "\n%s\n", _groups[g].c_str());
        for (size_t i = 0; i < _options.size(); i++) {
            const option &o = _options[i];
            if (o.group != g) continue;
            fprintf(out, "  %-*s  %s", int(width), left[i].c_str(), o.help.c_str());
            if (!o.defaultHelp.empty()) fprintf(out, " [%s]", o.defaultHelp.c_str());
            fputc('\n', out);
        }
    }
    fputs("\nHelp:\n  --help, -h  shows this help text\n\n", out);
}

void lroptions::helpAndExit() const {
    help(stdout);
    fflush(stdout);
    teskExit(1);
}

void lroptions::error(const std::string &message) const {
    fprintf(stderr, "%s: Error: %s\nFor full list of options enter %s --help\n", _program.c_str(), message.c_str(),
            _program.c_str());
    teskExit(1);
}

void lroptions::parse(int argc, char **argv, int first) {
    for (int i = first + 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") helpAndExit();
        auto it = std::find_if(_options.begin(), _options.end(), [&](const option &o) {
            return arg.size() > 1 && arg[0] == '-' && o.name == arg.substr(1);
        });
        if (it == _options.end()) error("unknown argument '" + arg + "'.");
        if (it->type == kind::flag) {
            *static_cast<bool *>(it->value) = true;
            continue;
        }
        if (i + 1 >= argc) error("option '" + arg + "' needs a value.");
        // The next argument is taken as the value even if it starts with a dash: '-in -' works,
        // and '-in -h' stores '-h' rather than printing the help.
        const char *v = argv[++i];
        if (it->type == kind::text) {
            *static_cast<std::string *>(it->value) = v;
        } else if (it->type == kind::real) {
            char *end = nullptr;
            // strtof would skip leading white space, so an empty or space-led value bypasses it
            // and leaves end null, which the next test rejects. That test also refuses trailing
            // text ('0.5x') and the 'inf' and 'nan' that strtof accepts.
            const float f = *v && !std::isspace(static_cast<unsigned char>(*v)) ? std::strtof(v, &end) : -1.0f;
            if (!end || *end || !std::isfinite(f) || f < 0)
                error("option '" + arg + "' needs a number of 0 or more, not '" + v + "'.");
            *static_cast<float *>(it->value) = f;
        } else {
            int64_t n = 0;
            if (!*v || !digitsValue(v, UINT32_MAX, n))
                error("option '" + arg + "' needs an unsigned number, not '" + v + "'.");
            *static_cast<uint32_t *>(it->value) = uint32_t(n);
        }
        // Switches have already gone on to the next argument; given may be null.
        if (it->given) *it->given = true;
    }
}
