/* Runs a program and reports its wall time and peak resident set:
 *   rusage_run PROGRAM     (environment and standard streams pass through)
 * appends "<wall ns> <peak RSS kB>\n" to the file named by RUSAGE_OUT and exits with the
 * program's status. A child's peak resident set counts the memory of the process it was
 * cloned from, so the benchmark, holding large responses, cannot start the program itself:
 * this small static program forks it instead. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    const char* out = getenv("RUSAGE_OUT");
    if (argc != 2 || out == NULL) {
        return 125;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        char* args[] = {argv[1], NULL};
        execve(argv[1], args, environ);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return 126;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long ns =
        (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    FILE* report = fopen(out, "a");
    if (report == NULL) {
        return 126;
    }
    fprintf(report, "%lld %ld\n", ns, usage.ru_maxrss);
    fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
