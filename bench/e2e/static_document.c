/* The floor for a CGI run of any size: a static program that writes a prepared response,
 * headers and document, from the file named by PELLORIN_DOCUMENT with one write of its
 * mapping (the page cache holds the file, so nothing is read from disk). */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
    const char* path = getenv("PELLORIN_DOCUMENT");
    const int fd = path != NULL ? open(path, O_RDONLY) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return 1;
    }
    const size_t size = (size_t)st.st_size;
    const char* bytes = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) {
        return 1;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
        if (n <= 0) {
            return 1;
        }
        done += (size_t)n;
    }
    return 0;
}
