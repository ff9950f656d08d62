// Two devices, because a device is either relative or absolute to the
// compositors: the mouse carries moves, buttons and wheels, the absolute
// pointer only positions. Each event group goes out whole with its SYN_REPORT.
#include "pointer_sink_uinput.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_lock;
int g_mouse = -1;
int g_pointer = -1;
// Wheel amounts not yet a whole notch for the classic wheel axes.
int g_wheel_rest_x = 0, g_wheel_rest_y = 0;

void add(std::vector<input_event>& events, uint16_t type, uint16_t code, int32_t value) {
  input_event event;
  std::memset(&event, 0, sizeof event);  // the kernel stamps the time
  event.type = type;
  event.code = code;
  event.value = value;
  events.push_back(event);
}

void send(int fd, std::vector<input_event>& events) {
  add(events, EV_SYN, SYN_REPORT, 0);
  if (fd < 0) return;
  ssize_t done;
  do {
    done = write(fd, events.data(), events.size() * sizeof(input_event));
  } while (done < 0 && errno == EINTR);
}

// Whole notches out of `rest` plus `amount`; the remainder stays for later.
int take_notches(int* rest, int amount) {
  *rest += amount;
  const int notches = *rest / POINTER_WHEEL_NOTCH;
  *rest -= notches * POINTER_WHEEL_NOTCH;
  return notches;
}

void uinput_move(int dx, int dy) {
  std::vector<input_event> events;
  if (dx) add(events, EV_REL, REL_X, dx);
  if (dy) add(events, EV_REL, REL_Y, dy);
  std::lock_guard<std::mutex> lock(g_lock);
  send(g_mouse, events);
}

void uinput_move_to(int x, int y) {
  std::vector<input_event> events;
  add(events, EV_ABS, ABS_X, x);
  add(events, EV_ABS, ABS_Y, y);
  std::lock_guard<std::mutex> lock(g_lock);
  send(g_pointer, events);
}

void uinput_button(int button, bool down) {
  static const uint16_t kCodes[POINTER_BUTTON_COUNT] = {BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};
  if (button < 1 || button > POINTER_BUTTON_COUNT) return;
  std::vector<input_event> events;
  add(events, EV_KEY, kCodes[button - 1], down ? 1 : 0);
  std::lock_guard<std::mutex> lock(g_lock);
  send(g_mouse, events);
}

// The kernel's wheels count up and left as positive; the page's, like a
// browser's, down and right.
void uinput_wheel(int dx, int dy) {
  std::vector<input_event> events;
  std::lock_guard<std::mutex> lock(g_lock);
  if (dy) {
    add(events, EV_REL, REL_WHEEL_HI_RES, -dy);
    if (const int notches = take_notches(&g_wheel_rest_y, -dy)) add(events, EV_REL, REL_WHEEL, notches);
  }
  if (dx) {
    add(events, EV_REL, REL_HWHEEL_HI_RES, dx);
    if (const int notches = take_notches(&g_wheel_rest_x, dx)) add(events, EV_REL, REL_HWHEEL, notches);
  }
  send(g_mouse, events);
}

const PointerSink kUinputSink{uinput_move, uinput_move_to, uinput_button, uinput_wheel};

bool create(int fd, const char* name) {
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.version = 1;
  std::snprintf(setup.name, sizeof setup.name, "%s", name);
  return ioctl(fd, UI_DEV_SETUP, &setup) >= 0 && ioctl(fd, UI_DEV_CREATE) >= 0;
}

bool set_buttons(int fd) {
  return ioctl(fd, UI_SET_EVBIT, EV_KEY) >= 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) >= 0 &&
         ioctl(fd, UI_SET_KEYBIT, BTN_RIGHT) >= 0 && ioctl(fd, UI_SET_KEYBIT, BTN_MIDDLE) >= 0;
}

bool set_up_mouse(int fd) {
  if (!set_buttons(fd) || ioctl(fd, UI_SET_EVBIT, EV_REL) < 0) return false;
  for (int axis : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
    if (ioctl(fd, UI_SET_RELBIT, axis) < 0) return false;
  return create(fd, UINPUT_MOUSE_NAME);
}

// Absolute axes and a mouse button: what udev and libinput take for an
// absolute mouse (as a virtual machine's tablet), mapped to the whole desktop
// rather than to one output as a touchscreen would be.
bool set_up_pointer(int fd) {
  if (!set_buttons(fd) || ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0) return false;
  for (int axis : {ABS_X, ABS_Y}) {
    uinput_abs_setup abs{};
    abs.code = static_cast<uint16_t>(axis);
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = POINTER_AT_MAX;
    if (ioctl(fd, UI_ABS_SETUP, &abs) < 0) return false;
  }
  return create(fd, UINPUT_POINTER_NAME);
}

int open_device(const char* path, bool (*set_up)(int), std::string* why) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string(path) + ": " + std::strerror(errno);
    return -1;
  }
  if (!set_up(fd)) {
    if (why) *why = std::string(path) + ": creating the pointer failed: " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void destroy(int* fd) {
  if (*fd < 0) return;
  ioctl(*fd, UI_DEV_DESTROY);
  close(*fd);
  *fd = -1;
}

}  // namespace

bool uinput_pointer_open(const char* path, std::string* why) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_mouse >= 0) return true;
  const int mouse = open_device(path, set_up_mouse, why);
  if (mouse < 0) return false;
  const int pointer = open_device(path, set_up_pointer, why);
  if (pointer < 0) {
    int doomed = mouse;
    destroy(&doomed);
    return false;
  }
  g_mouse = mouse;
  g_pointer = pointer;
  g_wheel_rest_x = g_wheel_rest_y = 0;
  return true;
}

void uinput_pointer_close() {
  std::lock_guard<std::mutex> lock(g_lock);
  destroy(&g_mouse);
  destroy(&g_pointer);
}

const PointerSink& uinput_pointer_sink() { return kUinputSink; }
