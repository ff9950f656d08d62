// The GDI form of the encoder's entry: a screen bitmap and a context of the
// desktop to read it through.
#pragma once

#include <windows.h>

int write_bitmap_jpeg(HBITMAP bitmap, HDC dc);
