#pragma once
// Sends WM_DELETE_WINDOW to a window of $DISPLAY, as a window manager does
// when the user closes it (kept apart: Xlib's macros clash with GoogleTest).
bool SendDeleteWindow(unsigned long window);
