/* Test program: says "R" on standard output, then waits until standard
 * input closes. */
#include <unistd.h>

int main(void)
{
    char c;
    if (write(1, "R", 1) != 1)
        return 1;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
