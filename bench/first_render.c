/* Watches the X display from outside a process and reports when that process's window first shows
 * rendered content. Used by bench/startup for the program and for the bare baseline alike.
 *
 *   first_render [-v] [-i interval_ms] [-t timeout_ms] [-b rrggbb]...
 *
 * Prints "ready" once it listens for new top-level windows; then reads the pid to watch from stdin.
 * It finds the viewable top-level window whose _NET_WM_PID is that pid, then grabs the window's
 * pixels (XGetImage, the same read as `xwd -id`) every interval_ms. The first frame that differs
 * from the first frame after mapping and is not blank counts as the first render. Blank means one
 * flat colour out of: black (not painted yet), #f6f5f4 (GTK's window background), white (the web
 * view's empty surface) and any colour given with -b rrggbb. So a flat frame of another colour (a
 * page whose only content is its background) counts, and so does any frame with more than one colour.
 * Output, times in CLOCK_MONOTONIC nanoseconds:
 *   map <t>        the window became viewable
 *   render <t>     first frame with rendered content
 * or "timeout". With -v every change of the frame is logged to stderr. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static long window_pid(Display* d, Window w, Atom net_wm_pid) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && n == 1)
        pid = (long)*(unsigned long*)data;
    if (data) XFree(data);
    return pid;
}

/* A frame's fingerprint: a hash of its pixels, and its colour if all pixels share one. */
struct frame {
    int ok;
    uint64_t hash;
    int flat;
    unsigned long colour;
};

static struct frame grab(Display* d, Window w) {
    struct frame f = {0, 0, 0, 0};
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return f;
    /* Only the part on screen can be read (a window may sit partly past an edge). */
    int rx, ry;
    Window child;
    XTranslateCoordinates(d, w, a.root, 0, 0, &rx, &ry, &child);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    int x0 = rx < 0 ? -rx : 0, y0 = ry < 0 ? -ry : 0;
    int x1 = rx + a.width > sw ? sw - rx : a.width, y1 = ry + a.height > sh ? sh - ry : a.height;
    if (x1 <= x0 || y1 <= y0) return f;
    XImage* img = XGetImage(d, w, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
    XSync(d, False);
    if (!img) return f;
    uint64_t h = 1469598103934665603ULL;
    unsigned long first = XGetPixel(img, 0, 0);
    int flat = 1;
    for (int y = 0; y < img->height; y++) {
        for (int x = 0; x < img->width; x++) {
            unsigned long p = XGetPixel(img, x, y) & 0xffffff;
            if (p != (first & 0xffffff)) flat = 0;
            h = (h ^ p) * 1099511628211ULL;
        }
    }
    XDestroyImage(img);
    f.ok = 1;
    f.hash = h;
    f.flat = flat;
    f.colour = first & 0xffffff;
    return f;
}

#define MAX_CANDIDATES 256
#define MAX_COLOURS 16

int main(int argc, char** argv) {
    int verbose = 0, interval_ms = 10, timeout_ms = 30000;
    unsigned long blank[MAX_COLOURS] = {0x000000, 0xf6f5f4, 0xffffff};
    int n_blank = 3, opt;
    while ((opt = getopt(argc, argv, "vi:t:b:")) != -1) {
        if (opt == 'v')
            verbose = 1;
        else if (opt == 'i')
            interval_ms = atoi(optarg);
        else if (opt == 't')
            timeout_ms = atoi(optarg);
        else if (opt == 'b' && n_blank < MAX_COLOURS)
            blank[n_blank++] = strtoul(optarg, NULL, 16) & 0xffffff;
        else
            return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "first_render: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(d);
    Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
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
                if (window_pid(d, candidates[i], net_wm_pid) == pid &&
                    XGetWindowAttributes(d, candidates[i], &a) && a.map_state == IsViewable &&
                    !a.override_redirect) {
                    target = candidates[i];
                    printf("map %lld\n", (long long)now_ns());
                    fflush(stdout);
                }
            }
            if (!target) {
                sleep_ms(2);
                continue;
            }
        }
        int64_t t = now_ns();
        struct frame f = grab(d, target);
        if (f.ok) {
            if (verbose && (!last.ok || f.hash != last.hash))
                fprintf(stderr, "%8.1f ms  %s colour #%06lx hash %016llx\n", (t - start) / 1e6,
                        f.flat ? "flat " : "mixed", f.colour, (unsigned long long)f.hash);
            if (!first.ok) first = f;
            int rendered = f.hash != first.hash;
            if (rendered && f.flat)
                for (int i = 0; i < n_blank; i++)
                    if (blank[i] == f.colour) rendered = 0;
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
