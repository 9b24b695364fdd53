/* The keyboard side of bench/search: types into a window with XTest and reports, from outside, when the
 * window shows the result, by comparing what two regions of it show (XGetImage every millisecond).
 *
 *   search_probe WINDOW LIST FIELD        LIST and FIELD are regions x,y,w,h in window coordinates
 *
 * Reads commands from stdin, one a line, and answers each with one line (times in milliseconds from
 * the key's press):
 *   search KEYSYM [ctrl]   press and release the key, wait for the LIST region to change, then for it
 *                          to stay unchanged for 400 ms: "echo E list L last M" (E: first change of
 *                          the FIELD region, the typed character shown, -1 when none came; L: the
 *                          first change of the LIST region; M: its last change). "timeout" when the list did
 * not change within 10 s. type KEYSYM            press and release the key and wait only for the FIELD region
 * to change: "echo E", or "timeout" after 2 s. Built by bench/search. */
#include <X11/extensions/XTest.h>
#include <stdlib.h>
#include <string.h>

#include "xwin.h"

/* The list counts as settled when it stays the same this long. */
#define QUIET_MS 400
#define LIST_LIMIT_MS 10000
#define ECHO_LIMIT_MS 2000

static void press(Display* d, KeySym key, int ctrl) {
    KeyCode code = XKeysymToKeycode(d, key), control = XKeysymToKeycode(d, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
}

static double ms_since(int64_t t0) { return (now_ns() - t0) / 1e6; }

int main(int argc, char** argv) {
    struct region list, field;
    if (argc != 4 || !parse_region(argv[2], &list) || !parse_region(argv[3], &field)) {
        fprintf(stderr, "usage: search_probe WINDOW x,y,w,h x,y,w,h\n");
        return 2;
    }
    Display* d = open_display("search_probe");
    if (!d) return 2;
    Window w = (Window)strtoul(argv[1], NULL, 10);
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);

    char line[256], verb[32], name[64], mod[32];
    while (fgets(line, sizeof line, stdin)) {
        mod[0] = 0;
        if (sscanf(line, "%31s %63s %31s", verb, name, mod) < 2) continue;
        KeySym key = XStringToKeysym(name);
        if (key == NoSymbol) {
            printf("unknown key %s\n", name);
            fflush(stdout);
            continue;
        }
        int waits_for_list = strcmp(verb, "search") == 0;
        struct frame list0 = grab(d, w, list), field0 = grab(d, w, field);
        int64_t t0 = now_ns();
        press(d, key, strcmp(mod, "ctrl") == 0);
        double echo = -1, changed = -1, last_change = 0;
        uint64_t last_hash = list0.hash;
        for (;;) {
            double t = ms_since(t0);
            if (echo < 0) {
                struct frame f = grab(d, w, field);
                if (f.ok && f.hash != field0.hash) echo = t;
            }
            if (!waits_for_list) {
                if (echo >= 0 || t > ECHO_LIMIT_MS) break;
            } else {
                struct frame l = grab(d, w, list);
                if (l.ok && l.hash != last_hash) {
                    if (changed < 0) changed = t;
                    last_hash = l.hash;
                    last_change = t;
                }
                if (changed >= 0 && t - last_change >= QUIET_MS) break;
                if (changed < 0 && t > LIST_LIMIT_MS) break;
            }
            sleep_ms(1);
        }
        if (waits_for_list && changed < 0)
            printf("timeout\n");
        else if (waits_for_list)
            printf("echo %.1f list %.1f last %.1f\n", echo, changed, last_change);
        else if (echo < 0)
            printf("timeout\n");
        else
            printf("echo %.1f\n", echo);
        fflush(stdout);
    }
    return 0;
}
