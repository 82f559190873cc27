// The command line: the option walk, help and version texts, the refused
// combinations and the exit statuses. Most rows need no readable picture: a
// missing file argument ends the run with "No such file", which shows that
// the options before it were accepted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo.h"
#include "testutil.h"

namespace drv {

// Runs the built tarvo like tu::tarvo, optionally with a limit on the size of
// files it may write (writes past it fail with EFBIG; SIGXFSZ is ignored) and,
// when the tests run as root, as the unprivileged user nobody so that file
// and directory permissions are enforced.
tu::Run tarvoLimited(const std::vector<std::string> &args, const std::string &cwd,
                     long fileSizeLimit, bool asNobody)
{
    // Both settings reach the started program through this struct, which is built anew for each
    // call, so a limit set for one run cannot carry over into the next.
    tu::Child child;
    child.fileSizeLimit = fileSizeLimit;
    child.asNobody = asNobody;
    return tu::tarvo(args, cwd, {}, child);
}

}  // namespace drv

namespace {

// The help text after its usage line, byte for byte, as recorded in
// tests/snapshot/help.txt; TARVO_SNAPSHOT_RECORD=1 records it anew from the
// program (after a change of an option's help entry), and the diff of that
// file shows what changed.
const std::string kUsagePath = std::string(TARVO_SOURCE_DIR) + "/tests/snapshot/help.txt";

std::string recordedUsage()
{
    std::ifstream in(kUsagePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string usageLine() { return "Usage: " + std::string(TARVO_BIN) + " [options] files\n"; }

std::string helpText()
{
    return "Tarvo is a program for manipulating settings and thumnails in Exif jpeg headers\n"
           "used by most Digital Cameras.  v2.8 the Tarvo developers, Nov 13 2007.\n"
           "Home page: see the README that comes with tarvo\n"
           "\n"
           + usageLine() + recordedUsage();
}

// Expected on standard error with status 1, both when there are no arguments at all and when the
// options have used them all up.
const std::string kNoFiles = "Error : No files to process.  Use -h for help\n";
// The answer to an option that needs a value but stands last. -model and -cmd do not give it: as
// the last argument they print the help instead.
const std::string kExtra = "Error : Extra argument required\n";
// The file name is part of the text, so a row that expects this must pass exactly "missing.jpg",
// and no file of that name may exist where the program runs.
const std::string kMissing = "Error : No such file\nin file 'missing.jpg'\n";

// Unlike the messages above, this one is expected on standard output, with status 255. The
// argument must be given as it is printed, with "?" in place of each control character, not as it
// was passed.
std::string notUnderstood(const std::string &arg)
{
    return "Argument '" + arg + "' not understood\nUse tarvo -h for list of arguments\n";
}

// The rows fill this by position: description, arguments, exit status, standard output, standard
// error. The last two are both strings, so swapping them still compiles and shows only as a
// failing row.
struct Row {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// Runs each row as a process of its own, so no option state passes from one row to the next. No
// working directory is given, so the rows must not depend on files they would have to create.
void runRows(const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        // Row arguments go to the program as a list, so "&i" or a blank inside an argument needs
        // no quoting here.
        tu::Run r = tu::tarvo(row.args);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the
        // description tells which row failed. Both streams are compared whole, so an unexpected
        // extra message fails the row as well.
        EXPECT_EQ(r.status, row.status) << row.what;
        EXPECT_EQ(r.out, row.out) << row.what;
        EXPECT_EQ(r.err, row.err) << row.what;
    }
}

}  // namespace

TEST(CliHelp, HelpAndVersionTexts)
{
    const char *record = getenv("TARVO_SNAPSHOT_RECORD");
    if (record && *record && *record != '0') {
        std::string out = tu::tarvo({"-h"}).out;
        size_t at = out.find(usageLine());
        ASSERT_NE(at, std::string::npos) << out;
        std::ofstream(kUsagePath, std::ios::binary | std::ios::trunc) << out.substr(at + usageLine().size());
    }
    std::string help = helpText();
    ASSERT_FALSE(recordedUsage().empty()) << "no help text recorded in " << kUsagePath;
    runRows({
        {"-h prints the help", {"-h"}, 1, help, ""},
        {"-h ends the walk at once", {"-v", "-h", "-zz", "a.jpg"}, 1, help, ""},
        {"-model as the last argument", {"-model"}, 1, help, ""},
        {"-cmd as the last argument", {"-q", "-cmd"}, 1, help, ""},
        {"-V", {"-V"}, 0, std::string("Tarvo version: 2.8   Compiled: ") + __DATE__ + "\n", ""},
        {"-V ends the walk before the files", {"-V", "missing.jpg"}, 0,
         std::string("Tarvo version: 2.8   Compiled: ") + __DATE__ + "\n", ""},
        {"--help is -h", {"--help"}, 1, help, ""},
        {"--help ends the walk", {"-v", "--help", "-zz", "a.jpg"}, 1, help, ""},
        {"--version is -V", {"--version", "missing.jpg"}, 0,
         std::string("Tarvo version: 2.8   Compiled: ") + __DATE__ + "\n", ""},
        {"--helpx is unknown", {"--helpx"}, 255, notUnderstood("--helpx"), ""},
    });
}

// The row test compares the program with kUsage and would still pass if both lost their trailing
// blanks. These literals guard against that, with each blank visible in front of its "\n".
TEST(CliHelp, HelpKeepsTheTwoTrailingBlanks)
{
    tu::Run r = tu::tarvo({"-h"});
    EXPECT_NE(r.out.find("a letter or digit is added to \n"), std::string::npos);
    EXPECT_NE(r.out.find("the free ImageMagick tool. \n"), std::string::npos);
    EXPECT_NE(r.out.find("'%03i'"), std::string::npos);   // printed, not used as a format
}

// Shows which options take the next argument as their value, and that they take it unseen. In "-cl
// -zz missing.jpg" the walk would stop with status 255 if "-zz" were read as an option; the "No
// such file" for missing.jpg proves that it was used up as the comment text.
TEST(CliWalk, MissingValuesAndFiles)
{
    runRows({
        {"no arguments", {}, 1, "", kNoFiles},
        {"only options", {"-v", "-c", "-q"}, 1, "", kNoFiles},
        {"-st last", {"-st"}, 1, "", kExtra},
        {"-te last", {"-dc", "-te"}, 1, "", kExtra},
        {"-cs last", {"-cs"}, 1, "", kExtra},
        {"-ci last", {"-ci"}, 1, "", kExtra},
        {"-cl last", {"-cl"}, 1, "", kExtra},
        {"-rt last", {"-rt"}, 1, "", kExtra},
        {"value taken, then no file", {"-st", "t.jpg"}, 1, "", kNoFiles},
        {"a value that looks like an option is taken", {"-cl", "-zz", "missing.jpg"}, 1, "", kMissing},
        {"-model takes the next argument whatever it is", {"-model", "-h", "missing.jpg"}, 1, "", kMissing},
        {"-cmd takes the next argument", {"-cmd", "-V", "missing.jpg"}, 1, "", kMissing},
    });
}

// Options match exactly and with their case, apart from those that accept a suffix, such as -n or
// -rgt. The first unknown argument ends the run with the message on standard output and nothing on
// standard error.
TEST(CliWalk, UnknownArguments)
{
    // In the terminal-safe row the argument holds two control bytes, ESC and BEL, and each is
    // expected as one "?", while the printable characters between them stay. The last row holds
    // the pair "-st &i", which is refused with status 1 elsewhere; getting 255 for "-zz" here
    // shows that combinations are tested only after the whole walk.
    runRows({
        {"lone dash", {"-"}, 255, notUnderstood("-"), ""},
        {"unknown", {"-x", "a.jpg"}, 255, notUnderstood("-x"), ""},
        {"options are case-sensitive", {"-DC", "a.jpg"}, 255, notUnderstood("-DC"), ""},
        {"exact options take no suffix", {"-dcx", "a.jpg"}, 255, notUnderstood("-dcx"), ""},
        {"-h with a suffix", {"-hx"}, 255, notUnderstood("-hx"), ""},
        {"-V with a suffix", {"-Vx"}, 255, notUnderstood("-Vx"), ""},
        {"-cmd with a suffix", {"-cmdx", "a"}, 255, notUnderstood("-cmdx"), ""},
        {"three dashes", {"---", "a.jpg"}, 255, notUnderstood("---"), ""},
        {"a file name taken for an option is quoted terminal-safe", {"-\x1b]0;T\x07.jpg"}, 255,
         notUnderstood("-?]0;T?.jpg"), ""},
        {"stops before checking combinations", {"-st", "&i", "-zz"}, 255, notUnderstood("-zz"), ""},
    });
}

// Once a file name has been seen, the rest are files too. The four arguments give one option, a
// file that is no JPEG, a missing file named "-v" and a good picture.
TEST(CliWalk, FileArgumentsEndTheOptions)
{
    tu::TempDir dir;
    tu::writeFile(dir / "x.jpg", fx::Bytes{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
    tu::writeFile(dir / "y.jpg", fx::tinyJpeg());
    // -v after a file name is a file name too.
    tu::Run r = tu::tarvo({"-c", "x.jpg", "-v", "y.jpg"}, dir.path);
    // One good file does not make up for two bad ones: the status stays 1 although y.jpg, the last
    // file, succeeds.
    EXPECT_EQ(r.status, 1);
    // The errors come in the order of the arguments, and neither of them stops the run, so y.jpg
    // is still listed on standard output.
    EXPECT_EQ(r.err, "Not JPEG: x.jpg\nError : No such file\nin file '-v'\n");
    EXPECT_EQ(r.out, "\"y.jpg\" 16x8\n");
}

// The missing file comes first on purpose: the good file after it must still be processed, and its
// success must not reset the exit status to 0.
TEST(CliWalk, MissingFileIsAnErrorOfItsOwn)
{
    tu::TempDir dir;
    tu::writeFile(dir / "b.jpg", fx::tinyJpeg());
    tu::Run r = tu::tarvo({"-c", "missing.jpg", "b.jpg"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"b.jpg\" 16x8\n");
    EXPECT_EQ(r.err, kMissing);
}

// "--" ends the options: every later argument is a file, also one that
// begins with "-" or is "--" itself.
TEST(CliWalk, DoubleDashEndsTheOptions)
{
    // The three pictures have different sizes, 16x8, 8x8 and 24x8, so each line of output can be
    // tied to its own file and not just to its name.
    tu::TempDir dir;
    tu::writeFile(dir / "-nice view.jpg", fx::tinyJpeg());
    tu::writeFile(dir / "--", fx::tinyJpeg(8, 8));
    tu::writeFile(dir / "DSC01234.jpg", fx::tinyJpeg(24, 8));
    // With nothing after it, "--" is not itself counted as a file, so the run ends as if no file
    // had been named.
    runRows({
        {"no files after --", {"-c", "--"}, 1, "", kNoFiles},
    });
    // Only the first "--" is used up as the end mark. The second one names the file created above,
    // which must appear between the other two.
    tu::Run r = tu::tarvo({"-c", "--", "-nice view.jpg", "--", "DSC01234.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"-nice view.jpg\" 16x8\n\"--\" 8x8\n\"DSC01234.jpg\" 24x8\n");
    // An option after -- is a (missing) file, never an option.
    r = tu::tarvo({"--", "-c", "DSC01234.jpg"}, dir.path);
    // "-c" is reported as a missing file, which gives status 1, yet the run goes on to the picture
    // after it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error : No such file\nin file '-c'\n");
    // The long "File name" line proves that "-c" had no effect as an option; with it the picture
    // would be listed in the short form, "DSC01234.jpg" 24x8.
    EXPECT_NE(r.out.find("File name    : DSC01234.jpg\n"), std::string::npos) << r.out;
}

TEST(CliWalk, FatalOptions)
{
    const std::string xfer =
        "Error : Error: Filter by model and/or applying command to files\n"
        "   invalid while transfering Exif headers\n";
    runRows({
        {"-a is refused", {"-a", "x.jpg"}, 1, "", "Error : Error: -a only supported in Windows version\n"},
        {"-rgt321 is too big", {"-rgt321", "x.jpg"}, 1, "", "Error : Specified thumbnail geometry too big!\n"},
        {"-rgt99999999999 is too big", {"-rgt99999999999", "x.jpg"}, 1, "",
         "Error : Specified thumbnail geometry too big!\n"},
        {"-rgt320 is accepted", {"-rgt320", "missing.jpg"}, 1, "", kMissing},
        {"-te with -model", {"-te", "src.jpg", "-model", "X", "x.jpg"}, 1, "", xfer},
        {"-te with -cmd", {"-cmd", "true", "-te", "&i.src", "x.jpg"}, 1, "", xfer},
        {"-te alone is accepted", {"-te", "src.jpg", "missing.jpg"}, 1, "", kMissing},
        // "tarvo -c *" beside a file named "-nice view.jpg": no rename.
        {"a rename pattern without a field", {"-c", "-nice view.jpg", "x.jpg"}, 1, "",
         "Error : Rename pattern has no date or name field\n"},
        {"-nf with only %%", {"-nf100%%", "x.jpg"}, 1, "", "Error : Rename pattern has no date or name field\n"},
        {"a day outside its month", {"-ts2010:02:30-10:00:00", "x.jpg"}, 1, "", "Error : Time specified is out of range\n"},
        {"fields outside their range", {"-ts2010:13:45-25:61:00", "x.jpg"}, 1, "",
         "Error : Time specified is out of range\n"},
    });
}

// These refusals are expected on standard output with status 1, while an accepted combination goes
// on to the missing file and reports that on standard error. The stream therefore tells the two
// outcomes apart although the status is the same.
TEST(CliWalk, RefusedCombinations)
{
    // Only a name that is exactly "&i" is refused. "./&i" and "&i.jpg" both pass, the first being
    // the way around the check that the message itself offers.
    const std::string amp =
        "Error: By specifying \"&i\" for the thumbail name, your original file\n"
        "       will be overwitten.  If this is what you really want,\n"
        "       specify  -st \"./&i\"  to override this check\n";
    const std::string regen = "Error: Cannot regen and save or insert thumbnail in same run\n";
    const std::string ce = "Error: Cannot use -ce option in combination with -cs or -ci\n";
    // A conflict with -st or -rt shows whether regeneration is on: -rgtabc, -rgt-5 and "-rgt 100"
    // leave it on, -rgt0 turns it off, also after an earlier -rgt. The last three rows break
    // several rules at once and expect one message each, which fixes the order of the checks: -st
    // &i, then regeneration, then -ce, then -te.
    runRows({
        {"-st &i", {"-st", "&i", "x.jpg"}, 1, amp, ""},
        {"-st ./&i is accepted", {"-st", "./&i", "missing.jpg"}, 1, "", kMissing},
        {"-st &i.jpg is accepted", {"-st", "&i.jpg", "missing.jpg"}, 1, "", kMissing},
        {"-rgt with -st", {"-rgt", "-st", "t.jpg", "x.jpg"}, 1, regen, ""},
        {"-rgt with -rt", {"-rt", "t.jpg", "-rgt", "x.jpg"}, 1, regen, ""},
        {"-rgtabc means 160", {"-rgtabc", "-st", "t.jpg", "x.jpg"}, 1, regen, ""},
        {"-rgt-5 is not refused", {"-rgt-5", "-st", "t.jpg", "x.jpg"}, 1, regen, ""},
        {"-rgt with blanks then a number", {"-rgt 100", "-st", "t.jpg", "x.jpg"}, 1, regen, ""},
        {"-rgt0 turns regeneration off", {"-rgt0", "-st", "t.jpg", "missing.jpg"}, 1, "", kMissing},
        {"-rgt then -rgt0: the later wins", {"-rgt", "-rgt0", "-st", "t", "missing.jpg"}, 1, "", kMissing},
        {"-ce with -cs", {"-ce", "-cs", "c.txt", "x.jpg"}, 1, ce, ""},
        {"-ce with -ci", {"-ci", "c.txt", "-ce", "x.jpg"}, 1, ce, ""},
        {"-ce with -cl is accepted", {"-ce", "-cl", "text", "missing.jpg"}, 1, "", kMissing},
        {"-st &i is checked first", {"-st", "&i", "-rgt", "-ce", "-cs", "c", "x.jpg"}, 1, amp, ""},
        {"regen before -ce", {"-rgt", "-rt", "t", "-ce", "-cs", "c", "x.jpg"}, 1, regen, ""},
        {"-ce before -te", {"-ce", "-cs", "c", "-te", "s", "-model", "m", "x.jpg"}, 1, ce, ""},
    });
}

// Which options mark the file as to be changed (or renamed, or retimed)
// shows in the refusal of a read-only file, which is tested before the file
// is read.
TEST(CliWalk, PrefixOptionsByReadOnlyRefusal)
{
    tu::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    tu::writeFile(dir / "ro.jpg", fx::tinyJpeg());
    chmod((dir / "ro.jpg").c_str(), 0444);
    const std::string skip = "Skipping readonly file 'ro.jpg'\n";
    struct Case {
        std::vector<std::string> args;
        bool refused;
    };
    const std::vector<Case> cases = {
        {{"-dc"}, true},
        {{"-purejpg"}, true},
        {{"-mkexif"}, true},
        {{"-cl", "x"}, true},
        {{"-n"}, true},
        {{"-nf"}, true},
        {{"-nfoo%Y"}, true},
        {{"-n%Y%m%d"}, true},
        {{"-nofinfox%Y"}, true},   // a rename pattern, not -nofinfo
        {{"-norotx%Y"}, true},     // likewise
        {{"-ft"}, true},
        {{"-dsft"}, true},
        {{"-dsftx"}, true},
        {{"-rgt0"}, true},
        {{"-rgtabc"}, true},
        {{"-norot"}, true},
        {{"-autorot"}, true},
        {{"-cmd", "true"}, true},
        {{"-te", "src.jpg"}, true},
        {{"-dt"}, true},
        {{"-rt", "t.jpg"}, true},
        {{"-st", "t.jpg"}, false},
        {{"-cs", "c.txt"}, false},
        {{"-nofinfo"}, false},
        {{"-c"}, false},
        {{"-v"}, false},
        {{"-exonly", "-orp", "-orl", "-se", "-q", "-exifmap"}, false},
        {{"-model", "X"}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("ro.jpg");
        tu::Run r = drv::tarvoLimited(args, dir.path, -1, true);
        std::string what = c.args[0];
        if (c.refused) {
            EXPECT_EQ(r.out, skip) << what;
            EXPECT_EQ(r.err, "") << what;
            EXPECT_EQ(r.status, 1) << what;
        } else {
            EXPECT_EQ(r.out.find("Skipping"), std::string::npos) << what;
        }
    }
    EXPECT_EQ(tu::readFile(dir / "ro.jpg"), fx::tinyJpeg());
}

// The option table and the help table describe the same options: each
// option has exactly one help entry, which begins with its name, and no
// entry names an option that is not in the table.
TEST(CliTable, EveryOptionHasItsHelpEntry)
{
    std::map<std::string, int> entries;
    for (size_t i = 0; i < HelpCount; i++) {
        const HelpEntry &e = HelpTable[i];
        std::string text = e.Text;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << text;
        if (!e.Option) {
            // A heading: no line of it introduces an option.
            EXPECT_EQ(("\n" + text).find("\n  -"), std::string::npos) << text;
            continue;
        }
        entries[e.Option]++;
        std::string head = std::string("  ") + e.Option;
        ASSERT_EQ(text.compare(0, head.size(), head), 0) << e.Option << ": " << text;
        EXPECT_EQ(std::string(" [<\n").find(text[head.size()]) != std::string::npos, true) << text;
        EXPECT_TRUE(FindOption(e.Option)) << e.Option << " has a help entry but no row";
    }
    for (size_t i = 0; i < OptionCount; i++) {
        const OptionRow &row = OptionTable[i];
        EXPECT_EQ(entries[row.Name], 1) << row.Name << " needs one entry in the help table";
        if (row.Alias) {
            EXPECT_EQ(entries.count(row.Alias), 0u) << row.Alias;
        }
    }
}

// Every row can be reached: no earlier prefix row takes its name, its alias
// or its longer forms.
TEST(CliTable, EveryRowTakesItsOwnName)
{
    std::set<std::string> names;
    for (size_t i = 0; i < OptionCount; i++) {
        const OptionRow &row = OptionTable[i];
        EXPECT_TRUE(names.insert(row.Name).second) << row.Name << " twice";
        EXPECT_EQ(FindOption(row.Name), &row) << row.Name;
        if (row.Alias) {
            EXPECT_EQ(FindOption(row.Alias), &row) << row.Alias;
        }
        if (row.Form == OptionPrefix) {
            EXPECT_EQ(FindOption((std::string(row.Name) + "5").c_str()), &row) << row.Name;
        }
        EXPECT_EQ(row.Name[0], '-');
        EXPECT_NE(row.Take, nullptr) << row.Name;
    }
    EXPECT_EQ(FindOption("-zz"), nullptr);
    EXPECT_EQ(FindOption("-"), nullptr);
}

// What each row says of the run shows at the command line: an option that
// may change the file refuses a read-only one before it is read, and an
// option that is neither an edit nor a read action leaves the report on.
TEST(CliTable, ReadOnlyAndActionColumnsByTheRun)
{
    // A value the option accepts, for each option that takes one.
    const std::map<std::string, std::string> values = {
        {"-te", "src.jpg"}, {"-cs", "c.txt"}, {"-ci", "c.txt"}, {"-cl", "text"},  {"-st", "t.jpg"},
        {"-rt", "t.jpg"},   {"-rgt", "100"},  {"-nf", "%Y"},    {"-n", "%Y%m"},   {"-ta", "+1"},
        {"-da", "2005:01:01-2004:01:01"},     {"-dsft", ""},    {"-ds", "2005"},  {"-tz", "+09:00"},
        {"-ts", "2005:01:01-10:00:00"},       {"-model", ""},   {"-cmd", "true"},
    };
    // Options that end the run before any file, and filters that the
    // picture (16x8, no Exif) does not pass.
    const std::set<std::string> ending = {"-h", "-V", "-a"};
    const std::set<std::string> filtered = {"-exonly", "-orp"};
    tu::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    tu::writeFile(dir / "ro.jpg", fx::tinyJpeg());
    chmod((dir / "ro.jpg").c_str(), 0444);
    for (size_t i = 0; i < OptionCount; i++) {
        const OptionRow &row = OptionTable[i];
        if (ending.count(row.Name)) continue;
        std::vector<std::string> args = {row.Name};
        if (row.Form != OptionExact) {
            auto v = values.find(row.Name);
            if (v == values.end()) {
                ADD_FAILURE() << row.Name << " needs a sample value in this test";
                continue;
            }
            if (row.Form == OptionPrefix) args[0] += v->second;
            else args.push_back(v->second);
        }
        args.push_back("ro.jpg");
        tu::Run r = drv::tarvoLimited(args, dir.path, -1, true);
        bool refused = r.out == "Skipping readonly file 'ro.jpg'\n";
        EXPECT_EQ(refused, !row.ReadOnly) << row.Name << ": " << r.out << r.err;
        bool report = r.out.find("16 x 8") != std::string::npos || r.out.find("16x8") != std::string::npos ||
                      r.out.find("\"ro.jpg\"") != std::string::npos;
        if (row.ReadOnly && !filtered.count(row.Name)) {
            EXPECT_EQ(report, row.Action == ActionNone) << row.Name << ": " << r.out << r.err;
        }
    }
    EXPECT_EQ(tu::readFile(dir / "ro.jpg"), fx::tinyJpeg());
}

// The file arguments come back as records that tell a name after "--"
// from one after the first file name.
TEST(CliTable, FileArgumentsAsRecords)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;
        int firstIndex, afterEnd;
    };
    const std::vector<Case> cases = {
        {{"-c", "--", "-", "a.jpg"}, {"-", "a.jpg"}, 3, 1},
        {{"-c", "a.jpg", "-"}, {"a.jpg", "-"}, 2, 0},
        {{"-st", "-", "--", "--"}, {"--"}, 4, 1},
        {{"-q", "--"}, {}, 0, 1},
        {{"-q"}, {}, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"tarvo"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        std::vector<FileArgument> files = TakeOptions(int(words.size()), argv.data());
        ResetOptions();
        ASSERT_EQ(files.size(), c.names.size()) << c.args[0];
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(files[i].Name, c.names[i]);
            EXPECT_EQ(files[i].Index, c.firstIndex + int(i));
            EXPECT_EQ(files[i].AfterOptionsEnd, c.afterEnd);
        }
    }
}

// The fatal-error reporter cleans up after the steps that registered
// temporary files.
TEST(CliFatal, RemovesRegisteredTemporaryFiles)
{
    tu::TempDir dir;
    const std::string a = dir / "a.tmp", b = dir / "b.tmp", kept = dir / "kept.tmp";
    tu::writeText(a, "a");
    tu::writeText(b, "b");
    tu::writeText(kept, "k");
    EXPECT_EXIT(
        {
            RegisterTempFile(a.c_str());
            RegisterTempFile(kept.c_str());
            RegisterTempFile(b.c_str());
            ReleaseTempFile(kept.c_str());   // removed now and forgotten
            tu::writeText(kept, "made again");
            ErrFatal("boom");
        },
        ::testing::ExitedWithCode(1), "Error : boom");
    EXPECT_FALSE(tu::exists(a));
    EXPECT_FALSE(tu::exists(b));
    EXPECT_TRUE(tu::exists(kept));
    // A name that is not listed (any more) is never removed.
    ReleaseTempFile(kept.c_str());
    EXPECT_TRUE(tu::exists(kept));
}
