// Error reporters and the run state they print: an error of one file goes
// back to the file loop, an error of the run ends it; both remove the
// registered temporary files first.
#include "common.h"

#include "bytes.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

const char *progname, *CurrentFile;
int FileSequence;
#ifdef TARVO_FUZZ
jmp_buf *FuzzFatalJump;
#endif

//--------------------------------------------------------------------------
// Clean-up on an error of the file or of the run: the temporary files that
// the steps registered go. The registry (tempfiles.cpp) hands its removal
// over when it lists a file, so that the reporters need not call into it.
static int InFatal;
static void (*CleanUpStep)(void);

void SetErrorCleanup(void (*Step)(void))
{
    CleanUpStep = Step;
}

static void CleanUp(void)
{
    if (CleanUpStep) CleanUpStep();
}

// Where a file's error goes on: set by RunFileGuarded around each file.
static jmp_buf FileErrorJump;
static int FileErrorJumpSet;
int FileErrors;

void NoteFileError(void)
{
    FileErrors++;
}

// The message, then the clean-up of whatever the step in progress left.
static void ReportAndCleanUp(const char *msg)
{
    if (CurrentFile) {
        ErrMessage("Error : %s\nin file '%s'\n", msg, SafeName(CurrentFile));
    } else {
        ErrMessage("Error : %s\n", msg);
    }
    if (!InFatal) {
        InFatal = 1;
        CleanUp();
    }
}

void ErrFatal(const char *msg)
{
    ReportAndCleanUp(msg);
#ifdef TARVO_FUZZ
    // In the fuzz build a fatal error ends the current input, not the
    // process; the clean-up above has run, and the next input starts over.
    if (FuzzFatalJump) {
        InFatal = 0;
        longjmp(*FuzzFatalJump, 1);
    }
#endif
    exit(1);
}

void ErrFile(const char *msg)
{
    ReportAndCleanUp(msg);
    EndFile();
}

void EndFile(void)
{
    if (!InFatal) CleanUp();
    InFatal = 0;
    if (FileErrorJumpSet) {
        FileErrorJumpSet = 0;
        FileErrors++;
        longjmp(FileErrorJump, 1);
    }
#ifdef TARVO_FUZZ
    if (FuzzFatalJump) longjmp(*FuzzFatalJump, 1);
#endif
    // Outside the file loop there is no next file.
    exit(1);
}

void EndIfOutputFailed(void)
{
    if (!ferror(stdout)) return;
    CleanUp();
    _exit(1);
}

void ErrNonfatal(const char *format, int a1, int a2)
{
    if (SupressNonFatalErrors) return;
    char Text[512];
    snprintf(Text, sizeof Text, format, a1, a2);
    if (CurrentFile) {
        ErrMessage("Nonfatal Error : '%s' %s\n", SafeName(CurrentFile), Text);
    } else {
        ErrMessage("Nonfatal Error : %s\n", Text);
    }
}


int RunFileGuarded(void (*Step)(const char *), const char *Name)
{
    if (setjmp(FileErrorJump) == 0) {
        FileErrorJumpSet = 1;
        Step(Name);
        FileErrorJumpSet = 0;
        return 1;
    }
    FileErrorJumpSet = 0;
    return 0;
}

void ResetBase(void)
{
    ResetOptions();
    CurrentFile = nullptr;
    FileSequence = 0;
    MotorolaOrder = 0;
}
