#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# What GLib's GDesktopAppInfo reads from a desktop entry: by desktop file ID (looked up in
# $XDG_DATA_HOME and $XDG_DATA_DIRS, as the desktop does) or by file path. One JSON object.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

what = sys.argv[1]
if "/" in what:
    info = Gio.DesktopAppInfo.new_from_filename(what)
else:
    info = Gio.DesktopAppInfo.new(what)
if info is None:
    print(json.dumps({"found": False}))
    sys.exit(0)
icon = info.get_icon()
commandline = info.get_commandline() or ""
ok, argv = GLib.shell_parse_argv(commandline) if commandline else (False, [])
print(json.dumps({
    "found": True,
    "filename": info.get_filename(),
    "icon": icon.to_string() if icon else None,
    "exec": info.get_string("Exec"),
    "commandline": commandline,
    "program": argv[0] if ok and argv else None,
    "name": info.get_name(),
}))
