/* Holds a Wine session open while ctest runs: Wine's background processes are
 * started for this program, with its output, not for a test's. It ends when
 * killed, or by itself after four hours so that a forgotten one goes away. */
#include <windows.h>

int main(void) {
    for (int second = 0; second < 4 * 60 * 60; ++second) Sleep(1000);
    return 0;
}
