/* Watches the X display from outside a process and reports when that process's window first shows
 * rendered content. Used by bench/startup for the program and for the bare baseline alike.
 *
 *   first_render [-v] [-i interval_ms] [-t timeout_ms] [-b rrggbb]... [-r x,y,w,h]
 *
 * Prints "ready" once it listens for new top-level windows; then reads the pid to watch from stdin.
 * It finds the viewable top-level window whose _NET_WM_PID is that pid, then grabs the window's
 * pixels (XGetImage, the same read as `xwd -id`) every interval_ms. The first frame that differs
 * from the first frame after mapping and is not blank counts as the first render. Blank means one
 * flat colour out of: black (not painted yet), #f6f5f4 (GTK's window background), white (the web
 * view's empty surface) and any colour given with -b rrggbb. So a flat frame of another colour (a
 * page whose only content is its background) counts, and so does any frame with more than one colour.
 * With -r, only a frame whose region x,y,w,h (window coordinates) holds more than one colour counts:
 * something drawn there, such as the text of a list's first row.
 * Output, times in CLOCK_MONOTONIC nanoseconds:
 *   map <t>        the window became viewable
 *   window <id>    its X window id (decimal)
 *   render <t>     first frame with rendered content
 * or "timeout". With -v every change of the frame is logged to stderr. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "xwin.h"

#define MAX_CANDIDATES 256
#define MAX_COLOURS 16

int main(int argc, char** argv) {
    int verbose = 0, interval_ms = 10, timeout_ms = 30000;
    unsigned long blank[MAX_COLOURS] = {0x000000, 0xf6f5f4, 0xffffff};
    int n_blank = 3, opt;
    struct region watched = {0, 0, 0, 0};
    while ((opt = getopt(argc, argv, "vi:t:b:r:")) != -1) {
        if (opt == 'v')
            verbose = 1;
        else if (opt == 'i')
            interval_ms = atoi(optarg);
        else if (opt == 't')
            timeout_ms = atoi(optarg);
        else if (opt == 'b' && n_blank < MAX_COLOURS)
            blank[n_blank++] = strtoul(optarg, NULL, 16) & 0xffffff;
        else if (opt == 'r' && parse_region(optarg, &watched))
            continue;
        else
            return 2;
    }
    Display* d = open_display("first_render");
    if (!d) return 2;
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);

    long pid;
    if (scanf("%ld", &pid) != 1) return 2;
    int64_t start = now_ns(), deadline = start + (int64_t)timeout_ms * 1000000;

    /* Windows created before the probe started cannot belong to the new process. */
    Window candidates[MAX_CANDIDATES];
    int n_candidates = 0;
    Window target = 0;
    struct frame first = {0, 0, 0, 0}, last = {0, 0, 0, 0};

    while (now_ns() < deadline) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root && n_candidates < MAX_CANDIDATES)
                candidates[n_candidates++] = ev.xcreatewindow.window;
        }
        if (!target) {
            for (int i = 0; i < n_candidates && !target; i++) {
                XWindowAttributes a;
                if (window_pid(d, candidates[i]) == pid && XGetWindowAttributes(d, candidates[i], &a) &&
                    a.map_state == IsViewable && !a.override_redirect) {
                    target = candidates[i];
                    printf("map %lld\nwindow %lu\n", (long long)now_ns(), (unsigned long)target);
                    fflush(stdout);
                }
            }
            if (!target) {
                sleep_ms(2);
                continue;
            }
        }
        int64_t t = now_ns();
        struct frame f = grab(d, target, watched); /* the whole window when no region is watched */
        if (f.ok) {
            if (verbose && (!last.ok || f.hash != last.hash))
                fprintf(stderr, "%8.1f ms  %s colour #%06lx hash %016llx\n", (t - start) / 1e6,
                        f.flat ? "flat " : "mixed", f.colour, (unsigned long long)f.hash);
            if (!first.ok) first = f;
            int rendered;
            if (watched.w > 0) {
                rendered = !f.flat; /* something is drawn in the region */
            } else {
                rendered = f.hash != first.hash;
                if (rendered && f.flat)
                    for (int i = 0; i < n_blank; i++)
                        if (blank[i] == f.colour) rendered = 0;
            }
            if (rendered) {
                printf("render %lld\n", (long long)t);
                fflush(stdout);
                return 0;
            }
            last = f;
        }
        sleep_ms(interval_ms);
    }
    printf("timeout\n");
    return 1;
}
