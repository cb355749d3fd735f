/* Prints the switcher's routing from the shared block; with two numbers, routes.
 *   routing                 list every output with its input
 *   routing INPUT OUTPUT    route INPUT (1-based, 0 = none) to OUTPUT (1-based)
 * Build: cc -o routing routing.c */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

#define ROUTE_MAP 69545
#define NONE 0xFFFF

int main(int argc, char** argv)
{
    int id = shmget(1, 0, 0); /* the unit's block: attach, never create */
    if (id < 0) { perror("shmget"); return 1; }
    unsigned char* block = shmat(id, NULL, 0);
    if (block == (void*)-1) { perror("shmat"); return 1; }

    int32_t ports;
    memcpy(&ports, block, 4); /* nPort at offset 0, little-endian */
    if (ports < 2 || ports > 160) { fprintf(stderr, "unexpected port count %d\n", ports); return 1; }

    if (argc == 3) {
        int input = atoi(argv[1]), output = atoi(argv[2]);
        if (input < 0 || input > ports || output < 1 || output > ports) {
            fprintf(stderr, "input must be 0..%d and output 1..%d\n", ports, ports);
            return 1;
        }
        unsigned value = input == 0 ? NONE : (unsigned)(input - 1);
        /* entries sit at odd offsets: write them byte by byte */
        block[ROUTE_MAP + 2 * (output - 1)] = value & 0xFF;
        block[ROUTE_MAP + 2 * (output - 1) + 1] = value >> 8;
    }

    for (int o = 0; o < ports; ++o) {
        unsigned v = block[ROUTE_MAP + 2 * o] | (block[ROUTE_MAP + 2 * o + 1] << 8);
        if (v == NONE) printf("output %d: -\n", o + 1);
        else printf("output %d: %u\n", o + 1, v + 1);
    }
    shmdt(block);
    return 0;
}
