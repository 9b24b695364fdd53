/* One measurement of bench/hotkey: with the target window shown, presses Ctrl+Alt+KEY (XTest) and waits
 * until the window is hidden; after a short rest presses it again and reports, in milliseconds from
 * that press, when the X server mapped the window again (MapNotify) and when the window showed its
 * content again (the pixel at X,Y read with XGetImage every millisecond has the colour RRGGBB).
 * Usage: hotkey_probe WINDOW KEYSYM X Y RRGGBB   prints "MAP_MS PAINT_MS". Built by bench/hotkey. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore(Display* d, XErrorEvent* e) { return 0; }

static void press(Display* dpy, KeySym key) {
    KeyCode codes[] = {XKeysymToKeycode(dpy, XK_Control_L), XKeysymToKeycode(dpy, XK_Alt_L),
                       XKeysymToKeycode(dpy, key)};
    for (int i = 0; i < 3; ++i) XTestFakeKeyEvent(dpy, codes[i], True, CurrentTime);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(dpy, codes[i], False, CurrentTime);
    XFlush(dpy);
}

/* Waits for an event of this type on the window; 0 on time-out. */
static int await_event(Display* dpy, Window w, int type, double limit_ms) {
    double end = now_ms() + limit_ms;
    XEvent e;
    while (now_ms() < end) {
        while (XPending(dpy)) {
            XNextEvent(dpy, &e);
            if (e.type == type && e.xany.window == w) return 1;
        }
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 5);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) return 2;
    XSetErrorHandler(ignore);
    Window w = strtoul(argv[1], NULL, 0);
    KeySym key = XStringToKeysym(argv[2]);
    int x = atoi(argv[3]), y = atoi(argv[4]);
    unsigned long colour = strtoul(argv[5], NULL, 16);
    XSelectInput(dpy, w, StructureNotifyMask);
    XSync(dpy, False);

    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) {
        press(dpy, key);
        if (!await_event(dpy, w, UnmapNotify, 10000)) return 1;
    }
    usleep(300 * 1000); /* the program settles after hiding */
    XSync(dpy, True);   /* nothing older than the press below counts */

    double start = now_ms();
    press(dpy, key);
    if (!await_event(dpy, w, MapNotify, 10000)) return 1;
    double mapped = now_ms() - start;
    double painted = -1;
    while (now_ms() - start < 10000) {
        XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (img) {
            unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
            XDestroyImage(img);
            if (p == colour) {
                painted = now_ms() - start;
                break;
            }
        }
        usleep(1000);
    }
    if (painted < 0) return 1;
    printf("%.1f %.1f\n", mapped, painted);
    return 0;
}
