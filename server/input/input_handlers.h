// Enters the keyboard and controller handlers into the dispatcher, and what
// a source that goes away leaves behind. (Pictures: install_picture_handler,
// server/screen/picture_transfer.h.)
#pragma once

void install_input_handlers();
