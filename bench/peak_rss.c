/* peak_rss FILE PROGRAM ARGS...: runs the program and writes to FILE the
 * peak resident memory in KB of the largest of it and the processes it
 * started and waited for (attrctl find's workers). A process started from a
 * large one (a benchmark program) is charged the large one's memory from
 * before its exec, so the benchmark starts this small program, whose child
 * starts small. The exit status is the program's. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss FILE PROGRAM ARGS...\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || getrusage(RUSAGE_CHILDREN, &usage) != 0) return 1;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 1;
    fprintf(out, "%ld\n", usage.ru_maxrss);
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
