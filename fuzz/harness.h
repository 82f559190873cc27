// What every fuzz target shares: a private scratch directory, the reset of
// all global state between inputs, and fatal errors that end the current
// input instead of the process (the fuzz build's ErrFatal jumps back here).
#ifndef TARVO_FUZZ_HARNESS_H
#define TARVO_FUZZ_HARNESS_H

#include "exif.h"
#include "gpsinfo.h"
#include "iptc.h"
#include "jpgfile.h"
#include "makernote.h"
#include "report.h"
#include "tarvo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fz {

using Bytes = std::vector<uint8_t>;

inline std::string ScratchDir;

inline void RemoveScratch(void)
{
    if (ScratchDir.empty()) return;
    if (DIR *D = opendir(ScratchDir.c_str())) {
        while (dirent *E = readdir(D)) {
            if (strcmp(E->d_name, ".") && strcmp(E->d_name, "..")) unlink((ScratchDir + "/" + E->d_name).c_str());
        }
        closedir(D);
    }
    rmdir(ScratchDir.c_str());
}

// Standard output goes to /dev/null (the printers still format every
// line), standard error is buffered; the scratch directory lives in
// TARVO_FUZZ_TMP, /dev/shm or /tmp.
inline void Init(void)
{
    int Null = open("/dev/null", O_WRONLY);
    if (Null >= 0) {
        fflush(stdout);
        dup2(Null, 1);
        close(Null);
    }
    // The walks report damaged data on standard error, several writes per
    // message; buffered, they no longer cost a system call each.
    static char ErrBuffer[1 << 16];
    setvbuf(stderr, ErrBuffer, _IOFBF, sizeof ErrBuffer);
    const char *Base = getenv("TARVO_FUZZ_TMP");
    struct stat St;
    if (!Base || !*Base) Base = stat("/dev/shm", &St) == 0 ? "/dev/shm" : "/tmp";
    std::string Tmpl = std::string(Base) + "/tarvo-fuzz-XXXXXX";
    std::vector<char> Buf(Tmpl.begin(), Tmpl.end());
    Buf.push_back(0);
    if (!mkdtemp(Buf.data())) {
        perror("mkdtemp");
        abort();
    }
    ScratchDir = Buf.data();
    atexit(RemoveScratch);
    progname = "tarvo";
}

inline std::string Path(const char *Name) { return ScratchDir + "/" + Name; }

inline void WriteFile(const std::string &Name, const uint8_t *Data, size_t Size)
{
    int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Fd < 0) abort();
    while (Size > 0) {
        ssize_t n = write(Fd, Data, Size);
        if (n <= 0) abort();
        Data += n;
        Size -= size_t(n);
    }
    close(Fd);
}

inline bool ReadWholeFile(const std::string &Name, Bytes &Out)
{
    Out.clear();
    int Fd = open(Name.c_str(), O_RDONLY);
    if (Fd < 0) return false;
    uint8_t Buf[65536];
    ssize_t n;
    while ((n = read(Fd, Buf, sizeof Buf)) > 0) Out.insert(Out.end(), Buf, Buf + n);
    close(Fd);
    return n == 0;
}

inline bool Exists(const std::string &Name)
{
    struct stat St;
    return lstat(Name.c_str(), &St) == 0;
}

// Every layer's state back to what a run starts with (the section list and
// the image record emptied, the option settings as main finds them).
inline void ResetGlobals(void)
{
    ResetDriver();
    CurrentFile = "fuzz.jpg";
}

// Descriptors 3..34 that are open now, one bit each.
inline uint32_t OpenDescriptors(void)
{
    uint32_t Mask = 0;
    for (int Fd = 3; Fd < 35; Fd++) {
        if (fcntl(Fd, F_GETFD) != -1) Mask |= 1u << (Fd - 3);
    }
    return Mask;
}

// A fatal error ends the run in the real program, so the code leaves the
// descriptors of the step it was in open; they are closed here.
inline void CloseNewDescriptors(uint32_t Before)
{
    for (int Fd = 3; Fd < 35; Fd++) {
        if (!(Before & (1u << (Fd - 3))) && fcntl(Fd, F_GETFD) != -1) close(Fd);
    }
}

inline jmp_buf FatalJump;

// Runs Step; returns false when it ended through ErrFatal (the section
// list is then emptied). Step must not own anything with a destructor,
// since a fatal error jumps over it.
template <class F>
bool Guarded(F Step)
{
    uint32_t Before = OpenDescriptors();
    if (setjmp(FatalJump) != 0) {
        // As in the real program, a fatal error ends the file: the section
        // list goes (with the descriptor it may keep for the image data),
        // then whatever the interrupted step left open.
        FuzzFatalJump = nullptr;
        DiscardData();
        CloseNewDescriptors(Before);
        return false;
    }
    FuzzFatalJump = &FatalJump;
    Step();
    FuzzFatalJump = nullptr;
    return true;
}

// A copy of the input in a heap block of exactly its size, so that the
// sanitizer sees any read past the end.
struct Block {
    unsigned char *p = nullptr;
    size_t n = 0;
    Block(const uint8_t *Data, size_t Size) : n(Size)
    {
        p = static_cast<unsigned char *>(malloc(Size ? Size : 1));
        if (Size) memcpy(p, Data, Size);
    }
    ~Block() { free(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

}  // namespace fz

#endif
