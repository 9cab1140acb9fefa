// The command line of the long-read tools: single-dash long options ("-in
// file", "-minq 20", "-fq"), each a typed value or a switch, declared in
// groups that the help text lists in order. Parsing stores straight into the
// variables the declarations point to.
//
// "-h" and "--help" print the help text on standard output; an unknown
// argument, a missing value or a value of the wrong type prints an error and
// the hint on standard error. Both end the program with status 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class lroptions {
public:
    // Program name (for the hint), title, description and usage line of the help text.
    lroptions(std::string program, std::string title, std::string description, std::string usage);

    // Starts a new group of options under the heading (e.g. "Options:").
    void group(const std::string &heading);
    // A text value. given (may be null) is set when the option appears.
    void text(const std::string &name, const std::string &valueHelp, const std::string &help, bool *given,
              std::string *value, const std::string &defaultHelp = "");
    // An unsigned 32-bit value (decimal digits only).
    void number(const std::string &name, const std::string &valueHelp, const std::string &help, bool *given,
                uint32_t *value);
    // A non-negative decimal number ("0.33", "1", ".5", "2e-1"), stored as a float.
    void real(const std::string &name, const std::string &valueHelp, const std::string &help, bool *given, float *value,
              const std::string &defaultHelp);
    // A switch: set to true when the option appears.
    void flag(const std::string &name, const std::string &help, bool *value);

    // Parses argv[first + 1 .. argc - 1]. A later occurrence of an option
    // overrides an earlier one. Returns only when every argument was taken.
    void parse(int argc, char **argv, int first);

    // Writes the help text.
    void help(FILE *out) const;
    // Writes the help text on standard output and ends with status 1.
    [[noreturn]] void helpAndExit() const;

private:
    enum class kind { text, number, real, flag };
    struct option {
        std::string name, valueHelp, help, defaultHelp;
        kind type;
        bool *given;
        void *value;
        size_t group;
    };
    void add(option o);
    [[noreturn]] void error(const std::string &message) const;

    std::string _program, _title, _description, _usage;
    std::vector<std::string> _groups;
    std::vector<option> _options;
};
