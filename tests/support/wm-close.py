#!/usr/bin/python3
"""Sends a window the close request a window manager sends when its close
button is pressed: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.

    wm-close.py WINDOW_ID   (decimal, as xdotool prints it; DISPLAY names the server)
"""
import sys

from Xlib import X, display
from Xlib.protocol import event

screen = display.Display()
window = screen.create_resource_object("window", int(sys.argv[1]))
protocols = screen.intern_atom("WM_PROTOCOLS")
delete = screen.intern_atom("WM_DELETE_WINDOW")
message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=X.NoEventMask)
screen.flush()
