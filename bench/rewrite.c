/* The least a safe rewrite must do per file: open it, create a temporary
 * beside it (mkstemp), copy every byte into it in the kernel
 * (copy_file_range), give it the old permission bits, close both and rename
 * the temporary over the name. The name holds the complete old or the
 * complete new file at every moment, as in any editor that keeps the
 * picture safe; what such an editor does on top (parse, change the header,
 * copy owner and times) is the difference to this. Usage: rewrite FILE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int rewrite(const char *name)
{
    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", name) >= (int)sizeof tmp) return -1;
    int in = open(name, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return -1;
    }
    int out = mkstemp(tmp);
    if (out < 0) {
        close(in);
        return -1;
    }
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
        if (n <= 0) break;
        left -= n;
    }
    int ok = left == 0 && fchmod(out, st.st_mode & 07777) == 0;
    close(in);
    if (close(out) != 0) ok = 0;
    if (ok && rename(tmp, name) == 0) return 0;
    unlink(tmp);
    return -1;
}

int main(int argc, char **argv)
{
    int files = 0, failed = 0;
    for (int a = 1; a < argc; a++) {
        if (rewrite(argv[a]) == 0) {
            files++;
        } else {
            perror(argv[a]);
            failed++;
        }
    }
    printf("%d files rewritten, %d failed\n", files, failed);
    return failed != 0;
}
