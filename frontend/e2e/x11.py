#!/usr/bin/env python3
"""Acts on the top-level X window with a given title, as a user would:

  x11.py check TITLE        exit 0 when the window exists
  x11.py close TITLE        the window manager's close request (WM_DELETE_WINDOW)
  x11.py keys TITLE KEY...  focuses the window and presses each key combination,
                            written as X key names joined by '+': Control_L+q
  x11.py drop TITLE X Y URI...
                            drags the URIs from another program over the point
                            (X, Y) of the window, moves 10 pixels on and drops
  x11.py hover TITLE X Y URI...
                            the same drag, taken away again without a drop

Exits 1 when no such window exists on $DISPLAY."""

import ctypes
import ctypes.util
import sys

Window = Atom = ctypes.c_ulong


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class SelectionRequest(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("owner", Window),
        ("requestor", Window),
        ("selection", Atom),
        ("target", Atom),
        ("property", Atom),
        ("time", ctypes.c_ulong),
    ]


class SelectionNotify(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("requestor", Window),
        ("selection", Atom),
        ("target", Atom),
        ("property", Atom),
        ("time", ctypes.c_ulong),
    ]


class XEvent(ctypes.Union):
    _fields_ = [
        ("type", ctypes.c_int),
        ("xclient", ClientMessage),
        ("xselectionrequest", SelectionRequest),
        ("xselection", SelectionNotify),
        ("pad", ctypes.c_long * 24),
    ]


def main(action, title, keys):
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = Window
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = Atom
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                             ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                 ctypes.byref(children), ctypes.byref(count))
    target = None
    for i in range(count.value):
        name = ctypes.c_char_p()
        # WM_NAME is Latin-1 text for titles such as "Vault-Ordner wählen".
        if x.XFetchName(display, children[i], ctypes.byref(name)) and name.value.decode("latin-1") == title:
            target = children[i]
    if target is None:
        return 1
    if action == "check":
        return 0
    if action == "keys":
        press_keys(x, display, target, keys)
        x.XCloseDisplay(display)
        return 0
    if action in ("drop", "hover"):
        status = drag(x, display, target, int(keys[0]), int(keys[1]), keys[2:], action == "drop")
        x.XCloseDisplay(display)
        return status
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = target
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(display, target, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    return 0


def press_keys(x, display, target, combos):
    import time

    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSetInputFocus(display, target, 1, 0)  # RevertToPointerRoot, CurrentTime
    x.XSync(display, 0)
    time.sleep(0.2)
    for combo in combos:
        codes = [x.XKeysymToKeycode(display, x.XStringToKeysym(k.encode())) for k in combo.split("+")]
        for c in codes:
            xtst.XTestFakeKeyEvent(display, c, 1, 0)
        for c in reversed(codes):
            xtst.XTestFakeKeyEvent(display, c, 0, 0)
        x.XSync(display, 0)
        time.sleep(0.1)


def drag(x, display, target, wx, wy, uris, drop):
    """Plays the source side of the X drag-and-drop protocol (version 5), as a
    file manager does: enter, two positions, then drop (answering the request
    for the URI list) or leave. Exits 2 when the window does not take part."""
    import time

    x.XCreateSimpleWindow.restype = Window
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(Window)]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_char_p, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    atom = lambda name: x.XInternAtom(display, name.encode(), 0)
    root = x.XDefaultRootWindow(display)
    source = x.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    uri_list = atom("text/uri-list")
    x.XSetSelectionOwner(display, atom("XdndSelection"), source, 0)
    rx, ry, child = ctypes.c_int(), ctypes.c_int(), Window()
    x.XTranslateCoordinates(display, target, root, wx, wy, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
    payload = "".join(u + "\r\n" for u in uris).encode()

    def send(kind, *data):
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = target
        event.xclient.message_type = atom(kind)
        event.xclient.format = 32
        for i, v in enumerate(data):
            event.xclient.data[i] = v
        x.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        x.XFlush(display)

    def wait_for(kind, seconds=5.0):
        """Serves requests for the URI list until a client message `kind` arrives."""
        wanted = atom(kind)
        end = time.time() + seconds
        while time.time() < end:
            if not x.XPending(display):
                time.sleep(0.01)
                continue
            event = XEvent()
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == 30:  # SelectionRequest
                answer_request(x, display, event.xselectionrequest, uri_list, payload)
            elif event.type == 33 and event.xclient.message_type == wanted:
                return event.xclient
        return None

    position = lambda dx: send("XdndPosition", source, 0, ((rx.value + dx) << 16) | (ry.value & 0xFFFF), 0,
                               atom("XdndActionCopy"))
    send("XdndEnter", source, 5 << 24, uri_list, 0, 0)
    position(0)
    if wait_for("XdndStatus") is None:
        return 2
    time.sleep(0.2)
    position(10)
    if wait_for("XdndStatus") is None:
        return 2
    time.sleep(0.2)
    if not drop:
        send("XdndLeave", source, 0, 0, 0, 0)
        x.XSync(display, 0)
        return 0
    send("XdndDrop", source, 0, 0, 0, 0)
    return 0 if wait_for("XdndFinished") is not None else 2


def answer_request(x, display, request, uri_list, payload):
    """Hands the URI list to a program that asks for the drag's selection."""
    reply = XEvent()
    reply.xselection.type = 31  # SelectionNotify
    reply.xselection.requestor = request.requestor
    reply.xselection.selection = request.selection
    reply.xselection.target = request.target
    reply.xselection.time = request.time
    reply.xselection.property = 0
    if request.target == uri_list:
        x.XChangeProperty(display, request.requestor, request.property, uri_list, 8, 0, payload, len(payload))
        reply.xselection.property = request.property
    x.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
    x.XFlush(display)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
