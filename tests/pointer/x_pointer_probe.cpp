// A window over the whole X screen that reports the pointer, for the browser
// tests: "ready WIDTH HEIGHT" once it is mapped, then a line per event,
// "motion X Y", "press BUTTON X Y", "release BUTTON X Y" (screen
// coordinates). A line "where" on standard input is answered with
// "at X Y MASK" (the pointer now and its button mask). Ends at the end of
// standard input.
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x_pointer_probe: no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x305070;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XSelectInput(display, window, PointerMotionMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  XMapRaised(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  XSync(display, False);
  std::printf("ready %d %d\n", width, height);
  std::fflush(stdout);

  std::string input;
  for (;;) {
    while (XPending(display)) {
      XNextEvent(display, &event);
      if (event.type == MotionNotify)
        std::printf("motion %d %d\n", event.xmotion.x_root, event.xmotion.y_root);
      else if (event.type == ButtonPress || event.type == ButtonRelease)
        std::printf("%s %u %d %d\n", event.type == ButtonPress ? "press" : "release", event.xbutton.button,
                    event.xbutton.x_root, event.xbutton.y_root);
    }
    std::fflush(stdout);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) break;
      input.append(buffer, size_t(n));
      size_t end;
      while ((end = input.find('\n')) != std::string::npos) {
        if (input.compare(0, end, "where") == 0) {
          Window root, child;
          int x = 0, y = 0, wx, wy;
          unsigned mask = 0;
          XQueryPointer(display, RootWindow(display, screen), &root, &child, &x, &y, &wx, &wy, &mask);
          std::printf("at %d %d %u\n", x, y, mask);
          std::fflush(stdout);
        }
        input.erase(0, end + 1);
      }
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
