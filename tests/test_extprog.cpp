// Outside programs: user commands, the comment editor, lossless rotation and
// the orientation reset.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "exif.h"
#include "jpgfile.h"
#include "tarvo.h"
#include "testutil.h"

namespace {

// Names that would run "touch PWNED" (or break the argument apart) if they
// reached the shell unquoted.
const std::vector<std::string> &hostileNames()
{
    // Built on the first call and handed out by reference afterwards. The tests lean on its shape:
    // every entry ends in ".jpg", none holds a slash, so each can be created straight inside the
    // test directory, and the first entry is a plain name that EditCommentWithHostileNames picks
    // by index. A new entry has to keep these points.
    static const std::vector<std::string> names = {
        "plain name.jpg",
        "it's.jpg",
        "\"dq\".jpg",
        "$(touch PWNED).jpg",
        "`touch PWNED`.jpg",
        "x;touch PWNED;.jpg",
        "x&touch PWNED&.jpg",
        "x|touch PWNED|.jpg",
        "'$(touch PWNED)'.jpg",
        "new\ntouch PWNED\n.jpg",
        "back\\slash.jpg",
        "-lead.jpg",
        "*.jpg",
    };
    return names;
}

// Runs the body with the working directory changed to dir.
struct InDir {
    // An empty string here means that the old directory is unknown; the destructor then makes no
    // attempt to go back.
    char old[PATH_MAX];
    explicit InDir(const std::string &dir)
    {
        if (!getcwd(old, sizeof old)) old[0] = 0;
        // ADD_FAILURE records the failure and carries on. The ASSERT macros cannot be used here,
        // since they return from the function and a constructor does not allow that.
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    }
    // An InDir is a local of the test body, so it ends before the fixture's members do. The
    // process has therefore left the temporary directory by the time the fixture's TempDir is
    // destroyed.
    ~InDir()
    {
        if (old[0] && chdir(old) != 0) ADD_FAILURE() << "chdir back";
    }
};

// Splits at terminators, not separators: "a\0b\0" gives {a, b}, while the tail of "a\0b" after the
// last NUL is dropped, and empty input gives an empty list. This suits logs written with printf
// '%s\0', which ends each word with a NUL. No argument can contain a NUL, so a name with a newline
// in it still comes back as one word.
std::vector<std::string> splitNul(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == 0) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string text(const fx::Bytes &b) { return std::string(b.begin(), b.end()); }

// The form in which the program is expected to pass a name on: "-lead.jpg" becomes "./-lead.jpg",
// so that the command cannot read it as an option. Other names stay as they are.
std::string argName(const std::string &name) { return name[0] == '-' ? "./" + name : name; }

// The mode is set after the file exists and by chmod, which the umask does not alter, so the
// script can be run whatever umask the tests were started with.
void makeExecutable(const std::string &path, const std::string &script)
{
    tu::writeText(path, script);
    chmod(path.c_str(), 0755);
}

// Plain byte search, used where a whole segment must survive unchanged inside a larger file. It
// compares the bytes themselves, so it also notices changes that a tag reader would not report.
bool contains(const fx::Bytes &hay, const fx::Bytes &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

//--------------------------------------------------------------------------
// DoCommand, in this process.

class ExtCommand : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each test gets a TempDir of its own and
    // can compare complete directory listings.
    tu::TempDir dir;
    void SetUp() override { ResetBase(); }
    void TearDown() override { ResetBase(); }
};

// The output file of "&o": a new file beside the picture, ".NAME.tarvo-"
// and six characters, then the picture's extension.
bool isOutputNameFor(const std::string &out, const std::string &name, const std::string &ext)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which leaves dirPart empty. For
    // "sub.d/pic.tif" the expected start is "sub.d/.pic.tif.tarvo-", then six characters that are
    // not looked at, then ".tif". The length is compared first, because it ensures that out.size()
    // - ext.size() below cannot wrap around.
    std::string dirPart = name.substr(0, name.rfind('/') + 1);
    std::string head = dirPart + "." + name.substr(dirPart.size()) + ".tarvo-";
    return out.size() == head.size() + 6 + ext.size() && out.compare(0, head.size(), head) == 0 &&
           out.compare(out.size() - ext.size(), ext.size(), ext) == 0;
}

TEST_F(ExtCommand, EveryNameIsOneLiteralArgument)
{
    // The names given to DoCommand are relative, and so are args.log and PWNED in the commands.
    // Everything therefore has to happen inside the test directory, or the checks below would look
    // in the wrong place.
    InDir in(dir.path);
    // printf is the shell's own: it shows exactly the words the shell made.
    ApplyCommand = "printf '%s\\0' &i &o > args.log; cp &i &o";
    for (const std::string &name : hostileNames()) {
        SCOPED_TRACE(name);
        tu::writeText(dir / name, "picture");
        char out[PATH_MAX];
        // The result tells the caller where the new picture is: 1 when the command used "&o" and
        // out names the file, 0 when the command worked on the input itself, as the next test
        // checks for both.
        EXPECT_EQ(DoCommand(name.c_str(), 0, out), 1);
        EXPECT_TRUE(isOutputNameFor(out, name, ".jpg")) << out;
        // The log must hold two words and no more. A name that the shell had split, expanded or
        // run would give another count or other text. For "-lead.jpg" the first word is
        // "./-lead.jpg", while the output name already begins with a dot and needs no prefix.
        EXPECT_EQ(splitNul(text(tu::readFile(dir / "args.log"))),
                  (std::vector<std::string>{argName(name), out}));
        EXPECT_EQ(text(tu::readFile(dir / name)), "picture");
        EXPECT_EQ(text(tu::readFile(dir / out)), "picture") << "the caller takes the output from here";
        EXPECT_FALSE(tu::exists(dir / "PWNED"));
        // Removes the output file, as OutputIsANewFileNeverAnOldOne checks, so that the next name
        // starts with a clean directory.
        ReleaseTempFile(out);
        unlink((dir / name).c_str());
    }
}

TEST_F(ExtCommand, OutputNameAndPlaceholders)
{
    InDir in(dir.path);
    // A null log marks a command that uses "&o": the log must then equal the output name that
    // DoCommand reports, and ext is the ending that name should carry. With a log text there is no
    // output file and ext is not used.
    struct Case {
        const char *name, *command, *log, *ext;
    } cases[] = {
        {"IMG_0001.JPG", "printf %s &o > args.log; cp &i &o", nullptr, ".JPG"},
        {"x.jpt", "printf %s &o > args.log; cp &i &o", nullptr, ".jpt"},
        {"t", "printf %s &o > args.log; cp &i &o", nullptr, ""},
        {".hidden", "printf %s &o > args.log; cp &i &o", nullptr, ""},
        {"sub.d/pic.tif", "printf %s &o > args.log; cp &i &o", nullptr, ".tif"},
        // "&" before anything else stays; "&&i" is no placeholder.
        {"a.jpg", "printf '%s|' '&x' '&&i' 'a&' > args.log", "&x|&&i|a&|", nullptr},
        {"a.jpg", "printf '%s|' &i \"<&i>\" '[&i]' > args.log", "a.jpg|<a.jpg>|[a.jpg]|", nullptr},
        {"a.jpg", "printf '%s' '&I&O&' > args.log", "&I&O&", nullptr},
    };
    mkdir((dir / "sub.d").c_str(), 0755);
    // The names cover how the ending is chosen: "t" has none, and the leading dot of ".hidden"
    // does not start one, so its output is "..hidden.tarvo-" and six characters. The later rows
    // cover where "&i" counts: inside single or double quotes and glued to other text it is
    // replaced, so "<&i>" becomes "<a.jpg>", but "&&i" and the capital "&I" stay as typed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        tu::writeText(dir / c.name, "picture");
        ApplyCommand = c.command;
        char out[PATH_MAX] = "";
        int inSide = DoCommand(c.name, 0, out);
        std::string log = text(tu::readFile(dir / "args.log"));
        if (c.log) {
            EXPECT_EQ(inSide, 0);
            EXPECT_EQ(log, c.log);
        } else {
            EXPECT_EQ(inSide, 1);
            // printf %s adds no newline, so the log can be compared with the output name directly.
            EXPECT_EQ(log, out);
            EXPECT_TRUE(isOutputNameFor(out, c.name, c.ext)) << out;
            ReleaseTempFile(out);
        }
        EXPECT_EQ(text(tu::readFile(dir / c.name)), "picture");
        unlink((dir / c.name).c_str());
    }
}

TEST_F(ExtCommand, ShowPrintsTheCommandLine)
{
    InDir in(dir.path);
    tu::writeText(dir / "it's.jpg", "picture");
    ApplyCommand = "cp &i &o";
    char out1[PATH_MAX], out2[PATH_MAX];
    // Both runs fall inside one capture, and the comparison below is for the whole text. It proves
    // at once that a second argument of 1 prints the line and that 0 prints nothing.
    testing::internal::CaptureStdout();
    DoCommand("it's.jpg", 1, out1);
    DoCommand("it's.jpg", 0, out2);
    std::string quoted = out1;
    // Builds the shell's form of the output name. A single quote cannot stand inside single
    // quotes, so it is written as close, escaped quote, reopen: it's turns into it'\''s. One
    // replacement is enough because the name has one quote.
    quoted.replace(quoted.find('\''), 1, "'\\''");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cmd:cp 'it'\\''s.jpg' '" + quoted + "'\n");
    EXPECT_STRNE(out1, out2) << "every run gets a new output file";
    ReleaseTempFile(out1);
    ReleaseTempFile(out2);
}

// The output file is new: existing files of the old fixed output name, or
// a symlink there, are neither used nor touched.
TEST_F(ExtCommand, OutputIsANewFileNeverAnOldOne)
{
    InDir in(dir.path);
    tu::writeText(dir / "a.jpg", "old");
    tu::writeText(dir / "a.jpt", "someone's file");
    tu::writeText(dir / "victim", "victim");
    // The link's name holds the six X's literally. If the output were opened under the unfilled
    // pattern, "new" would be written through the link into victim, which is checked below.
    ASSERT_EQ(symlink("victim", (dir / ".a.jpg.tarvo-XXXXXX.jpg").c_str()), 0);
    ApplyCommand = "printf new > &o";
    char out[PATH_MAX];
    EXPECT_EQ(DoCommand("a.jpg", 0, out), 1);
    EXPECT_EQ(text(tu::readFile(dir / out)), "new");
    EXPECT_EQ(text(tu::readFile(dir / "a.jpg")), "old");
    EXPECT_EQ(text(tu::readFile(dir / "a.jpt")), "someone's file");
    EXPECT_EQ(text(tu::readFile(dir / "victim")), "victim");
    ReleaseTempFile(out);
    // After the release the name must be gone from the disk, which is what the other tests count
    // on when they call ReleaseTempFile between rounds.
    EXPECT_FALSE(tu::exists(dir / out));
}

using ExtCommandDeathTest = ExtCommand;

// EXPECT_EXIT runs its statement in a child process, so the exit ends the child and the test goes
// on. What the child does to the directory can be seen here afterwards, but changes to its
// variables cannot. The message is matched as a pattern within the child's stderr.
TEST_F(ExtCommandDeathTest, FailuresAreFatalAndKeepTheFile)
{
    InDir in(dir.path);
    struct Case {
        const char *command, *name, *message;
    } cases[] = {
        {"exit 3", "a.jpg", "Error : Problem executing specified command\n"},
        {"false &i", "a.jpg", "Error : Problem executing specified command\n"},
        {"false &i &o", "a.jpg", "Error : Problem executing specified command\n"},
        {"true &i &o", "a.jpg", "Error : specified command did not produce expected output file\n"},
        // A file left from before does not pass for the output.
        {"true &o", "stale.jpg", "Error : specified command did not produce expected output file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        tu::writeText(dir / c.name, "picture");
        std::string out = c.name;
        // Swaps the last letter for a "t", so "stale.jpg" gets the neighbour "stale.jpt". That
        // file must neither count as the command's output nor be changed.
        out.back() = 't';
        tu::writeText(dir / out, "stale output");
        ApplyCommand = c.command;
        char outName[PATH_MAX];
        EXPECT_EXIT(DoCommand(c.name, 0, outName), testing::ExitedWithCode(1), c.message);
        EXPECT_EQ(text(tu::readFile(dir / c.name)), "picture");
        EXPECT_EQ(text(tu::readFile(dir / out)), "stale output");
        // Nothing but the two files: the output file went with the error.
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.path.c_str())) {
            while (dirent *e = readdir(d)) {
                // The listing includes names with a leading dot, apart from "." and "..". This
                // matters because the output file's own name begins with a dot and would go
                // unnoticed otherwise.
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        // The expected pair is already in sorted order, as "a.jpg" comes before "a.jpt". A case
        // with a name that sorts after its neighbour would need its expected list sorted too.
        EXPECT_EQ(names, (std::vector<std::string>{c.name, out}));
        unlink((dir / out).c_str());
        unlink((dir / c.name).c_str());
    }
}

TEST_F(ExtCommandDeathTest, TooLongIsRefusedBeforeAnythingRuns)
{
    InDir in(dir.path);
    // Names are taken as long as a path may be; they need not exist here.
    std::string longest(PATH_MAX - 1, 'n');
    // PATH_MAX counts the ending NUL, so PATH_MAX - 1 characters is the longest name that fits and
    // this one is a single character over.
    std::string tooLong(PATH_MAX, 'n');
    // One dash and PATH_MAX - 3 letters make PATH_MAX - 2 characters, which would fit by
    // themselves. The "./" put in front brings them to PATH_MAX, so the check has to look at the
    // name after the prefix is added.
    std::string dash = "-" + std::string(PATH_MAX - 3, 'n');   // with "./" too long
    // Each command starts with "touch PWNED", which the shell would carry out first. The presence
    // of PWNED therefore tells whether a shell was started at all, whatever became of the rest of
    // the line.
    std::string longCommand = "touch PWNED; true " + std::string(32760, 'x') + " &i";
    struct Case {
        std::string name, command, message;
        bool ok;
    } cases[] = {
        {longest, "touch PWNED; true &i", "", true},
        {tooLong, "touch PWNED; true &i", "File name too long for command", false},
        {dash, "touch PWNED; true &i", "File name too long for command", false},
        {"a.jpg", longCommand, "Command line too long", false},
        // Quoting makes the line longer than the name itself.
        {std::string(4000, '\'') + ".jpg", "touch PWNED; true &i &i &i", "Command line too long", false},
    };
    // In the last case the name has 4004 characters, but each of its 4000 quotes takes four
    // characters once quoted. That is about 16000 for one "&i" and over 48000 for three, so the
    // length has to be checked on the finished line, not on the name.
    for (const Case &c : cases) {
        // The trace is cut short because these names and commands run to thousands of characters.
        SCOPED_TRACE(c.name.substr(0, 20) + " / " + c.command.substr(0, 40));
        ApplyCommand = c.command.c_str();
        char out[PATH_MAX];
        if (c.ok) {
            // "true" ignores its argument, so a name with no file behind it is enough to show that
            // the longest accepted name reaches the shell.
            DoCommand(c.name.c_str(), 0, out);
            EXPECT_TRUE(tu::exists(dir / "PWNED"));
            unlink((dir / "PWNED").c_str());
        } else {
            EXPECT_EXIT(DoCommand(c.name.c_str(), 0, out), testing::ExitedWithCode(1), c.message);
            EXPECT_FALSE(tu::exists(dir / "PWNED"));
        }
    }
}

//--------------------------------------------------------------------------
// FileEditComment, in this process.

class ExtEditor : public ::testing::Test {
protected:
    tu::TempDir dir;
    // The comment file as the caller makes it: new, registered, open.
    static int newFile(const std::string &name)
    {
        // O_EXCL makes the open fail if a file of that name is left from an earlier round, so a
        // missed cleanup shows up here. O_CLOEXEC keeps the descriptor from being inherited by the
        // editor. Registering the name is part of the state that FileEditComment is called in, and
        // the failure tests check that the file is gone after a fatal exit.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        RegisterTempFile(name.c_str());
        return fd;
    }
    std::string savedEditor, savedPath;
    // Keeps an unset EDITOR apart from one set to an empty string. Both leave savedEditor empty,
    // and TearDown has to unset the first but restore the second.
    bool hadEditor = false;
    void SetUp() override
    {
        const char *e = getenv("EDITOR");
        hadEditor = e != nullptr;
        // The value is copied at once, since the pointer from getenv may no longer hold once
        // setenv changes the variable.
        if (e) savedEditor = e;
        savedPath = getenv("PATH") ? getenv("PATH") : "";
        // The editor records its arguments and what it was given, then
        // writes the text of $NEWTEXT (a file) in place of the comment.
        makeExecutable(dir / "ed.sh",
                       "#!/bin/sh\n"
                       "printf '%s\\0' \"$@\" > \"$EDLOG\"\n"
                       "cat \"$1\" > \"$EDLOG.in\"\n"
                       "cat \"$NEWTEXT\" > \"$1\"\n");
        // The script learns its paths from the environment, because its command line should hold
        // nothing but the comment file and is itself being checked. EDLOG receives the arguments,
        // EDLOG with ".in" added receives the text the editor was given, and NEWTEXT is what it
        // writes back.
        setenv("EDLOG", (dir / "ed.log").c_str(), 1);
        setenv("NEWTEXT", (dir / "new.txt").c_str(), 1);
        setenv("EDITOR", (dir / "ed.sh").c_str(), 1);
    }
    // The environment belongs to the whole test process, so whatever SetUp or a test changed has
    // to be put back, or later tests and the programs they start would inherit it.
    void TearDown() override
    {
        if (hadEditor) setenv("EDITOR", savedEditor.c_str(), 1);
        else unsetenv("EDITOR");
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("EDLOG");
        unsetenv("NEWTEXT");
    }
};

TEST_F(ExtEditor, RoundTripWithHostileNames)
{
    InDir in(dir.path);
    tu::writeText(dir / "new.txt", "edited comment\n");
    for (const std::string &base : hostileNames()) {
        std::string name = base + ".txt";
        SCOPED_TRACE(name);
        char buf[1000];
        // The text is given by length, with no NUL after it, and the result is likewise read back
        // as n bytes. Neither side may treat buf as a C string.
        memcpy(buf, "old text", 8);
        int n = FileEditComment(name.c_str(), newFile(name), buf, 8);
        EXPECT_EQ(std::string(buf, size_t(n)), "edited comment\n");
        // The script opens its log with ">", so the log describes this round's run and not the
        // earlier ones.
        EXPECT_EQ(splitNul(text(tu::readFile(dir / "ed.log"))),
                  std::vector<std::string>{argName(name)});
        EXPECT_EQ(text(tu::readFile(dir / "ed.log.in")), "old text");
        EXPECT_FALSE(tu::exists(dir / name)) << "temporary file left behind";
        EXPECT_FALSE(tu::exists(dir / "PWNED"));
    }
}

TEST_F(ExtEditor, LongTextIsCutAndBinaryKept)
{
    InDir in(dir.path);
    // The NUL in the first byte would make the text look empty to string functions, and the E at
    // index 998 marks a place close to the cut. Both have to come back in position, which shows
    // that the text is carried as bytes.
    std::string big(1500, 'x');
    big[0] = '\0';
    big[998] = 'E';
    tu::writeText(dir / "new.txt", big);
    // One element more than the 1000 bytes that are expected back from the 1500 byte text.
    char buf[1001];
    // One byte more than a comment keeps: the caller tells a longer text.
    int n = FileEditComment("a.jpg.txt", newFile("a.jpg.txt"), buf, 0);
    // Fatal on a mismatch, because the next line reads 1000 bytes from buf and would otherwise
    // look at bytes that were never filled in.
    ASSERT_EQ(n, 1000);
    EXPECT_EQ(std::string(buf, 1000), big.substr(0, 1000));
    EXPECT_EQ(text(tu::readFile(dir / "ed.log.in")), "");
}

TEST_F(ExtEditor, DefaultEditorIsVi)
{
    InDir in(dir.path);
    mkdir((dir / "bin").c_str(), 0755);
    makeExecutable(dir / "bin/vi", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$EDLOG\"\n");
    setenv("PATH", (dir.path + "/bin:" + savedPath).c_str(), 1);
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "EDITOR empty" : "EDITOR unset");
        if (empty) setenv("EDITOR", "", 1);
        else unsetenv("EDITOR");
        // An empty EDITOR must not make the shell run the comment file.
        char buf[1000] = "touch PWNED";
        // This vi records its argument and leaves the file alone, so the 11 characters of "touch
        // PWNED" must come back unchanged. The name begins with a dash, so the "./" form is
        // checked on the default editor too.
        int n = FileEditComment("-c.txt", newFile("-c.txt"), buf, 11);
        EXPECT_EQ(std::string(buf, size_t(n)), "touch PWNED");
        EXPECT_EQ(splitNul(text(tu::readFile(dir / "ed.log"))), std::vector<std::string>{"./-c.txt"});
        EXPECT_FALSE(tu::exists(dir / "PWNED"));
    }
}

using ExtEditorDeathTest = ExtEditor;

TEST_F(ExtEditorDeathTest, Failures)
{
    // newFile is part of each EXPECT_EXIT statement below and so runs in the child: the child
    // registers the file and has to clean it up on its way out. Every statement creates the same
    // name anew with O_EXCL, so it must be gone from the disk before the next one starts.
    InDir in(dir.path);
    char buf[1000] = "text";
    // An editor that ran and failed ends the file (outside the file loop:
    // the process, with status 1); one that cannot start ends the run.
    setenv("EDITOR", "false", 1);
    EXPECT_EXIT(FileEditComment("a.jpg.txt", newFile("a.jpg.txt"), buf, 4), testing::ExitedWithCode(1),
                "Editor failed to launch: ");
    EXPECT_FALSE(tu::exists(dir / "a.jpg.txt"));
    setenv("EDITOR", "/nonexistent/editor", 1);
    EXPECT_EXIT(FileEditComment("a.jpg.txt", newFile("a.jpg.txt"), buf, 4), testing::ExitedWithCode(255),
                "Editor failed to launch: ");
    EXPECT_FALSE(tu::exists(dir / "a.jpg.txt"));

    // This editor succeeds but deletes the file it was given. A zero status is therefore not
    // enough, and the file has to be opened again for the edited text.
    setenv("EDITOR", "rm", 1);
    EXPECT_EXIT(FileEditComment("a.jpg.txt", newFile("a.jpg.txt"), buf, 4), testing::ExitedWithCode(1),
                "Error : could not open temp file for read\n");
    // Clears the name in case anything is left there, since the next newFile with this name would
    // fail on an existing file.
    unlink((dir / "a.jpg.txt").c_str());

    // The editor put a symlink in the file's place: it is not followed.
    tu::writeText(dir / "secret", "secret");
    // EDITOR is command text for the shell, not just a program name, so it can define a function
    // and end by calling it with the comment file as argument. Following the link would bring the
    // text of the file "secret" back as the comment.
    setenv("EDITOR", "f() { rm \"$1\"; ln -s secret \"$1\"; }; f", 1);
    EXPECT_EXIT(FileEditComment("a.jpg.txt", newFile("a.jpg.txt"), buf, 4), testing::ExitedWithCode(1),
                "Error : could not open temp file for read\n");
    unlink((dir / "a.jpg.txt").c_str());

    // The leading "touch PWNED" shows whether the over-long command was started; it has to be
    // refused before that.
    std::string longEditor = "touch PWNED; true " + std::string(2 * PATH_MAX + 1000, 'x');
    setenv("EDITOR", longEditor.c_str(), 1);
    EXPECT_EXIT(FileEditComment("a.jpg.txt", newFile("a.jpg.txt"), buf, 4), testing::ExitedWithCode(1),
                "Error : Editor command too long\n");
    EXPECT_FALSE(tu::exists(dir / "PWNED"));
    unlink((dir / "a.jpg.txt").c_str());
}

//--------------------------------------------------------------------------
// ClearOrientation on a hand-made Exif section.

class ExtOrientation : public ::testing::Test {
protected:
    // The 64 byte block that stands for an Exif section. Bytes 0 and 1 hold its length, high byte
    // first, and the rest is filled with 0xEE so that a stray write stands out. The tests refill
    // from byte 2 on and leave the length in place.
    unsigned char *data = nullptr;
    void SetUp() override
    {
        ResetJpgfile();
        ResetExif();
        data = static_cast<unsigned char *>(malloc(64));
        memset(data, 0xEE, 64);
        data[0] = 0;
        data[1] = 64;
        JpegSection *s = CreateSection(M_EXIF, data, 64);
        ASSERT_NE(s, nullptr);
        // The recorded positions belong to one particular block, known by its data pointer.
        // ExifPosSection has to find the section that holds this pointer, which the next line
        // confirms before any test relies on it.
        ExifPosOwner = data;
        ASSERT_EQ(ExifPosSection(), s);
        NumOrientations = 0;
    }
    void TearDown() override
    {
        // The fixture does not free data itself, as the block was handed to CreateSection and is
        // cleared along with the sections.
        DiscardData();
        ResetExif();
    }
};

TEST_F(ExtOrientation, WritesOneInTheBlocksFormatAndOrder)
{
    struct Case {
        int format, motorola;
        std::vector<int> bytes;
    } cases[] = {
        {FMT_BYTE, 1, {0x01}},
        {FMT_SBYTE, 0, {0x01}},
        {FMT_USHORT, 1, {0x00, 0x01}},
        {FMT_USHORT, 0, {0x01, 0x00}},
        {FMT_ULONG, 1, {0x00, 0x00, 0x00, 0x01}},
        {FMT_ULONG, 0, {0x01, 0x00, 0x00, 0x00}},
        {FMT_SLONG, 1, {0x00, 0x00, 0x00, 0x01}},
        {FMT_SLONG, 0, {0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " motorola " << c.motorola);
        memset(data + 2, 0xEE, 62);
        ExifPosMotorola = c.motorola;
        // Set to the opposite of the block's own order on purpose. A ClearOrientation that went by
        // MotorolaOrder would write a short as 01 00 where 00 01 is expected, so this shows that
        // it goes by ExifPosMotorola.
        MotorolaOrder = !c.motorola;   // left over from another block
        ImageInfo.Orientation = 6;
        NumOrientations = 2;
        // Positions count from byte 8 of the block, hence the "- 8": 12 stands for data[20]. The
        // second value is placed to end on the last byte; for a short that is 64 - 8 - 2 = 54,
        // which is data[62] and data[63].
        OrientationPos[0] = 20 - 8;
        OrientationPos[1] = int(64 - 8 - c.bytes.size());   // last bytes of the block
        OrientationNumFormat[0] = OrientationNumFormat[1] = c.format;
        const char *name = ClearOrientation();
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "rotate 90");
        // ClearOrientation changes the bytes of the block and names the turn that was needed, but
        // the value in ImageInfo keeps the orientation as it was read.
        EXPECT_EQ(ImageInfo.Orientation, 6);
        for (unsigned char *p : {data + 20, data + 64 - c.bytes.size()}) {
            std::vector<int> got(p, p + c.bytes.size());
            EXPECT_EQ(got, c.bytes);
        }
        // The bytes on either side of the first value must still be filler, which catches a write
        // that is wider than the format.
        EXPECT_EQ(data[19], 0xEE);
        EXPECT_EQ(data[20 + c.bytes.size()], 0xEE);
    }
}

TEST_F(ExtOrientation, RefusesWhatItCannotReset)
{
    ExifPosMotorola = 1;
    ImageInfo.Orientation = 8;
    EXPECT_EQ(ClearOrientation(), nullptr) << "nothing recorded";

    // A value of another format stops at once; values before it are reset.
    for (int fmt : {FMT_SSHORT, FMT_URATIONAL, FMT_STRING, FMT_UNDEFINED, 0, 99}) {
        SCOPED_TRACE(fmt);
        memset(data + 2, 0xEE, 62);
        // The first entry is valid and the second is not. The result is null although data[10] and
        // data[11] have already become 00 01, so a null result does not mean that the block is
        // unchanged.
        NumOrientations = 2;
        OrientationPos[0] = 10 - 8;
        OrientationNumFormat[0] = FMT_USHORT;
        OrientationPos[1] = 20 - 8;
        OrientationNumFormat[1] = fmt;
        EXPECT_EQ(ClearOrientation(), nullptr);
        EXPECT_EQ(data[10], 0x00);
        EXPECT_EQ(data[11], 0x01);
        EXPECT_EQ(data[20], 0xEE);
        EXPECT_EQ(data[21], 0xEE);
    }

    // A place outside the block's data is never written.
    struct {
        // Places counted from byte 8 of the block. The first two start inside the 64 bytes but run
        // one byte past the end, as a long at 61 would need byte 64. The third starts just past
        // the end. INT_MAX would overflow if 8 were added to it as an int, and -1 points at
        // data[7], in front of the area that positions cover.
        int pos;
        int format;
    } bad[] = {{63 - 8, FMT_USHORT}, {61 - 8, FMT_ULONG}, {64 - 8, FMT_BYTE},
               {1000, FMT_USHORT}, {INT_MAX, FMT_ULONG}, {-1, FMT_BYTE}};
    for (auto &b : bad) {
        SCOPED_TRACE(b.pos);
        memset(data + 2, 0xEE, 62);
        NumOrientations = 1;
        OrientationPos[0] = b.pos;
        OrientationNumFormat[0] = b.format;
        EXPECT_EQ(ClearOrientation(), nullptr);
        // Looks at every byte after the length, so a write to any wrong place in the block is
        // caught, not just one near the position under test.
        for (int i = 2; i < 64; i++) ASSERT_EQ(data[i], 0xEE) << i;
    }

    // No owner block: nothing to reset.
    NumOrientations = 1;
    OrientationPos[0] = 10 - 8;
    OrientationNumFormat[0] = FMT_USHORT;
    data[10] = data[11] = 0xEE;
    // With no owner the positions belong to no block. The entry itself is valid, so the missing
    // owner alone has to stop the write.
    ExifPosOwner = nullptr;
    EXPECT_EQ(ClearOrientation(), nullptr);
    EXPECT_EQ(data[10], 0xEE);
    ExifPosOwner = data;
}

//--------------------------------------------------------------------------
// Through the program, on files.

namespace {

// Describes a test picture that pictureFile turns into a JPEG file. The defaults give a
// Motorola-order block that asks for a turn by 90 degrees and has a thumbnail, and a test changes
// just the fields it is about.
struct Picture {
    bool motorola = true;
    int format = FMT_USHORT;   // of both orientation tags
    unsigned orientation = 6;
    bool thumbnail = true;
    bool icc = false;
};

// Gives the four byte value field of a tag. Values shorter than that sit at its start with zeros
// after them: 6 as a short is 00 06 00 00 in Motorola order and 06 00 00 00 in Intel order.
// FMT_SSHORT goes through the default branch, so it has the same bytes as FMT_USHORT and differs
// in the format alone.
fx::Bytes orientationValue(const fx::Exif &e, int format, unsigned v)
{
    switch (format) {
        case FMT_BYTE:
        case FMT_SBYTE:
            return {uint8_t(v), 0, 0, 0};
        case FMT_ULONG:
        case FMT_SLONG:
            return e.u32(v);
        default:
            return fx::cat({e.u16(v), {0, 0}});
    }
}

// The content is not a usable profile, so the tests look for these exact bytes in the result
// instead of having a tool read them.
const fx::Bytes kIcc = fx::cat({fx::str("ICC_PROFILE"), {0, 1, 1}, fx::str("not a real profile")});

// The orientation is a separate argument so that a test can build the block it expects afterwards:
// exifFor(pic, 1) is the block of pic with both orientation values set to 1 and the rest the same.
fx::Exif exifFor(const Picture &p, unsigned orientation)
{
    fx::Exif e(p.motorola);
    int ifd0 = e.ifd();
    int sub = e.ifd();
    int ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.ascii(ifd0, 0x0110, "Model X");
    e.add(ifd0, 0x0112, uint16_t(p.format), 1, orientationValue(e, p.format, orientation));
    e.link(ifd0, 0x8769, sub);
    // Chains the thumbnail's directory to the main one. It carries an orientation tag of its own,
    // so a reset has two values to change.
    e.next(ifd0, ifd1);
    e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
    e.rationals(sub, 0x829a, {{1, 125}});
    e.add(ifd1, 0x0112, uint16_t(p.format), 1, orientationValue(e, p.format, orientation));
    if (p.thumbnail) e.thumbnail(ifd1, fx::tinyJpeg(16, 8));
    return e;
}

// 32 x 16 becomes 16 x 32 when turned, with nothing to trim, so the tests that use this picture
// can ignore partial blocks. The one letter comment is there to show that comments survive.
fx::Bytes pictureFile(const Picture &p)
{
    fx::Jpeg j;
    j.soi().app1Exif(exifFor(p, p.orientation).tiff());
    if (p.icc) j.segment(0xE2, kIcc);
    j.com("x").image(32, 16);
    return j.b;
}

// These options give bare numeric values, one to a line, and keep duplicate tags. That is why the
// tests can compare with texts such as "6\nx\n", and a missing tag simply adds no line.
std::string exiftool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"exiftool", "-n", "-s3", "-a"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::run(argv).out;
}

// The tags other than orientation, picture size and thumbnail, as exiftool
// reads them (ThumbnailOffset is a file position to it).
std::string otherExif(const std::string &path)
{
    return exiftool({"-G1", "-s", "-EXIF:All", "-x", "Orientation", "-x", "ThumbnailOffset", "-x", "ThumbnailLength",
                     "-x", "ThumbnailImage", "-x", "ExifImageWidth", "-x", "ExifImageHeight", path});
}

// A binary PPM (P6, maxval 255): width, height and the samples.
// A binary PPM (P6) or PGM (P5) picture: djpeg writes a grey one as PGM.
struct Ppm {
    // A width of 0 also stands for a picture that could not be read: parsePpm returns a default
    // Ppm then, and distanceToAutoOrient tests for it.
    int w = 0, h = 0, channels = 3;
    fx::Bytes rgb;
};

Ppm parsePpm(const fx::Bytes &b)
{
    Ppm p;
    std::string head(b.begin(), b.begin() + long(std::min<size_t>(b.size(), 32)));
    int maxval = 0, used = 0, kind = 0;
    // %n does not count towards the result, so four conversions mean a complete header, and used
    // is the number of characters up to the end of maxval. For "P6\n32 16\n255\n" it is 12; one
    // whitespace byte follows, so the samples start at 13.
    if (sscanf(head.c_str(), "P%d %d %d %d%n", &kind, &p.w, &p.h, &maxval, &used) != 4 || maxval != 255 ||
        (kind != 5 && kind != 6)) {
        return Ppm();
    }
    p.channels = kind == 6 ? 3 : 1;
    p.rgb.assign(b.begin() + used + 1, b.end());
    // A cut or overlong picture is rejected here, which lets meanDiff index the samples without
    // looking at their count again.
    if (p.rgb.size() != size_t(p.w) * size_t(p.h) * size_t(p.channels)) return Ppm();
    return p;
}

// Mean absolute difference between a and the part of b of a's size at
// (x, y).
double meanDiff(const Ppm &a, const Ppm &b, int x, int y)
{
    // The caller must have checked that both pictures have the same number of channels, that a is
    // not empty and that a placed at (x, y) lies within b. The result runs from 0 for equal
    // pictures to 255.
    double sum = 0;
    for (int r = 0; r < a.h; r++) {
        const size_t n = size_t(a.channels);
        for (size_t c = 0; c < size_t(a.w) * n; c++) {
            int va = a.rgb[size_t(r) * size_t(a.w) * n + c];
            int vb = b.rgb[size_t(r + y) * size_t(b.w) * n + size_t(x) * n + c];
            sum += std::abs(va - vb);
        }
    }
    return sum / (double(a.w) * a.h * a.channels);
}

// How far the turned picture is from ImageMagick's -auto-orient of the
// original cropped to its size: the trimmed edge strips lie on one side or
// the other, so the crop that fits best counts.
double distanceToAutoOrient(const fx::Bytes &turned, const std::string &original)
{
    Ppm a = parsePpm(turned);
    // In djpeg's form: PPM, or PGM for a grey picture, without comments.
    tu::Run im = tu::run({"convert", original, "-auto-orient", "-strip", "-depth", "8", "-type",
                          a.channels == 1 ? "Grayscale" : "TrueColor", a.channels == 1 ? "pgm:-" : "ppm:-"});
    Ppm b = parsePpm(fx::Bytes(im.out.begin(), im.out.end()));
    if (a.channels != b.channels) return 1e9;
    // 1e9 means no match at all, far above any real mean. A strip of up to 15 pixels may be
    // missing in each direction, since a trimmed partial block is narrower than 16.
    if (a.w == 0 || b.w == 0 || a.w > b.w || a.h > b.h || b.w - a.w > 15 || b.h - a.h > 15) return 1e9;
    double best = 1e9;
    // Tries the crop at each of the four corners. Where a size did not change, both positions are
    // 0 and the same crop is measured twice, which does no harm.
    for (int x : {0, b.w - a.w}) {
        for (int y : {0, b.h - a.h}) best = std::min(best, meanDiff(a, b, x, y));
    }
    return best;
}

fx::Bytes decode(const tu::TempDir &dir, const std::string &path)
{
    std::string out = dir / "decoded.pnm";
    // An earlier result is removed first, so a djpeg run that fails gives an empty picture and not
    // the last one that was decoded. The file stays behind after the call, so a test that compares
    // directory listings has to delete it or expect it.
    unlink(out.c_str());
    tu::Run r = tu::run({"djpeg", "-pnm", "-outfile", out, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return tu::exists(out) ? tu::readFile(out) : fx::Bytes();
}

// The turn that brings a picture with this orientation upright, so 6 gives a rotation by 90. For 1
// and for values outside the range the list is empty.
std::vector<std::string> jpegtranArgs(unsigned orientation)
{
    switch (orientation) {
        case 2: return {"-flip", "horizontal"};
        case 3: return {"-rotate", "180"};
        case 4: return {"-flip", "vertical"};
        case 5: return {"-transpose"};
        case 6: return {"-rotate", "90"};
        case 7: return {"-transverse"};
        case 8: return {"-rotate", "270"};
    }
    return {};
}

// The picture turned upright by jpegtran, the partial edge blocks trimmed.
fx::Bytes referenceTransform(const tu::TempDir &dir, const std::string &path, unsigned orientation)
{
    // Works from the file as it is now, so it has to be called before the program changes that
    // file. It leaves reference.jpg and decoded.pnm in dir, which listings must allow for.
    // Metadata is not copied, as just the decoded pixels are compared.
    std::vector<std::string> argv = {"jpegtran", "-trim"};
    for (const std::string &a : jpegtranArgs(orientation)) argv.push_back(a);
    std::string out = dir / "reference.jpg";
    argv.insert(argv.end(), {"-outfile", out, path});
    tu::Run r = tu::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return decode(dir, out);
}

using tu::listDir;

bool haveTools() { return tu::haveTool("exiftool") && tu::haveTool("djpeg") && tu::haveTool("jpegtran"); }

// A jpegtran in front of the real one that notes every run in $MARK and,
// on files named *.thi, fails when $FAILTHUMB is set or writes an output too
// large for any Exif block when $BIGTHUMB is set.
std::string fakeJpegtranPath(const tu::TempDir &dir)
{
    // Returns a PATH entry for the program's environment and leaves a "bin" directory that
    // listings must expect. The script takes its last argument as the input file, and passes on to
    // /usr/bin/jpegtran in all cases but the two it fakes. Its 70000 bytes exceed the 65535 that a
    // JPEG segment's length field can state. MARK has to be set by the caller.
    mkdir((dir / "bin").c_str(), 0755);
    makeExecutable(dir / "bin/jpegtran",
                   "#!/bin/sh\n"
                   "printf '%s\\0' \"$@\" >> \"$MARK\"\n"
                   "for a; do last=\"$a\"; done\n"
                   "case \"$last\" in *.thi)\n"
                   "  [ -n \"$FAILTHUMB\" ] && exit 1\n"
                   "  if [ -n \"$BIGTHUMB\" ]; then\n"
                   "    while [ \"$1\" != -outfile ]; do shift; done\n"
                   "    head -c 70000 /dev/zero > \"$2\"; exit 0\n"
                   "  fi;;\n"
                   "esac\n"
                   "exec /usr/bin/jpegtran \"$@\"\n");
    const char *path = getenv("PATH");
    return "PATH=" + dir.path + "/bin:" + (path ? path : "");
}

}  // namespace

TEST(ExtCli, CommandKeepsHeaderWithHostileNames)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir dir;
    Picture pic;
    fx::Bytes file = pictureFile(pic);
    // The installed jpegtran takes the output name only through -outfile.
    // A name beginning with "-" is only a file name after another one.
    std::vector<std::string> args = {"-cmd", "jpegtran -progressive -outfile &o &i", "first.jpg"};
    tu::writeFile(dir / "first.jpg", file);
    for (const std::string &name : hostileNames()) {
        tu::writeFile(dir / name, file);
        args.push_back(name);
    }
    // All the files are written with the same bytes, so the tags of the first one serve as the
    // reference for every name.
    std::string before = otherExif(dir / "first.jpg");
    // An empty result would make the comparisons below hold for files that had lost their tags as
    // well.
    ASSERT_NE(before, "");
    tu::Run r = tu::tarvo(args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Cmd:jpegtran -progressive -outfile '.first.jpg.tarvo-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".jpg' 'first.jpg'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cmd:jpegtran -progressive -outfile '.-lead.jpg.tarvo-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".jpg' './-lead.jpg'\n"), std::string::npos) << r.out;
    EXPECT_FALSE(tu::exists(dir / "PWNED"));
    // Drops "-cmd" and its command, after which args is just the list of file names.
    args.erase(args.begin(), args.begin() + 2);
    for (const std::string &name : args) {
        SCOPED_TRACE(name);
        std::string path = dir / name;
        EXPECT_EQ(exiftool({"-EncodingProcess", path}), "2\n") << "not progressive";
        EXPECT_EQ(otherExif(path), before);
        // jpegtran is called without "-copy all" here, so the Exif block and the comment in the
        // result have to come from the header the program kept.
        EXPECT_EQ(exiftool({"-IFD0:Orientation", "-Comment", path}), "6\nx\n");
    }
    std::vector<std::string> names = args;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listDir(dir.path), names) << "side files left behind";
}

// The user's own quotes around the placeholders, or none, and the shell's
// "&&" before a word that begins with "i": whatever the name holds, only
// what the user wrote runs, and the command gets the names as they are.
TEST(ExtCli, CommandQuotingRunsOnlyWhatTheUserWrote)
{
    tu::TempDir dir;
    const fx::Bytes file = pictureFile(Picture());
    // In the fourth command "&&ifs=1" contains "&i", but it has to remain the shell's "&&"
    // followed by an assignment. The last command writes down the name it received, between double
    // quotes of the user's own.
    const char *commands[] = {
        "cp \"&i\" \"&o\"",
        "cp '&i' '&o'",
        "cp &i &o",
        "cp &i &o &&ifs=1 && test -s \"&i\"",
        "printf '%s' \"&i\" > \"$NAMELOG\"; cp -- &i &o",
    };
    for (const char *command : commands) {
        for (const std::string &name : hostileNames()) {
            SCOPED_TRACE(std::string(command) + " on " + name);
            tu::writeFile(dir / name, file);
            unlink((dir / "names.log").c_str());
            // The "--" ends the options, so "-lead.jpg" can be given by itself without another
            // file name in front of it.
            tu::Run r = tu::tarvo({"-q", "-cmd", command, "--", name}, dir.path, {"NAMELOG=" + dir / "names.log"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_FALSE(tu::exists(dir / "PWNED"));
            // A second run that merely lists the file shows that the picture put in place can
            // still be read.
            EXPECT_EQ(tu::tarvo({"-c", "--", name}, dir.path).status, 0);
            // The log exists for one of the five commands. It is deleted before the listing is
            // compared, so that the picture is the only name expected there.
            if (tu::exists(dir / "names.log")) {
                std::string expected = name[0] == '-' ? "./" + name : name;
                EXPECT_EQ(text(tu::readFile(dir / "names.log")), expected);
                unlink((dir / "names.log").c_str());
            }
            EXPECT_EQ(listDir(dir.path), std::vector<std::string>{name}) << "side files left behind";
            unlink((dir / name).c_str());
        }
    }
}

TEST(ExtCli, CommandInPlaceKeepsHeader)
{
    if (!haveTools() || !tu::haveTool("mogrify")) GTEST_SKIP() << "tools missing";
    tu::TempDir dir;
    // The command has no "&o", so mogrify rewrites the picture itself, and its -strip throws the
    // metadata away. The tags and the comment checked below have to be put back by the program.
    tu::writeFile(dir / "a b.jpg", pictureFile(Picture()));
    std::string before = otherExif(dir / "a b.jpg");
    tu::Run r = tu::tarvo({"-cmd", "mogrify -strip -quality 80 &i", "a b.jpg"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Cmd:mogrify -strip -quality 80 'a b.jpg'\n"), std::string::npos) << r.out;
    EXPECT_EQ(otherExif(dir / "a b.jpg"), before);
    EXPECT_EQ(exiftool({"-IFD0:Orientation", "-Comment", dir / "a b.jpg"}), "6\nx\n");
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a b.jpg"});

    // -q: the command line is not shown.
    r = tu::tarvo({"-q", "-cmd", "true &i", "a b.jpg"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Cmd:"), std::string::npos) << r.out;
}

// A failing command costs its own file and not the run: the next file is still tried, both are
// reported, and the exit status is 1. Both pictures must keep their bytes and no output file may
// remain.
TEST(ExtCli, FailingCommandEndsItsFile)
{
    tu::TempDir dir;
    fx::Bytes file = pictureFile(Picture());
    tu::writeFile(dir / "a.jpg", file);
    tu::writeFile(dir / "b.jpg", file);
    struct Case {
        const char *command, *message;
    } cases[] = {
        {"false &i", "Error : Problem executing specified command\nin file 'a.jpg'\n"},
        {"true &i &o", "Error : specified command did not produce expected output file\nin file 'a.jpg'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        tu::Run r = tu::tarvo({"-cmd", c.command, "a.jpg", "b.jpg"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The run goes on with the next file, which fails the same way.
        EXPECT_NE(r.out.find("b.jp"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("in file 'b.jpg'"), std::string::npos) << r.err;
        EXPECT_EQ(tu::readFile(dir / "a.jpg"), file);
        EXPECT_EQ(tu::readFile(dir / "b.jpg"), file);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
}

TEST(ExtCli, EditCommentWithHostileNames)
{
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
    tu::TempDir dir;
    // This script appends to its log, since one run of the program starts the editor once for each
    // file and the order of the entries is compared below.
    makeExecutable(dir / "ed.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"$EDLOG\"\nprintf 'new words' > \"$1\"\n");
    std::vector<std::string> env = {"EDITOR=" + dir / "ed.sh", "EDLOG=" + dir / "ed.log"};
    std::vector<std::string> args = {"-ce", "first.jpg"};
    tu::writeFile(dir / "first.jpg", pictureFile(Picture()));
    // A caption file of the old comment file's name is not the editor's.
    tu::writeText(dir / "first.jpg.txt", "caption");
    for (const std::string &name : hostileNames()) {
        tu::writeFile(dir / name, pictureFile(Picture()));
        args.push_back(name);
    }
    tu::Run r = tu::tarvo(args, dir.path, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(tu::exists(dir / "PWNED"));
    // Each file's editor got a new ".NAME.tarvo-XXXXXX.txt" beside it.
    std::vector<std::string> edited = splitNul(text(tu::readFile(dir / "ed.log")));
    ASSERT_EQ(edited.size(), args.size() - 1);
    // args[0] is the option "-ce", so the entry for args[i] is edited[i - 1]. The expected length
    // is the start of the name, six characters and the four of ".txt".
    for (size_t i = 1; i < args.size(); i++) {
        SCOPED_TRACE(args[i]);
        const std::string head = "." + args[i] + ".tarvo-";
        const std::string &got = edited[i - 1];
        EXPECT_EQ(got.size(), head.size() + 6 + 4) << got;
        EXPECT_EQ(got.substr(0, head.size()), head);
        EXPECT_EQ(got.substr(got.size() - 4), ".txt");
        EXPECT_EQ(exiftool({"-Comment", "-IFD0:Orientation", dir / args[i]}), "new words\n6\n");
    }
    std::vector<std::string> names(args.begin() + 1, args.end());
    // Besides the pictures, the test's own three files are in the directory. Any further name
    // would be a comment file that was not removed.
    names.insert(names.end(), {"ed.log", "ed.sh", "first.jpg.txt"});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listDir(dir.path), names);
    EXPECT_EQ(tu::readFile(dir / "first.jpg.txt"), fx::str("caption"));

    // An editor that fails leaves the file as it was and no temporary
    // file; the run goes on. One that cannot be started ends the run.
    std::string name = hostileNames()[0];
    r = tu::tarvo({"-ce", "first.jpg", name}, dir.path, {"EDITOR=false"});
    EXPECT_EQ(r.status, 1);
    size_t first = r.err.find("Editor failed to launch: ");
    EXPECT_NE(first, std::string::npos) << r.err;
    // The first and the last occurrence differ, so the message appears at least twice, once for
    // each of the two files.
    EXPECT_NE(r.err.rfind("Editor failed to launch: "), first) << r.err;   // once per file
    EXPECT_EQ(listDir(dir.path), names);
    EXPECT_EQ(exiftool({"-Comment", dir / "first.jpg"}), "new words\n");
    r = tu::tarvo({"-ce", "first.jpg", name}, dir.path, {"EDITOR=/nonexistent/editor"});
    EXPECT_EQ(r.status, 255);
    // Here the first and the last occurrence are the same, so the run stopped after one file. The
    // comparison would also hold if the message were absent, which the next line rules out.
    EXPECT_EQ(r.err.find("Editor failed to launch: "), r.err.rfind("Editor failed to launch: ")) << r.err;
    EXPECT_NE(r.err.find("Editor failed to launch: "), std::string::npos) << r.err;
    EXPECT_EQ(listDir(dir.path), names);
    EXPECT_EQ(exiftool({"-Comment", dir / "first.jpg"}), "new words\n");
}

TEST(ExtCli, AutorotCorpusMatchesJpegtran)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    // Counts the pictures that were really turned and is printed at the end, so that a corpus with
    // nothing to turn can be told from one that was tested.
    int turnedCount = 0;
    for (const std::string &src : files) {
        SCOPED_TRACE(src);
        tu::TempDir dir;
        std::string path = dir / "p.jpg";
        tu::writeFile(path, tu::readFile(src));
        // Pictures djpeg cannot decode are not for this test.
        if (tu::run({"djpeg", "-outfile", dir / "decoded.pnm", path}).status != 0) continue;
        unlink((dir / "decoded.pnm").c_str());
        // atoi gives 0 for the empty text of a picture with no such tag. That falls outside 2 to
        // 8, so the picture is expected to stay as it is.
        unsigned orientation = unsigned(std::atoi(exiftool({"-IFD0:Orientation", path}).c_str()));
        std::string before = otherExif(path);
        fx::Bytes original = tu::readFile(path);
        // Has to be worked out before the program rewrites the file in place.
        fx::Bytes expected = orientation >= 2 && orientation <= 8
                                 ? referenceTransform(dir, path, orientation)
                                 : decode(dir, path);
        tu::Run r = tu::tarvo({"-autorot", "p.jpg"}, dir.path);
        if (r.status != 0) {
            // Refused (data after the image, a damaged block): left alone.
            EXPECT_EQ(tu::readFile(path), original) << r.err;
            unlink((dir / "reference.jpg").c_str());
            unlink((dir / "decoded.pnm").c_str());
            EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"p.jpg"});
            continue;
        }
        if (orientation >= 2 && orientation <= 8) turnedCount++;
        const fx::Bytes turned = decode(dir, path);
        EXPECT_EQ(turned, expected);
        if (orientation >= 2 && orientation <= 8) {
            EXPECT_EQ(exiftool({"-IFD0:Orientation", path}), "1\n");
            // ExifImageWidth/Length, where the file has them, give the new
            // frame size.
            std::string sizes = exiftool({"-ExifImageWidth", "-ExifImageHeight", "-File:ImageWidth",
                                          "-File:ImageHeight", path});
            if (!exiftool({"-ExifImageWidth", path}).empty()) {
                // Finds the start of the third line. In "16\n37\n16\n37\n" that is index 6, which
                // splits the text into the size the tags state and the size of the frame, and the
                // two halves must be equal.
                size_t half = sizes.find('\n', sizes.find('\n') + 1) + 1;
                EXPECT_EQ(sizes.substr(0, half), sizes.substr(half));
            }
            // A check that does not depend on jpegtran, on which the reference above is based. It
            // would notice a wrong turn in the table of jpegtranArgs.
            if (tu::haveTool("convert")) {
                EXPECT_LT(distanceToAutoOrient(turned, src), 1.0) << "not the upright original";
            }
        } else {
            EXPECT_EQ(tu::readFile(path), original) << "a file that needs no turning is left alone";
        }
        EXPECT_EQ(otherExif(path), before);
        unlink((dir / "reference.jpg").c_str());
        unlink((dir / "decoded.pnm").c_str());
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"p.jpg"});
    }
    std::cout << "turned " << turnedCount << " pictures\n";
}

// With -autorot the filters run before the turn, on the picture as shown,
// and after it on the upright picture, whose tag now says 1: a portrait
// shot stored as landscape pixels passes -orp both times.
TEST(ExtCli, AutorotWithShapeFilter)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir dir;
    for (bool mm : {false, true}) {
        SCOPED_TRACE(mm ? "motorola" : "intel");
        Picture pic;
        pic.motorola = mm;
        pic.orientation = 6;
        tu::writeFile(dir / "p.jpg", pictureFile(pic));
        fx::Bytes expected = referenceTransform(dir, dir / "p.jpg", 6);
        tu::Run r = tu::tarvo({"-c", "-autorot", "-orp", "p.jpg"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        // The size shown is already the turned one: 32 x 16 stored pixels are listed as 16x32.
        EXPECT_EQ(r.out, "\"p.jpg\" 16x32 (1/125)\nModified: p.jpg\n");
        EXPECT_EQ(decode(dir, dir / "p.jpg"), expected);
        EXPECT_EQ(exiftool({"-IFD0:Orientation", dir / "p.jpg"}), "1\n");

        // Shown as a portrait, so -orl leaves it alone.
        tu::writeFile(dir / "p.jpg", pictureFile(pic));
        r = tu::tarvo({"-autorot", "-orl", "p.jpg"}, dir.path);
        // The filter drops the only file given, and the run ends with status 1. The picture is
        // compared with freshly built bytes to show that it was not touched.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(tu::readFile(dir / "p.jpg") == pictureFile(pic));
        unlink((dir / "reference.jpg").c_str());
        unlink((dir / "decoded.pnm").c_str());
    }
}

TEST(ExtCli, AutorotTurnsImageAndThumbnail)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir dir;
    // The same bytes as the thumbnail that exifFor puts into the picture, so turning this file
    // with jpegtran gives the thumbnail to expect.
    tu::writeFile(dir / "tiny.jpg", fx::tinyJpeg(16, 8));
    struct Case {
        bool motorola;
        unsigned orientation;
        std::string name;
    } cases[] = {
        {true, 6, "a.jpg"}, {false, 8, "-lead.jpg"}, {true, 3, "$(touch PWNED).jpg"},
        {false, 5, "x;touch PWNED;'.jpg"}, {true, 2, "new\nline.jpg"}, {false, 7, "b.jpt"},
        {true, 4, "sp ace.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic;
        pic.motorola = c.motorola;
        pic.orientation = c.orientation;
        pic.icc = true;
        std::string path = dir / c.name;
        tu::writeFile(path, pictureFile(pic));
        // Mode and time are set to values that a newly made file would not have by chance. The
        // program replaces the content, and both have to be carried over to the result.
        chmod(path.c_str(), 0640);
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        std::string before = otherExif(path);
        fx::Bytes expected = referenceTransform(dir, path, c.orientation);
        fx::Bytes expectedThumb = referenceTransform(dir, dir / "tiny.jpg", c.orientation);

        std::vector<std::string> args = {"-autorot"};
        // A name that begins with a dash is taken as a file name when another file name comes
        // before it. The tiny picture has no orientation to act on, so it serves as that first
        // name.
        if (c.name[0] == '-') args.push_back("tiny.jpg");
        args.push_back(c.name);
        tu::Run r = tu::tarvo(args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;

        EXPECT_EQ(decode(dir, path), expected);
        EXPECT_EQ(exiftool({"-IFD0:Orientation", "-IFD1:Orientation", "-Comment", path}), "1\n1\nx\n");
        EXPECT_EQ(otherExif(path), before);
        tu::Run thumb = tu::run({"exiftool", "-b", "-ThumbnailImage", path});
        tu::writeText(dir / "thumb.jpg", thumb.out);
        // Compared as pixels, since the program's thumbnail and the reference need not be the same
        // byte for byte.
        EXPECT_EQ(decode(dir, dir / "thumb.jpg"), expectedThumb) << "thumbnail not turned";
        EXPECT_TRUE(contains(tu::readFile(path), kIcc)) << "colour profile lost";
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtime, 1000000000);
        EXPECT_FALSE(tu::exists(dir / "PWNED"));
        // The listing is taken after the decoding, so the helpers' files are expected here next to
        // the picture itself.
        std::vector<std::string> names = {c.name, "decoded.pnm", "reference.jpg", "thumb.jpg", "tiny.jpg"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listDir(dir.path), names) << "side files left behind";
        unlink(path.c_str());
    }
}

TEST(ExtCli, AutorotThumbnailFailureKeepsOldThumbnail)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir dir;
    std::string path = dir / "a.jpg";
    tu::writeFile(path, pictureFile(Picture()));
    fx::Bytes expected = referenceTransform(dir, path, 6);
    // Just the runs on "*.thi" files fail. The main image must still be turned and the run must
    // succeed, with the thumbnail left in its old position while both orientation values become 1.
    tu::Run r = tu::tarvo({"-autorot", "a.jpg"}, dir.path,
                          {fakeJpegtranPath(dir), "MARK=" + dir / "mark", "FAILTHUMB=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(dir, path), expected);
    tu::Run thumb = tu::run({"exiftool", "-b", "-ThumbnailImage", path});
    EXPECT_EQ(thumb.out, text(fx::tinyJpeg(16, 8)));
    EXPECT_EQ(exiftool({"-IFD0:Orientation", "-IFD1:Orientation", path}), "1\n1\n");
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "bin", "decoded.pnm", "mark", "reference.jpg"}));
    // The main image was turned with every segment copied, into a new file
    // beside it.
    std::string runs = text(tu::readFile(dir / "mark"));
    // The arguments are separated by NULs in the log, so the length is given explicitly as sizeof
    // minus the final terminator. Built as an ordinary C string the text would end after "-copy".
    static const char mainRun[] = "-copy\0all\0-trim\0-rotate\0" "90\0-outfile\0.a.jpg.tarvo-";
    size_t at = runs.find(std::string(mainRun, sizeof mainRun - 1));
    ASSERT_NE(at, std::string::npos) << runs;
    // After the six characters come ".jpg", the input name and their two NULs, 5 + 6 = 11 bytes.
    // The rest of the log has to equal this exactly, so the turn of the main image is also the
    // last run recorded.
    EXPECT_EQ(runs.substr(at + sizeof mainRun - 1 + 6), std::string(".jpg\0a.jpg\0", 11));
}

TEST(ExtCli, AutorotFatalThumbnailErrorLeavesFileAsItWas)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir dir;
    std::string path = dir / "a.jpg";
    fx::Bytes file = pictureFile(Picture());
    tu::writeFile(path, file);
    // The replaced thumbnail makes the run fail after jpegtran has already been called, as the
    // "mark" file in the listing shows. By then side files may exist, yet the picture must keep
    // its bytes and nothing else may remain.
    tu::Run r = tu::tarvo({"-autorot", "a.jpg"}, dir.path,
                          {fakeJpegtranPath(dir), "MARK=" + dir / "mark", "BIGTHUMB=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Thumbnail is too large to insert into exif header"), std::string::npos)
        << r.err;
    EXPECT_EQ(tu::readFile(path), file);
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.jpg", "bin", "mark"}));
}

TEST(ExtCli, NorotResetsWithoutRunningAnything)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir dir;
    std::string path = dir / "a.jpg";
    Picture pic;
    pic.orientation = 8;
    tu::writeFile(path, pictureFile(pic));
    fx::Bytes pixels = decode(dir, path);
    std::string before = otherExif(path);
    // The recording jpegtran comes first in the path, so a call of it by that name would create
    // "mark". Resetting the tag needs no such call, and the pixels and the thumbnail must stay as
    // they were.
    tu::Run r = tu::tarvo({"-norot", "a.jpg"}, dir.path, {fakeJpegtranPath(dir), "MARK=" + dir / "mark"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(tu::exists(dir / "mark")) << "an outside program ran";
    EXPECT_EQ(decode(dir, path), pixels);
    EXPECT_EQ(exiftool({"-IFD0:Orientation", "-IFD1:Orientation", path}), "1\n1\n");
    EXPECT_EQ(otherExif(path), before);
    tu::Run thumb = tu::run({"exiftool", "-b", "-ThumbnailImage", path});
    EXPECT_EQ(thumb.out, text(fx::tinyJpeg(16, 8)));
}

TEST(ExtCli, NorotEveryFormatBecomesOneInPlace)
{
    tu::TempDir dir;
    for (bool motorola : {true, false}) {
        for (int format : {FMT_BYTE, FMT_SBYTE, FMT_USHORT, FMT_ULONG, FMT_SLONG}) {
            SCOPED_TRACE(testing::Message() << "motorola " << motorola << " format " << format);
            Picture pic;
            pic.motorola = motorola;
            pic.format = format;
            pic.orientation = 8;
            std::string path = dir / "a.jpg";
            tu::writeFile(path, pictureFile(pic));
            tu::Run r = tu::tarvo({"-norot", "a.jpg"}, dir.path);
            ASSERT_EQ(r.status, 0) << r.err;
            // The whole block is as it was but for the two values.
            EXPECT_TRUE(contains(tu::readFile(path), exifFor(pic, 1).tiff()));
        }
    }
}

TEST(ExtCli, SshortOrientation)
{
    tu::TempDir dir;
    Picture pic;
    pic.format = FMT_SSHORT;
    fx::Bytes file = pictureFile(pic);
    std::string path = dir / "a.jpg";
    tu::writeFile(path, file);
    tu::Run r = tu::tarvo({"-autorot", "a.jpg"}, dir.path);
    // FMT_SSHORT is one of the formats that ClearOrientation refuses. With -autorot that is an
    // error of the file, which keeps its bytes and leaves no turned picture behind.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error : Orientation screwup\nin file 'a.jpg'\n"), std::string::npos) << r.err;
    EXPECT_EQ(tu::readFile(path), file);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});

    r = tu::tarvo({"-norot", "a.jpg"}, dir.path);
    // With -norot the same refusal is no error. The file is written back, but the block in it
    // still says 6.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Modified: a.jpg"), std::string::npos) << "not written back: " << r.out;
    EXPECT_TRUE(contains(tu::readFile(path), exifFor(pic, 6).tiff())) << "the value changed";
}

//--------------------------------------------------------------------------
// -autorot: the trimmed picture's size, progressive pictures, and files
// that hold more than the primary image.

namespace {

// A picture of w x h with orientation 6, ExifImageWidth/ExifImageLength in
// the given format, a comment, and a thumbnail.
fx::Bytes sizedPicture(bool motorola, int sizeFormat, int w, int h, const fx::Bytes &thumb)
{
    fx::Exif e(motorola);
    int ifd0 = e.ifd();
    int sub = e.ifd();
    int ifd1 = e.ifd();
    e.ascii(ifd0, 0x010f, "Maker");
    e.shorts(ifd0, 0x0112, {6});
    e.link(ifd0, 0x8769, sub);
    // The two size tags may be short or long, and the program has to update them in the format it
    // finds, so both are tried. They hold the stored size, from before the turn.
    if (sizeFormat == FMT_USHORT) {
        e.shorts(sub, 0xa002, {unsigned(w)});
        e.shorts(sub, 0xa003, {unsigned(h)});
    } else {
        e.longs(sub, 0xa002, {uint32_t(w)});
        e.longs(sub, 0xa003, {uint32_t(h)});
    }
    e.ascii(sub, 0x9003, "2004:05:06 07:08:09");
    e.next(ifd0, ifd1);
    e.thumbnail(ifd1, thumb);
    return fx::Jpeg().soi().app1Exif(e.tiff()).com("x").image(w, h).b;
}

// jpegtran's progressive coding of a file.
fx::Bytes progressive(const tu::TempDir &dir, const fx::Bytes &file)
{
    // Both working files are removed before returning, so the caller's directory looks as it did
    // before and may be listed.
    tu::writeFile(dir / "baseline.jpg", file);
    tu::Run r = tu::run({"jpegtran", "-copy", "all", "-progressive", "-outfile", dir / "prog.jpg", dir / "baseline.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    fx::Bytes out = tu::readFile(dir / "prog.jpg");
    unlink((dir / "baseline.jpg").c_str());
    unlink((dir / "prog.jpg").c_str());
    return out;
}

// The last n bytes of a file. n must not be larger than the file.
fx::Bytes tailOf(const fx::Bytes &file, size_t n) { return fx::Bytes(file.end() - long(n), file.end()); }

}  // namespace

TEST(ExtCli, AutorotTrimsAndGivesTheNewSize)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    // Neither the picture nor the thumbnail fills whole blocks.
    const fx::Bytes thumb = fx::tinyJpeg(20, 12);
    struct Case {
        bool motorola;
        int format;
        bool progressive;
    } cases[] = {{true, FMT_USHORT, false}, {false, FMT_USHORT, false}, {true, FMT_ULONG, false},
                 {false, FMT_ULONG, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "motorola " << c.motorola << " format " << c.format
                                        << " progressive " << c.progressive);
        tu::TempDir dir;
        std::string path = dir / "a.jpg";
        fx::Bytes file = sizedPicture(c.motorola, c.format, 37, 21, thumb);
        if (c.progressive) file = progressive(dir, file);
        tu::writeFile(path, file);
        tu::writeFile(dir / "thumb.jpg", thumb);
        const fx::Bytes expected = referenceTransform(dir, path, 6);
        const fx::Bytes expectedThumb = referenceTransform(dir, dir / "thumb.jpg", 6);
        const std::string before = otherExif(path);

        tu::Run r = tu::tarvo({"-autorot", "a.jpg"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(decode(dir, path), expected);
        // 37 x 21 turned: the partial block row (5 lines) is gone.
        EXPECT_EQ(exiftool({"-ExifImageWidth", "-ExifImageHeight", "-File:ImageWidth", "-File:ImageHeight", path}),
                  "16\n37\n16\n37\n");
        // The turned picture keeps the coding of the original, progressive or not.
        EXPECT_EQ(exiftool({"-EncodingProcess", path}), c.progressive ? "2\n" : "0\n");
        EXPECT_EQ(otherExif(path), before);
        tu::Run t = tu::run({"exiftool", "-b", "-ThumbnailImage", path});
        tu::writeText(dir / "thumb.jpg", t.out);
        EXPECT_EQ(decode(dir, dir / "thumb.jpg"), expectedThumb) << "thumbnail not turned";
    }
}

TEST(ExtCli, AutorotAndCommandLeaveFilesWithMoreThanOneImage)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    tu::TempDir work;
    const fx::Bytes second = fx::tinyJpeg(24, 8);
    const fx::Bytes video = fx::cat({fx::str("....ftypmp42"), fx::Bytes{0xFF, 0xD9, 0xFF, 0xDA, 0, 4}});
    const fx::Bytes exif = fx::Jpeg().app1Exif(exifFor(Picture(), 6).tiff()).b;
    const std::string twoImages = "Not rotated: 'a.jpg' holds more images than the primary one\n";
    const std::string trailer = "Not rotated: 'a.jpg' holds data after the end of its image\n";
    // Each row is a file with bytes after its primary image. tail counts them, so that the end of
    // the file can be compared separately after the tag has been reset.
    struct Row {
        const char *what;
        fx::Bytes file;
        size_t tail;   // bytes after the primary image
        std::string err;
    } rows[] = {
        {"an MP index of two images", fx::multiPicture(exif, fx::Jpeg().com("x").b, 32, 16, {second}),
         second.size(), twoImages},
        {"a second image without an index", fx::cat({pictureFile(Picture()), second}), second.size(), trailer},
        {"a video after the picture", fx::cat({pictureFile(Picture()), video}), video.size(), trailer},
        {"a video after a progressive picture", fx::cat({progressive(work, pictureFile(Picture())), video}),
         video.size(), trailer},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        tu::TempDir dir;
        std::string path = dir / "a.jpg";
        tu::writeFile(path, row.file);
        // Refused, and counted as an error of the file, by -autorot and by
        // a command that would make a new picture of the primary image.
        tu::Run r = tu::tarvo({"-autorot", "a.jpg"}, dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(tu::readFile(path), row.file);
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});
        r = tu::tarvo({"-cmd", "jpegtran -copy all -outfile &o &i", "a.jpg"}, dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        std::string cmdErr = row.err;
        // The two refusals differ in their opening words alone, so the expected text for -cmd is
        // derived from the one for -autorot.
        cmdErr.replace(0, strlen("Not rotated"), "Command not run");
        EXPECT_EQ(r.err, cmdErr);
        EXPECT_EQ(tu::readFile(path), row.file);
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.jpg"});

        // Only the tag can be reset.
        const fx::Bytes pixels = decode(dir, path);
        r = tu::tarvo({"-norot", "a.jpg"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Modified: a.jpg\n");
        const fx::Bytes after = tu::readFile(path);
        EXPECT_EQ(exiftool({"-IFD0:Orientation", path}), "1\n");
        EXPECT_EQ(decode(dir, path), pixels);
        // Resetting the tag must leave everything behind the primary image as it was, byte for
        // byte.
        EXPECT_EQ(tailOf(after, row.tail), tailOf(row.file, row.tail));
    }
}

// The sections that the first read keeps and those that come from the
// program's output together make up every header segment of the file.
TEST(ExtCli, CommandKeepsEveryHeaderSegment)
{
    if (!haveTools()) GTEST_SKIP() << "exiftool, djpeg or jpegtran missing";
    // The explicit length of 29 keeps the NUL that ends the identifier; taken from the literal
    // alone, the string would stop before it. The Photoshop header below needs the same care.
    const fx::Bytes xmp = fx::cat({fx::str(std::string("http://ns.adobe.com/xap/1.0/\0", 29)),
                                   fx::str("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                           "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                                           "xmp:Rating='4'/></rdf:RDF></x:xmpmeta>")});
    // The 12 is the length of the data that follows: five bytes in front and the seven letters of
    // "Caption". A changed caption needs a changed count.
    const fx::Bytes iptc = fx::cat({fx::str(std::string("Photoshop 3.0\0", 14)), fx::str("8BIM"), {0x04, 0x04, 0, 0},
                                    fx::be32(12), {0x1C, 0x02, 0x78, 0x00, 0x07}, fx::str("Caption"), {0}});
    const fx::Bytes adobe = fx::cat({fx::str("Adobe"), {0, 100, 0, 0, 0, 0, 1}});
    fx::Jpeg j;
    j.soi().jfif().app1Exif(exifFor(Picture(), 1).tiff()).segment(0xE1, xmp).segment(0xE2, kIcc);
    j.segment(0xED, iptc).segment(0xEE, adobe).com("one").com("two").image(32, 16);
    tu::TempDir dir;
    std::string path = dir / "a.jpg";
    tu::writeFile(path, j.b);
    const fx::Bytes pixels = decode(dir, path);
    // Reads the file again at each call, so the same command serves before and after the run. The
    // System group, ExifTool's own entries and the file size are left out, as they can differ
    // without any header being lost.
    auto tags = [&] {
        return tu::run({"exiftool", "-a", "-G1", "-s", "-x", "System:all", "-x", "ExifTool:all", "-x", "FileSize", path})
            .out;
    };
    const std::string before = tags();
    // Makes sure that the XMP segment was read at all; otherwise the later comparison could hold
    // without saying anything about it.
    ASSERT_NE(before.find("Rating"), std::string::npos) << before;

    tu::Run r = tu::tarvo({"-q", "-cmd", "jpegtran -copy all -outfile &o &i", "a.jpg"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tags(), before);
    EXPECT_EQ(decode(dir, path), pixels);
    const fx::Bytes after = tu::readFile(path);
    // Each segment is built again by itself and searched for with its marker and length. This goes
    // further than the tag listing, which would not show a segment that was kept but rewritten.
    for (const fx::Bytes &seg : {fx::Jpeg().segment(0xE1, xmp).b, fx::Jpeg().segment(0xE2, kIcc).b,
                                 fx::Jpeg().segment(0xED, iptc).b, fx::Jpeg().segment(0xEE, adobe).b,
                                 fx::Jpeg().com("one").b, fx::Jpeg().com("two").b}) {
        // The second byte of a segment is its marker code, enough to tell which kind went missing.
        EXPECT_TRUE(contains(after, seg)) << "lost segment 0x" << std::hex << int(seg[1]);
    }
}
