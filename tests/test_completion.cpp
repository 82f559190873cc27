// The bash completion script: it offers exactly the options of the option
// table, a file after an option that takes one, and JPEG files otherwise;
// with the bash-completion package loaded and without it. And the man page,
// which describes every option of the table and formats without a warning.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo.h"
#include "testutil.h"

namespace {

const std::string kScript = TARVO_SOURCE_DIR "/completion/tarvo.bash";
const std::string kBashCompletion = "/usr/share/bash-completion/bash_completion";

std::set<std::string> lineSet(const std::string &s)
{
    std::set<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

// The words bash hands a completion function for this command line, cursor
// at its end: split at blanks, with ':' and '=' words of their own.
std::vector<std::string> compWords(const std::string &line)
{
    std::vector<std::string> words(1);
    for (char c : line) {
        if (c == ' ') {
            if (!words.back().empty()) words.emplace_back();
        } else if (c == ':' || c == '=') {
            if (!words.back().empty()) words.emplace_back();
            words.back() = c;
            words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    return words;
}

// What the completion offers at the end of line, run in cwd; with the
// bash-completion package's helpers loaded when full is set.
tu::Run complete(const std::string &line, bool full, const std::string &cwd = "")
{
    std::vector<std::string> argv = {
        "bash", "-c",
        "if [ \"$1\" = full ]; then . " + kBashCompletion + " || exit 9; fi\n"
        ". " + kScript + " || exit 9\n"
        "COMP_LINE=$2; COMP_POINT=${#2}; shift 2\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
        "_tarvo && printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", full ? "full" : "plain", line};
    for (const std::string &w : compWords(line)) argv.push_back(w);
    return tu::run(argv, cwd);
}

std::vector<bool> modes()
{
    if (tu::exists(kBashCompletion)) return {false, true};
    return {false};
}

// Every option of the program's option table, with the long forms.
std::set<std::string> tableOptions(bool withAliases)
{
    std::set<std::string> options;
    for (size_t i = 0; i < OptionCount; i++) {
        options.insert(OptionTable[i].Name);
        if (withAliases && OptionTable[i].Alias) options.insert(OptionTable[i].Alias);
    }
    return options;
}

TEST(Completion, OffersEveryOptionOfTheHelpAndNoOther)
{
    if (!tu::haveTool("bash")) GTEST_SKIP() << "bash is not installed";
    // The help lists each option of the table (see CliTable); the long
    // forms of -h and -V print what those print.
    std::set<std::string> options = tableOptions(true);
    for (const char *alias : {"--help", "--version"}) {
        EXPECT_TRUE(options.count(alias)) << alias;
        tu::Run r = tu::tarvo({alias});
        EXPECT_EQ(r.out, tu::tarvo({alias == std::string("--help") ? "-h" : "-V"}).out) << alias;
    }
    for (bool full : modes()) {
        tu::Run r = complete("tarvo -", full);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lineSet(r.out), options) << (full ? "with" : "without") << " bash-completion";
    }
}

// After an option whose value is the next argument, the completion offers
// no options; after any other option it offers them again.
TEST(Completion, KnowsWhichOptionsTakeTheNextArgument)
{
    if (!tu::haveTool("bash")) GTEST_SKIP() << "bash is not installed";
    const std::set<std::string> all = tableOptions(true);
    for (bool full : modes()) {
        for (size_t i = 0; i < OptionCount; i++) {
            const OptionRow &row = OptionTable[i];
            tu::Run r = complete(std::string("tarvo ") + row.Name + " -", full);
            ASSERT_EQ(r.status, 0) << r.err;
            bool next = row.Form == OptionNext || row.Form == OptionNextOrHelp;
            if (next) {
                EXPECT_EQ(lineSet(r.out).count("-q"), 0u) << row.Name << " takes a value";
            } else {
                EXPECT_EQ(lineSet(r.out), all) << row.Name << " takes no separate value";
            }
        }
    }
}

TEST(Completion, ScriptRegistersItself)
{
    if (!tu::haveTool("bash")) GTEST_SKIP() << "bash is not installed";
    tu::Run r = tu::run({"bash", "-c", "source " + kScript + "; complete -p tarvo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _tarvo tarvo\n");
    EXPECT_EQ(r.err, "");
}

TEST(Completion, FilesAfterOptionsAndValues)
{
    if (!tu::haveTool("bash")) GTEST_SKIP() << "bash is not installed";
    tu::TempDir t;
    for (const char *name : {"a.jpg", "b.JPEG", "c.Jpg", "d.png", "e f.jpeg", "-x.jpg"})
        tu::writeText(t / name, "");
    ASSERT_EQ(tu::run({"mkdir", t / "sub"}).status, 0);
    const std::set<std::string> jpegs = {"a.jpg", "b.JPEG", "c.Jpg", "e f.jpeg", "sub"};
    std::set<std::string> withDash = jpegs;
    withDash.insert("-x.jpg");
    const std::set<std::string> all = {"a.jpg", "b.JPEG", "c.Jpg", "d.png", "e f.jpeg", "sub", "-x.jpg"};
    struct Case {
        const char *line;
        std::set<std::string> want;
    };
    const Case cases[] = {
        {"tarvo ", jpegs},
        {"tarvo -dc -q ", jpegs},
        {"tarvo b", {"b.JPEG"}},
        {"tarvo -no", {"-nofinfo", "-norot"}},
        {"tarvo -j", {"-j"}},
        {"tarvo --", {"--help", "--version"}},
        // The value of an option that takes a file: any file.
        {"tarvo -te ", all},
        {"tarvo -q -st ", all},
        {"tarvo -cs d", {"d.png"}},
        {"tarvo -ci ", all},
        {"tarvo -rt ", all},
        {"tarvo -te x.jpg ", jpegs},
        // A text value: nothing to offer, and options go on after it.
        {"tarvo -cl ", {}},
        {"tarvo -model EOS -cmd ", {}},
        {"tarvo -cl a.jpg -exo", {"-exonly"}},
        // Values written into the option, split by bash at ':' and '='.
        {"tarvo -ta+1:30 -q", {"-q"}},
        {"tarvo -da2006:08:12-2005:01:01 ", jpegs},
        {"tarvo -n%Y=%m -no", {"-nofinfo", "-norot"}},
        // Options end at the first file and at "--".
        {"tarvo a.jpg -", {"-x.jpg"}},
        {"tarvo -q -- -", {"-x.jpg"}},
        {"tarvo -- ", withDash},
        {"tarvo a.jpg ", withDash},
    };
    for (bool full : modes()) {
        for (const Case &c : cases) {
            tu::Run r = complete(c.line, full, t.path);
            ASSERT_EQ(r.status, 0) << c.line << ": " << r.err;
            EXPECT_EQ(lineSet(r.out), c.want)
                << "[" << c.line << "] " << (full ? "with" : "without") << " bash-completion";
        }
    }
}

// Each option has an entry of its own in the man page's option list: a
// ".TP" line, then a line that begins with the option in bold.
TEST(ManPage, DescribesEveryOptionOfTheHelp)
{
    std::string man = TARVO_SOURCE_DIR "/doc/tarvo.1";
    tu::Bytes b = tu::readFile(man);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::set<std::string> entries;
    std::regex entry(R"(^\.B[IR]? +((\\-)+[A-Za-z]+))");
    bool afterTp = false;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (afterTp && std::regex_search(l, m, entry)) {
            std::string opt = m[1];
            entries.insert(std::regex_replace(opt, std::regex(R"(\\-)"), "-"));
        }
        afterTp = l == ".TP";
    }
    for (const std::string &opt : tableOptions(false))
        EXPECT_TRUE(entries.count(opt)) << opt << " has no entry in doc/tarvo.1";

    if (tu::haveTool("groff")) {
        tu::Run r = tu::run({"groff", "-man", "-ww", "-z", man});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << "groff warns about doc/tarvo.1";
    }
}

}  // namespace
