#include "dsu_axes.h"

DsuMotion dsu_motion_of(const MotionReading& reading) {
  const double* a = reading.accel;
  const double* r = reading.rotation;
  DsuMotion motion;
  motion.accel[0] = static_cast<float>(-a[0] / STANDARD_GRAVITY);
  motion.accel[1] = static_cast<float>(-a[2] / STANDARD_GRAVITY);
  motion.accel[2] = static_cast<float>(a[1] / STANDARD_GRAVITY);
  motion.gyro[0] = static_cast<float>(r[0]);
  motion.gyro[1] = static_cast<float>(-r[2]);
  motion.gyro[2] = static_cast<float>(r[1]);
  return motion;
}

DsuMotion dsu_motion_at_rest() {
  MotionReading flat;
  flat.accel[2] = STANDARD_GRAVITY;
  return dsu_motion_of(flat);
}
