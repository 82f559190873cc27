// The temporary files of the run, removed by an error or a signal.
#include "common.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

//--------------------------------------------------------------------------
// Temporary files.
//
// Every file this run creates and must not leave behind is listed here until
// it is removed or renamed into place. The list is fixed storage so that the
// signal handler can walk it: an entry's name is complete before its flag is
// set, and the flag is cleared before the name is removed.
#define MAX_TEMP_FILES 8

static char TempFiles[MAX_TEMP_FILES][PATH_MAX];
static volatile sig_atomic_t TempFileUsed[MAX_TEMP_FILES];
static sigset_t CleanupSignals;
static const int CleanupSignalList[] = {SIGINT, SIGTERM, SIGHUP};

// Only unlink: this runs inside the signal handler as well.
void RemoveTempFiles(void)
{
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a]) {
            TempFileUsed[a] = 0;
            unlink(TempFiles[a]);
        }
    }
}

// Holds the clean-up signals back while the list and the disk must change
// together (a rename into place and the entry's removal).
void HoldSignals(sigset_t *Old) { sigprocmask(SIG_BLOCK, &CleanupSignals, Old); }
void ReleaseSignals(const sigset_t *Old) { sigprocmask(SIG_SETMASK, Old, nullptr); }

static void OnCleanupSignal(int Sig)
{
    RemoveTempFiles();
    signal(Sig, SIG_DFL);
    raise(Sig);   // delivered, with its default effect, when this returns
}

void InstallSignalCleanup(void)
{
    sigemptyset(&CleanupSignals);
    for (int Sig : CleanupSignalList) sigaddset(&CleanupSignals, Sig);
    for (int Sig : CleanupSignalList) {
        struct sigaction Old;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(Sig, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
        struct sigaction Act;
        memset(&Act, 0, sizeof Act);
        Act.sa_handler = OnCleanupSignal;
        Act.sa_mask = CleanupSignals;
        sigaction(Sig, &Act, nullptr);
    }
}

void RegisterTempFile(const char *Name)
{
    size_t Len = strlen(Name);
    if (Len >= PATH_MAX) ErrFile("Name too long");
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (!TempFileUsed[a]) {
            memcpy(TempFiles[a], Name, Len + 1);
            TempFileUsed[a] = 1;
            return;
        }
    }
    ErrFatal("Too many temporary files");
}

void ForgetTempFile(const char *Name)
{
    for (int a = 0; a < MAX_TEMP_FILES; a++) {
        if (TempFileUsed[a] && strcmp(TempFiles[a], Name) == 0) {
            TempFileUsed[a] = 0;
            return;
        }
    }
}

void ReleaseTempFile(const char *Name)
{
    sigset_t Old;
    HoldSignals(&Old);
    ForgetTempFile(Name);
    unlink(Name);
    ReleaseSignals(&Old);
}

