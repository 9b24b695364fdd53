/* The key derivation of an encrypted template done natively: PBKDF2-HMAC-SHA-256 with OpenSSL over
 * a password and a 16-byte salt, 600,000 iterations, a 32-byte key. Prints the milliseconds of each
 * of N derivations, one a line.
 *
 * Usage: pbkdf2 [N] [ITERATIONS]      (built by bench/unlock: cc -O2 pbkdf2.c -lcrypto) */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    int iterations = argc > 2 ? atoi(argv[2]) : 600000;
    const char* password = "bench-password";
    unsigned char salt[16], key[32];
    for (int i = 0; i < 16; ++i) salt[i] = (unsigned char)(i * 37 + 1);
    for (int r = 0; r < runs; ++r) {
        double start = now_ms();
        if (!PKCS5_PBKDF2_HMAC(password, (int)strlen(password), salt, sizeof salt, iterations, EVP_sha256(),
                               sizeof key, key)) {
            fprintf(stderr, "pbkdf2: derivation failed\n");
            return 1;
        }
        printf("%.1f\n", now_ms() - start);
    }
    return 0;
}
