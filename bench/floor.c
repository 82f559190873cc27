/* The least any header reader must do per file: open, fstat, one read of up
 * to 64 KiB, close. Prints how many files and bytes it read, so the work
 * cannot be optimised away. Usage: floor FILE... */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char buf[65536];

int main(int argc, char **argv)
{
    unsigned long long bytes = 0, sizes = 0;
    unsigned sum = 0;
    int files = 0;
    for (int a = 1; a < argc; a++) {
        int fd = open(argv[a], O_RDONLY);
        if (fd < 0) {
            perror(argv[a]);
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) == 0) sizes += (unsigned long long)st.st_size;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes += (unsigned long long)n;
            sum += buf[0] + buf[n - 1];
        }
        close(fd);
        files++;
    }
    printf("%d files, %llu bytes read of %llu, check %u\n", files, bytes, sizes, sum);
    return 0;
}
