/* What the benchmarks' probes share: the clock, the window of a process, and a fingerprint of what a
 * window (or a region of it) shows, read with XGetImage (the same read as `xwd -id`). Header only;
 * each probe is one C file built by its bench script. */
#ifndef PLENORA_BENCH_XWIN_H
#define PLENORA_BENCH_XWIN_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

static inline int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static inline void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static inline int ignore_x_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

/* The display named by $DISPLAY, with X errors ignored (a watched window may go away at any time), or
 * NULL when it cannot be opened (said on stderr in the name of `tool`). */
static inline Display* open_display(const char* tool) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "%s: cannot open display\n", tool);
        return NULL;
    }
    XSetErrorHandler(ignore_x_errors);
    return d;
}

static inline long window_pid(Display* d, Window w) {
    Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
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

/* A rectangle in window coordinates; w == 0 means the whole window. */
struct region {
    int x, y, w, h;
};

static inline int parse_region(const char* text, struct region* r) {
    return sscanf(text, "%d,%d,%d,%d", &r->x, &r->y, &r->w, &r->h) == 4 && r->w > 0 && r->h > 0;
}

/* A frame's fingerprint: a hash of its pixels, and its colour if all pixels share one. */
struct frame {
    int ok;
    uint64_t hash;
    int flat;
    unsigned long colour;
};

/* The fingerprint of what the window shows in the region (only its part on screen can be read). */
static inline struct frame grab(Display* d, Window w, struct region r) {
    struct frame f = {0, 0, 0, 0};
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return f;
    if (r.w == 0) r = (struct region){0, 0, a.width, a.height};
    int rx, ry;
    Window child;
    XTranslateCoordinates(d, w, a.root, 0, 0, &rx, &ry, &child);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    int x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    if (x1 > a.width) x1 = a.width;
    if (y1 > a.height) y1 = a.height;
    if (rx + x0 < 0) x0 = -rx;
    if (ry + y0 < 0) y0 = -ry;
    if (rx + x1 > sw) x1 = sw - rx;
    if (ry + y1 > sh) y1 = sh - ry;
    if (x1 <= x0 || y1 <= y0) return f;
    XImage* img = XGetImage(d, w, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
    XSync(d, False);
    if (!img) return f;
    uint64_t h = 1469598103934665603ULL;
    unsigned long first = XGetPixel(img, 0, 0) & 0xffffff;
    int flat = 1;
    for (int y = 0; y < img->height; y++) {
        if (img->bits_per_pixel == 32) { /* the usual case, read directly: a probe polls every millisecond */
            const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
            for (int x = 0; x < img->width; x++) {
                unsigned long p = row[x] & 0xffffff;
                if (p != first) flat = 0;
                h = (h ^ p) * 1099511628211ULL;
            }
            continue;
        }
        for (int x = 0; x < img->width; x++) {
            unsigned long p = XGetPixel(img, x, y) & 0xffffff;
            if (p != first) flat = 0;
            h = (h ^ p) * 1099511628211ULL;
        }
    }
    XDestroyImage(img);
    f.ok = 1;
    f.hash = h;
    f.flat = flat;
    f.colour = first;
    return f;
}

#endif
