#!/usr/bin/python3
"""Starts an installed velmora-modbus-tester on the X display in $DISPLAY and checks it from
outside, as a desktop would see it: its window appears with the title of the tool, carries the
app icon (_NET_WM_ICON, with the icon's green dot), shows the logo (its green and blue relay
bars are on screen), and the program ends with status 0 on a close request (WM_DELETE_WINDOW).

Usage: check_installed.py PROGRAM
"""
import os
import subprocess
import sys
import time

from Xlib import X, Xatom, display, protocol

TITLE_PREFIX = "Velmora Modbus Tester"
ICON_GREEN = (0x16, 0xA3, 0x4A)
LOGO_BLUE = (0x25, 0x63, 0xEB)
DEADLINE_S = 30.0


def fail(message, proc=None):
    if proc is not None and proc.poll() is None:
        proc.kill()
    print(f"check_installed: FALLO: {message}", file=sys.stderr)
    sys.exit(1)


def find_window(disp, root):
    """The top-level window whose WM_NAME starts with the tool's name, or None."""
    for child in root.query_tree().children:
        try:
            name = child.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode("utf-8", "replace")
            if name is None:
                prop = child.get_full_property(disp.intern_atom("_NET_WM_NAME"), disp.intern_atom("UTF8_STRING"))
                name = prop.value.decode("utf-8", "replace") if prop else None
            attrs = child.get_attributes()
        except Exception:  # a window that went away while we looked
            continue
        if name and name.startswith(TITLE_PREFIX) and attrs.map_state == X.IsViewable:
            return child
    return None


def colours_near(pixels, wanted, tolerance=8):
    return any(all(abs(p[i] - wanted[i]) <= tolerance for i in range(3)) for p in pixels)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    disp = display.Display()
    root = disp.screen().root
    deadline = time.monotonic() + DEADLINE_S

    window = None
    while window is None:
        if proc.poll() is not None:
            fail(f"el programa termino antes de abrir su ventana ({proc.returncode}): {proc.stdout.read().decode()}")
        if time.monotonic() > deadline:
            fail("la ventana no aparecio", proc)
        window = find_window(disp, root)
        if window is None:
            time.sleep(0.1)

    title = window.get_wm_name()
    # The window is mapped; wait until it has painted the logo (or the deadline passes).
    geometry = window.get_geometry()
    logo_seen = False
    while not logo_seen and time.monotonic() < deadline:
        raw = window.get_image(0, 0, geometry.width, min(geometry.height, 120), X.ZPixmap, 0xFFFFFFFF)
        data = raw.data
        # 32-bit ZPixmap on a 24-bit visual: B, G, R, pad.
        pixels = {(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data) - 3, 4)}
        logo_seen = colours_near(pixels, ICON_GREEN) and colours_near(pixels, LOGO_BLUE)
        if not logo_seen:
            time.sleep(0.2)
    if not logo_seen:
        fail("el logotipo no aparece en la ventana (velmora-logo.png no se cargo?)", proc)

    icon = window.get_full_property(disp.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    if icon is None or len(icon.value) < 3:
        fail("la ventana no tiene icono (_NET_WM_ICON)", proc)
    # _NET_WM_ICON holds entries of width, height, then width * height ARGB values. The app
    # icon is square with the green dot; the fallback (the logo) is wide.
    values, square_with_dot = list(icon.value), False
    while len(values) >= 2:
        width, height = values[0], values[1]
        argb = values[2 : 2 + width * height]
        values = values[2 + width * height :]
        icon_pixels = {((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF) for v in argb}
        square_with_dot = square_with_dot or (width == height and colours_near(icon_pixels, ICON_GREEN))
    if not square_with_dot:
        fail("el icono de la ventana no es el de la aplicacion (velmora-app-icon.png no se cargo?)", proc)

    protocols = disp.intern_atom("WM_PROTOCOLS")
    delete = disp.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    disp.flush()
    try:
        status = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        fail("el programa no termino tras la peticion de cierre", proc)
    if status != 0:
        fail(f"el programa termino con estado {status}: {proc.stdout.read().decode()}")
    print(f"check_installed: ventana '{title}' con logotipo e icono; cerrada con estado 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
